// A node's label list against a reference vector under the edits the store makes (append, erase,
// insert, assign), across the step from two inline ids to the heap and back down in size.
#include "core/graph/label_ids.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace lumivale::core {
namespace {

void expect_same(const LabelIds& ids, const std::vector<std::uint32_t>& ref) {
  ASSERT_EQ(ids.size(), ref.size());
  EXPECT_EQ(ids.empty(), ref.empty());
  EXPECT_TRUE(std::equal(ids.begin(), ids.end(), ref.begin(), ref.end()));
  for (std::size_t i = 0; i < ref.size(); ++i) EXPECT_EQ(ids[i], ref[i]);
  EXPECT_GE(ids.capacity(), ids.size());
}

TEST(label_ids, MatchesAReferenceVectorUnderRandomEdits) {
  std::mt19937 rng(3);
  LabelIds ids;
  std::vector<std::uint32_t> ref;
  for (int step = 0; step < 20000; ++step) {
    const std::uint32_t id = rng() % 1000;
    switch (rng() % 7) {
      case 0:
      case 1:
        if (ref.size() < 9) {
          ids.push_back(id);
          ref.push_back(id);
        }
        break;
      case 2:
        if (!ref.empty()) {
          const std::size_t at = rng() % ref.size();
          ids.erase(ids.begin() + at);
          ref.erase(ref.begin() + at);
        }
        break;
      case 3: {
        const std::size_t at = ref.empty() ? 0 : rng() % (ref.size() + 1);
        ids.insert(ids.begin() + at, id);
        ref.insert(ref.begin() + at, id);
        break;
      }
      case 4: {  // a copy, then the copy edited: the original keeps its ids
        LabelIds copy = ids;
        expect_same(copy, ref);
        copy.push_back(id);
        copy.push_back(id);
        copy.push_back(id);
        expect_same(ids, ref);
        EXPECT_FALSE(copy == ids);
        ids = std::move(copy);
        ref.insert(ref.end(), 3, id);
        break;
      }
      case 5: {
        const std::size_t n = rng() % 5;
        std::vector<std::uint32_t> fresh(n, id);
        ids.assign(fresh.begin(), fresh.end());
        ref = fresh;
        break;
      }
      default:
        if (ref.size() > 6) {
          ids.clear();
          ref.clear();
        }
        break;
    }
    expect_same(ids, ref);
  }
}

TEST(label_ids, CopiesMovesAndComparisonsOfBothForms) {
  for (const std::vector<std::uint32_t>& ref :
       {std::vector<std::uint32_t>{}, {7}, {7, 8}, {7, 8, 9}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}) {
    SCOPED_TRACE(ref.size());
    const LabelIds ids(ref.begin(), ref.end());
    expect_same(ids, ref);
    LabelIds copy(ids);
    EXPECT_EQ(copy, ids);
    LabelIds moved(std::move(copy));
    expect_same(moved, ref);
    EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved-from list is empty
    LabelIds assigned{1, 2, 3, 4};
    assigned = ids;
    expect_same(assigned, ref);
    LabelIds move_assigned{5};
    move_assigned = std::move(assigned);
    expect_same(move_assigned, ref);
    LabelIds filled;
    filled.assign(ref.size(), 4);
    EXPECT_EQ(filled == ids, ref.empty());
    filled.resize(ref.size() + 1, 6);
    EXPECT_EQ(filled.back(), 6u);
    EXPECT_FALSE(filled == ids);
  }
}

}  // namespace
}  // namespace lumivale::core
