#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/graph/sample_graphs.h"
#include "core/graph/synthetic_classes.h"
#include "ml_procedures/training_graph.h"
#include "ml_procedures/ml_error.h"
#include "ml/graph_features/preparation.h"

namespace lumivale::ml_procedures {
namespace {

using core::PropertyValue;

struct Row {
  std::uint32_t col;
  float value;
  bool operator==(const Row&) const = default;
};

std::vector<Row> row_of(const TrainingGraph& g, std::uint32_t r) {
  std::vector<Row> out;
  for (std::uint32_t k = g.adjacency.row_offsets[r]; k < g.adjacency.row_offsets[r + 1]; ++k) {
    out.push_back({g.adjacency.col_indices[k], g.adjacency.values[k]});
  }
  return out;
}

void PrintTo(const Row& r, std::ostream* os) { *os << "(" << r.col << ", " << r.value << ")"; }

TEST(TrainingGraph, EmptyFeatureListFailsBeforeReadingEvenOnAnEmptyGraph) {
  core::GraphStore store;
  try {
    build_training_graph(store, {}, "class");
    FAIL() << "no error";
  } catch (const MlError& e) {
    EXPECT_EQ(e.kind(), MlError::Kind::WrongType);
    EXPECT_STREQ(e.what(),
                 "argument 'featureProperties' has wrong type: expected at least one (call "
                 "selectFeatures), got empty");
  }
}

TEST(TrainingGraph, EmptyGraphAndEmptyTarget) {
  core::GraphStore empty;
  const BuiltTrainingGraph none = build_training_graph(empty, {"f"}, "class");
  EXPECT_EQ(none.summary, (TrainingGraphSummary{0, 0, 0, 2, 0, 0, 0}));
  EXPECT_EQ(none.graph.adjacency.rows, 0u);
  EXPECT_TRUE(none.graph.features.empty());

  core::GraphStore store;
  for (int i = 0; i < 4; ++i) store.create_node({"P"}, {{"class", std::int64_t{i % 2}}, {"f", 1.5}});
  const BuiltTrainingGraph unlabelled = build_training_graph(store, {"f"}, "");
  EXPECT_EQ(unlabelled.graph.labels, (std::vector<std::int32_t>(4, -1)));
  EXPECT_EQ(unlabelled.summary, (TrainingGraphSummary{4, 4, 0, 2, 0, 0, 0}));
  EXPECT_EQ(unlabelled.graph.features, (std::vector<float>(4, 1.5f)));
}

TEST(TrainingGraph, LabelsFromTheTargetProperty) {
  struct Case {
    const char* name;
    std::vector<std::optional<PropertyValue>> values;  // none: the node lacks the property
    std::vector<std::int32_t> labels;
    std::uint32_t num_classes;
  };
  const std::vector<Case> cases = {
      {"integer and boolean", {PropertyValue(std::int64_t{3}), PropertyValue(true), PropertyValue(false)}, {3, 1, 0}, 4},
      {"float and string leave unlabelled",
       {PropertyValue(2.0), PropertyValue(std::string("3")), std::nullopt, PropertyValue(std::int64_t{0})},
       {-1, -1, -1, 0},
       1},
      {"low 32 bits", {PropertyValue(std::int64_t{4294967297}), PropertyValue(std::int64_t{2147483648})},
       {1, std::int32_t{-2147483647 - 1}},
       2},
      {"negative counts as unlabelled", {PropertyValue(std::int64_t{-4})}, {-4}, 2},
      {"zero and five", {PropertyValue(std::int64_t{0}), PropertyValue(std::int64_t{5})}, {0, 5}, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::GraphStore store;
    for (const auto& v : c.values) {
      core::PropertyMap props{{"f", 1.0}};
      if (v) props.emplace("class", *v);
      store.create_node({"P"}, std::move(props));
    }
    const BuiltTrainingGraph built = build_training_graph(store, {"f"}, "class");
    EXPECT_EQ(built.graph.labels, c.labels);
    EXPECT_EQ(built.graph.num_classes, c.num_classes);
    std::uint64_t labelled = 0;
    for (auto l : c.labels) labelled += l >= 0 ? 1 : 0;
    EXPECT_EQ(built.summary.labelled_nodes, labelled);
  }
}

TEST(TrainingGraph, FeaturesByNameInListOrder) {
  core::GraphStore store;
  store.create_node({"P"}, {{"a", std::int64_t{(1 << 24) + 1}}, {"b", true}, {"c", 0.1}});
  store.create_node({"P"}, {{"a", std::int64_t{3}}, {"c", false}});
  store.create_node({"P"}, {});
  // "b" twice: every column still gets its own value; nodes lacking a feature read 0.
  const BuiltTrainingGraph built = build_training_graph(store, {"c", "a", "b", "b"}, "a");
  EXPECT_EQ(built.graph.feature_width, 4u);
  EXPECT_EQ(built.graph.features, (std::vector<float>{0.1f, 16777216.0f, 1.0f, 1.0f,  //
                                                      0.0f, 3.0f, 0.0f, 0.0f,         //
                                                      0.0f, 0.0f, 0.0f, 0.0f}));
  // The target may be a feature too.
  EXPECT_EQ(built.graph.labels, (std::vector<std::int32_t>{(1 << 24) + 1, 3, -1}));
}

TEST(TrainingGraph, FeaturesNoNodeHoldsOrThatAreNoNumbersAreRefused) {
  core::GraphStore store;
  store.create_node({"P"}, {{"a", std::int64_t{1}}, {"s", std::string("7")}});
  store.create_node({"P"}, {{"a", 2.5}, {"l", PropertyValue::List{1.0}}, {"s", std::int64_t{7}}});
  struct Case {
    std::vector<std::string> features;
    const char* error;
  };
  const std::vector<Case> cases = {
      {{"a", "never"}, "featureProperties names 'never', which no node of the projection holds"},
      {{"a", "s"},
       "featureProperties names 's', which holds a String on node 0; features must be numbers"},
      {{"l", "s"},
       "featureProperties names 'l', which holds a List on node 1; features must be numbers"},
  };
  for (const Case& c : cases) {
    try {
      build_training_graph(store, c.features, "a");
      ADD_FAILURE() << "no error for " << c.error;
    } catch (const MlError& e) {
      EXPECT_EQ(e.kind(), MlError::Kind::InvalidSetting);
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

TEST(TrainingGraph, AdjacencyOfOnePairEitherWayAndOfParallelRelationships) {
  const float half = 0.49999997f;
  const float third = 0.33333331f;
  for (const bool reversed : {false, true}) {
    core::GraphStore store;
    const auto a = store.create_node({"P"}, {{"f", 1.0}});
    const auto b = store.create_node({"P"}, {{"f", 1.0}});
    reversed ? store.create_edge(b, a, "R", {}) : store.create_edge(a, b, "R", {});
    const BuiltTrainingGraph built = build_training_graph(store, {"f"}, "");
    EXPECT_EQ(row_of(built.graph, 0), (std::vector<Row>{{0, half}, {1, half}}));
    EXPECT_EQ(row_of(built.graph, 1), (std::vector<Row>{{0, half}, {1, half}}));
    EXPECT_EQ(built.summary.adjacency_entries, 4u);
  }
  core::GraphStore store;
  const auto a = store.create_node({"P"}, {{"f", 1.0}});
  const auto b = store.create_node({"P"}, {{"f", 1.0}});
  store.create_edge(a, b, "R", {});
  store.create_edge(b, a, "R", {});
  const BuiltTrainingGraph built = build_training_graph(store, {"f"}, "");
  EXPECT_EQ(row_of(built.graph, 0), (std::vector<Row>{{0, third}, {1, third}, {1, third}}));
  EXPECT_EQ(row_of(built.graph, 1), (std::vector<Row>{{0, third}, {0, third}, {1, third}}));
  EXPECT_EQ(built.summary.adjacency_entries, 6u);
}

TEST(TrainingGraph, SelfLoopsAndGapsInTheNodeIds) {
  core::GraphStore store;
  const auto a = store.create_node({"P"}, {{"f", 1.0}});
  const auto gone = store.create_node({"P"}, {{"f", 1.0}});
  const auto c = store.create_node({"P"}, {{"f", 1.0}});
  const auto d = store.create_node({"P"}, {{"f", 1.0}});
  store.delete_node(gone);
  store.create_edge(a, a, "R", {});  // two self loops still give one entry of 1.0
  store.create_edge(a, a, "R", {});
  store.create_edge(d, c, "R", {});
  const BuiltTrainingGraph built = build_training_graph(store, {"f"}, "");
  ASSERT_EQ(built.summary.node_count, 3u);
  EXPECT_EQ(row_of(built.graph, 0), (std::vector<Row>{{0, 1.0f}}));
  EXPECT_EQ(row_of(built.graph, 1), (std::vector<Row>{{1, 0.49999997f}, {2, 0.49999997f}}));
  EXPECT_EQ(row_of(built.graph, 2), (std::vector<Row>{{1, 0.49999997f}, {2, 0.49999997f}}));
}

TEST(TrainingGraph, StratifiedSplitPerClassAndSameEveryTime) {
  core::GraphStore store;
  // Class 0 of 5 nodes, class 1 of 10, class 2 of one, interleaved.
  std::vector<std::int64_t> classes;
  for (int i = 0; i < 5; ++i) classes.push_back(0);
  for (int i = 0; i < 10; ++i) classes.push_back(1);
  classes.push_back(2);
  for (std::size_t i = 0; i < classes.size(); ++i) {
    store.create_node({"P"}, {{"class", classes[(i * 7) % classes.size()]}});
  }
  const BuiltTrainingGraph first = build_training_graph(store, {"class"}, "class");
  EXPECT_EQ(first.summary, (TrainingGraphSummary{16, 16, 16, 3, 4 + 7 + 1, 0 + 2, 1 + 1}));
  for (std::size_t i = 0; i < classes.size(); ++i) {
    const int set = first.graph.train_mask[i] + first.graph.val_mask[i] + first.graph.test_mask[i];
    EXPECT_EQ(set, 1) << i;
  }
  const BuiltTrainingGraph second = build_training_graph(store, {"class"}, "class");
  EXPECT_EQ(second.graph.train_mask, first.graph.train_mask);
  EXPECT_EQ(second.graph.val_mask, first.graph.val_mask);
  EXPECT_EQ(second.graph.test_mask, first.graph.test_mask);
}

TEST(TrainingGraph, ClassesFixtureReadsBackAsTheSyntheticDataSet) {
  core::GraphStore store;
  ASSERT_TRUE(core::build_sample_graph(store, "classes:2000:2"));
  const BuiltTrainingGraph built = build_training_graph(
      store, {"f0", "f1", "f2", "f3", "f4", "f5", "f6", "f7"}, "class");
  const TrainingGraph expected = ml::from_synthetic(core::synthetic_classes(2000, 2));
  EXPECT_EQ(built.graph.features, expected.features);
  EXPECT_EQ(built.graph.labels, expected.labels);
  EXPECT_EQ(built.graph.num_classes, expected.num_classes);
  EXPECT_EQ(built.graph.adjacency.row_offsets, expected.adjacency.row_offsets);
  EXPECT_EQ(built.graph.adjacency.col_indices, expected.adjacency.col_indices);
  EXPECT_EQ(built.graph.adjacency.values, expected.adjacency.values);
  EXPECT_EQ(built.graph.train_mask, expected.train_mask);
  EXPECT_EQ(built.graph.test_mask, expected.test_mask);
  EXPECT_EQ(built.summary, summarize(expected));
  EXPECT_EQ(built.summary.labelled_nodes, 2000u);

  for (const char* bad : {"classes:10", "classes:10:0", "classes:x:2", "classes:10:2:1"}) {
    core::GraphStore other;
    EXPECT_FALSE(core::build_sample_graph(other, bad)) << bad;
  }
}

}  // namespace
}  // namespace lumivale::ml_procedures

namespace lumivale::ml_procedures {

using cypher::CypherValue;

namespace {

TEST(TrainingGraph, SplitFractionAndPipelinesFromModelMetadata) {
  struct Case {
    ConfigMap split;
    std::optional<double> fraction;
  };
  const std::vector<Case> cases = {
      {{{"testFraction", CypherValue::floating(0.3)}, {"validationFolds", CypherValue::integer(3)}}, 0.3},
      {{{"testFraction", CypherValue::integer(0)}}, 0.0},
      {{{"testFraction", CypherValue::string("0.2")}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(split_test_fraction(c.split), c.fraction);
  // 1 − 0.3 in single precision is the default 0.7f.
  EXPECT_EQ(1.0f - static_cast<float>(*split_test_fraction(cases[0].split)), 0.7f);

  const Pipeline p = pipeline_from_model_metadata({{"featureProperties", " a, b ,,\tc , "}}, "churn");
  EXPECT_EQ(p.name, "churn");
  EXPECT_EQ(p.feature_properties, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(p.parameter_space.empty());
  EXPECT_TRUE(p.split_config.empty());
  EXPECT_TRUE(p.auto_tuning_config.empty());
  EXPECT_TRUE(pipeline_from_model_metadata({{"pipeline", "x"}}, "x").feature_properties.empty());
  EXPECT_TRUE(pipeline_from_model_metadata({{"featureProperties", ""}}, "x").feature_properties.empty());
}

}  // namespace
}  // namespace lumivale::ml_procedures
