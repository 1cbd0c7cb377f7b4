#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ml/error.h"
#include "ml/graph_features/feature_matrix.h"

namespace lumivale::ml {
namespace {

using Steps = std::vector<FeatureStep>;
const FeatureStep kDegree{FeatureStep::Degree{}};
const FeatureStep kLogDegree{FeatureStep::LogDegree{}};
const FeatureStep kNamed{FeatureStep::Named{"raw"}};

// Three nodes with 1, 3 and 2 stored entries, one base feature each.
TrainingGraph three_nodes() {
  TrainingGraph g;
  g.adjacency = {{0, 1, 4, 6}, {0, 0, 1, 2, 1, 2}, {1, 1, 1, 1, 1, 1}, 3};
  g.features = {10, 20, 30};
  g.feature_width = 1;
  g.labels = {0, 1, -1};
  return g;
}

TEST(MlGraphPrep, FeatureMatrixColumnsFollowTheSteps) {
  const float l2 = std::log(2.0f), l3 = std::log(3.0f), l4 = std::log(4.0f);
  struct Case {
    const char* name;
    Steps steps;
    std::vector<std::vector<float>> rows;
  };
  const std::vector<Case> cases = {
      {"base only", {}, {{10}, {20}, {30}}},
      {"named adds nothing", {kNamed}, {{10}, {20}, {30}}},
      {"degree over the largest", {kDegree}, {{10, 1.0f / 3}, {20, 1}, {30, 2.0f / 3}}},
      {"log degree", {kLogDegree}, {{10, l2}, {20, l4}, {30, l3}}},
      {"steps in order, named between",
       {kLogDegree, kNamed, kDegree},
       {{10, l2, 1.0f / 3}, {20, l4, 1}, {30, l3, 2.0f / 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MatrixF m = build_feature_matrix(c.steps, three_nodes());
    ASSERT_EQ(m.rows(), 3);
    ASSERT_EQ(m.cols(), static_cast<Eigen::Index>(c.rows[0].size()));
    for (Eigen::Index r = 0; r < 3; ++r)
      for (Eigen::Index k = 0; k < m.cols(); ++k) EXPECT_EQ(m(r, k), c.rows[r][k]) << r << "," << k;
  }
}

TEST(MlGraphPrep, DegreeOfAGraphWithoutEntriesIsZero) {
  TrainingGraph g;
  g.adjacency = {{0, 0, 0}, {}, {}, 2};
  g.feature_width = 0;
  g.labels = {0, 0};
  const MatrixF m = build_feature_matrix({kDegree, kLogDegree}, g);
  EXPECT_EQ(m, MatrixF::Zero(2, 2));
  g.adjacency = {{0}, {}, {}, 0};
  g.labels.clear();
  EXPECT_EQ(build_feature_matrix({kDegree}, g).rows(), 0);
}

TEST(MlGraphPrep, FeatureMatrixRefusesDisagreeingSizes) {
  TrainingGraph short_features = three_nodes();
  short_features.features.pop_back();
  TrainingGraph extra_label = three_nodes();
  extra_label.labels.push_back(0);
  extra_label.features.push_back(40);
  struct Case {
    const char* name;
    const TrainingGraph& g;
    Steps steps;
    const char* message;
  };
  const Case cases[] = {
      {"short base features", short_features, {}, "base features hold 2 values, 3 nodes of 1 need more"},
      {"labels past the adjacency", extra_label, {kDegree}, "the adjacency has 3 rows for 4 labelled nodes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      build_feature_matrix(c.steps, c.g);
      ADD_FAILURE() << "accepted";
    } catch (const MlError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

}  // namespace
}  // namespace lumivale::ml
