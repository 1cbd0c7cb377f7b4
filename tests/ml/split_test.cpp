#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ml/graph_features/preparation.h"

namespace lumivale::ml {
namespace {

std::size_t count(const std::vector<std::uint8_t>& mask) {
  std::size_t n = 0;
  for (auto m : mask) n += m;
  return n;
}

TEST(MlGraphPrep, StratifiedSplitCountsPerClassSize) {
  struct Case {
    std::size_t size, train, val, test;
  };
  const Case cases[] = {{1, 1, 0, 0}, {2, 1, 0, 1}, {3, 2, 0, 1}, {4, 3, 0, 1}, {5, 4, 0, 1},
                        {6, 4, 1, 1}, {7, 5, 1, 1}, {8, 6, 1, 1}, {9, 6, 1, 2}, {10, 7, 2, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    // The class between unlabelled nodes and a second class, which must not disturb it.
    std::vector<std::int32_t> labels = {-1, 4, 4};
    for (std::size_t i = 0; i < c.size; ++i) labels.push_back(2);
    labels.push_back(-1);
    const SplitMasks m = stratified_split(labels);
    std::size_t train = 0, val = 0, test = 0;
    for (std::size_t i = 0; i < labels.size(); ++i) {
      // Every labelled node is in exactly one part, an unlabelled one in none.
      EXPECT_EQ(m.train[i] + m.val[i] + m.test[i], labels[i] >= 0 ? 1 : 0) << i;
      if (labels[i] == 2) {
        train += m.train[i];
        val += m.val[i];
        test += m.test[i];
      }
    }
    EXPECT_EQ(train, c.train);
    EXPECT_EQ(val, c.val);
    EXPECT_EQ(test, c.test);
  }
}

TEST(MlGraphPrep, StratifiedSplitDependsOnlyOnTheLabels) {
  std::vector<std::int32_t> labels;
  for (int i = 0; i < 300; ++i) labels.push_back(i % 3);
  const SplitMasks a = stratified_split(labels);
  const SplitMasks b = stratified_split(labels);
  EXPECT_EQ(a.train, b.train);
  EXPECT_EQ(a.test, b.test);
  EXPECT_EQ(count(a.train), 210u);
  EXPECT_EQ(count(a.val), 45u);
  EXPECT_EQ(count(a.test), 45u);
  // Shuffled: the training part is not simply the first nodes of each class.
  bool first_all_train = true;
  for (int i = 0; i < 210; ++i) first_all_train = first_all_train && a.train[i];
  EXPECT_FALSE(first_all_train);
  // Another node count seeds another shuffle.
  labels.push_back(-1);
  const SplitMasks c = stratified_split(labels);
  EXPECT_NE(std::vector<std::uint8_t>(c.train.begin(), c.train.end() - 1), a.train);
}

}  // namespace
}  // namespace lumivale::ml
