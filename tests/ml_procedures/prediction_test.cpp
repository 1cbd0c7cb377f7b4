#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/graph/constraints.h"
#include "core/graph/graph_store.h"
#include "core/graph/sample_graphs.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "ml_procedures/prediction.h"
#include "ml_procedures/training_graph.h"
#include "ml/error.h"
#include "ml/graph_features/preparation.h"
#include "ml/model/model_storage.h"
#include "ml/models/recorder.h"
#include "ml/models/two_layer.h"
#include "ml/pipeline/driver.h"

namespace lumivale::ml_procedures {
namespace {

const std::vector<FeatureStep> kRaw = {FeatureStep{FeatureStep::Named{"raw"}}};
const std::vector<std::string> kFeatures = {"f0", "f1", "f2", "f3", "f4", "f5", "f6", "f7"};

// A model of `kind` and these parameters that fits `graph` (its counts and fingerprint).
ModelEntry model_for(const TrainingGraph& graph, ml::ModelType type,
                     const ml::TwoLayerParams<float>& p, std::uint64_t classes) {
  ModelEntry m;
  m.model_kind = std::string(ml::model_kind_name(type));
  m.info.feature_dim = graph.feature_width;
  m.info.num_classes = classes;
  m.info.node_count = graph.node_count();
  m.info.edge_entries = graph.adjacency.entries();
  m.info.fingerprint = ml::schema_fingerprint(graph.node_count(), graph.adjacency.entries(),
                                              graph.feature_width, classes);
  m.info.metadata["architecture"] = m.model_kind;
  m.weights = ml::encode_model_record(p);
  return m;
}

// Zero weights, so every node scores exactly the second layer's bias.
ml::TwoLayerParams<float> bias_only(std::size_t in, std::size_t hidden,
                                    const std::vector<float>& scores,
                                    ml::ModelType type = ml::ModelType::Gcn) {
  const std::size_t f = type == ml::ModelType::GraphSage ? 2 : 1;
  ml::TwoLayerParams<float> p;
  p.weight1 =
      ml::MatrixF::Zero(static_cast<Eigen::Index>(f * in), static_cast<Eigen::Index>(hidden));
  p.bias1 = ml::MatrixF::Zero(1, static_cast<Eigen::Index>(hidden));
  p.weight2 = ml::MatrixF::Zero(static_cast<Eigen::Index>(f * hidden),
                                static_cast<Eigen::Index>(scores.size()));
  p.bias2 = ml::MatrixF(1, static_cast<Eigen::Index>(scores.size()));
  for (std::size_t c = 0; c < scores.size(); ++c) p.bias2(0, static_cast<Eigen::Index>(c)) = scores[c];
  return p;
}

BuiltTrainingGraph small_graph(core::GraphStore& store, int nodes) {
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < nodes; ++i) ids.push_back(store.create_node({"P"}, {{"a", 1.0 * i}, {"b", 2.0}}));
  for (int i = 1; i < nodes; ++i) store.create_edge(ids[i - 1], ids[i], "R", {});
  return build_training_graph(store, {"a", "b"}, "");
}

std::string error_of(const std::vector<FeatureStep>& steps, const ModelEntry& m, const TrainingGraph& g) {
  try {
    predict_classes(steps, m, g);
  } catch (const ml::MlError& e) {
    return e.what();
  }
  return "no error";
}

TEST(Prediction, ArgmaxTakesTheLowestIndexOnTiesAndNeverANaN) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> scores;
    std::int32_t expected;
  };
  const std::vector<Case> cases = {
      {{1.0f, 3.0f, 3.0f}, 1}, {{2.0f, 2.0f, 2.0f}, 0}, {{nan, 1.0f}, 0},
      {{1.0f, nan, 2.0f}, 2},  {{-5.0f, -1.0f, -3.0f}, 1}, {{0.0f, 0.5f, 0.25f, 0.75f}, 3},
  };
  core::GraphStore store;
  const BuiltTrainingGraph g = small_graph(store, 3);
  for (const Case& c : cases) {
    for (const auto type : {ml::ModelType::Gcn, ml::ModelType::GraphSage}) {
      const ModelEntry m = model_for(g.graph, type, bias_only(2, 4, c.scores, type), c.scores.size());
      EXPECT_EQ(predict_classes(kRaw, m, g.graph), std::vector<std::int32_t>(3, c.expected))
          << c.scores[0] << " " << m.model_kind;
    }
  }
}

TEST(Prediction, ChecksComeInOrderAndNothingIsComputedOnAMismatch) {
  core::GraphStore store;
  const BuiltTrainingGraph g = small_graph(store, 4);
  const ModelEntry good = model_for(g.graph, ml::ModelType::Gcn, bias_only(2, 16, {0, 1}), 2);
  ASSERT_EQ(predict_classes(kRaw, good, g.graph), std::vector<std::int32_t>(4, 1));

  ModelEntry wider = good;  // also a different fingerprint: the width is reported first
  wider.info.feature_dim = 3;
  EXPECT_EQ(error_of(kRaw, wider, g.graph), "feature dim mismatch: pipeline produces 2, model expects 3");
  // A degree step adds a column.
  EXPECT_EQ(error_of({FeatureStep{FeatureStep::Degree{}}}, good, g.graph),
            "feature dim mismatch: pipeline produces 3, model expects 2");

  core::GraphStore bigger_store;
  const BuiltTrainingGraph bigger = small_graph(bigger_store, 5);
  EXPECT_EQ(error_of(kRaw, good, bigger.graph),
            "schema fingerprint mismatch — pipeline can't apply model to this graph");
  core::GraphStore more_edges_store;
  BuiltTrainingGraph more_edges = small_graph(more_edges_store, 4);
  more_edges_store.create_edge(0, 3, "R", {});
  more_edges = build_training_graph(more_edges_store, {"a", "b"}, "");
  EXPECT_EQ(error_of(kRaw, good, more_edges.graph),
            "schema fingerprint mismatch — pipeline can't apply model to this graph");

  ModelEntry kind = good;
  kind.model_kind = "GCN-2layer";
  EXPECT_EQ(error_of(kRaw, kind, g.graph), "predict: unknown model kind 'GCN-2layer'");

  ModelEntry cut = good;
  cut.weights.resize(cut.weights.size() - 3);
  EXPECT_EQ(error_of(kRaw, cut, g.graph).rfind("recorder load: ", 0), 0u);

  ModelEntry named = good;
  named.info.metadata["architecture"] = "gcn-2layer-h64-lr0.01";
  EXPECT_EQ(error_of(kRaw, named, g.graph),
            "recorder load: the weights have hidden width 16 but the model's architecture names 64");
  for (const char* agrees : {"gcn-2layer-h16", "gcn-2layer-h+16", "gcn-2layer-h-16", "x"}) {
    named.info.metadata["architecture"] = agrees;
    EXPECT_EQ(predict_classes(kRaw, named, g.graph), std::vector<std::int32_t>(4, 1)) << agrees;
  }
  named.info.metadata.erase("architecture");
  EXPECT_EQ(predict_classes(kRaw, named, g.graph), std::vector<std::int32_t>(4, 1));
}

// Records that decode but do not fit the model: the products would read past their operands.
TEST(Prediction, WeightsOfTheWrongShapeAreRefusedBeforeAnyProduct) {
  core::GraphStore store;
  const BuiltTrainingGraph g = small_graph(store, 4);
  struct Case {
    const char* name;
    ml::ModelType type;
    ml::TwoLayerParams<float> params;
  };
  const std::vector<Case> cases = {
      {"gcn layer 1 for three inputs", ml::ModelType::Gcn, bias_only(3, 8, {0, 1})},
      {"gcn record of a graphsage model", ml::ModelType::Gcn,
       bias_only(2, 8, {0, 1}, ml::ModelType::GraphSage)},
      {"graphsage record of a gcn model", ml::ModelType::GraphSage, bias_only(2, 8, {0, 1})},
      {"three classes for a model of two", ml::ModelType::Gcn, bias_only(2, 8, {0, 1, 2})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ModelEntry m = model_for(g.graph, c.type, c.params, 2);
    EXPECT_EQ(error_of(kRaw, m, g.graph).rfind("recorder load: ", 0), 0u) << error_of(kRaw, m, g.graph);
  }
}

TEST(Prediction, EmptyAndOneNodeGraphs) {
  core::GraphStore empty_store;
  const BuiltTrainingGraph empty = build_training_graph(empty_store, {"a", "b"}, "");
  const ModelEntry for_empty = model_for(empty.graph, ml::ModelType::GraphSage,
                                         bias_only(2, 4, {0, 1}, ml::ModelType::GraphSage), 2);
  EXPECT_TRUE(predict_classes(kRaw, for_empty, empty.graph).empty());

  core::GraphStore store;
  const BuiltTrainingGraph one = small_graph(store, 1);
  EXPECT_EQ(error_of(kRaw, for_empty, one.graph),
            "schema fingerprint mismatch — pipeline can't apply model to this graph");
  const ModelEntry for_one = model_for(one.graph, ml::ModelType::Gcn, bias_only(2, 4, {0, 1}), 2);
  EXPECT_EQ(predict_classes(kRaw, for_one, one.graph), std::vector<std::int32_t>{1});
  EXPECT_EQ(error_of(kRaw, for_one, empty.graph),
            "schema fingerprint mismatch — pipeline can't apply model to this graph");
}

// Trained models of a width other than 32 predict their graph, and GraphSAGE's row-normalised
// copy leaves the graph a later GCN prediction sees as it was.
TEST(Prediction, TrainedModelsOfHidden16PredictTheirClasses) {
  core::GraphStore store;
  ASSERT_TRUE(core::build_sample_graph(store, "classes:400:2"));
  const BuiltTrainingGraph g = build_training_graph(store, kFeatures, "class");
  const std::vector<float> adjacency_before = g.graph.adjacency.values;
  for (const auto kind : {ml::CandidateKind::GraphSage, ml::CandidateKind::Gcn}) {
    ml::PipelineConfig config = ml::add_model_candidate({}, kind, 16);
    config.name = "p";
    ml::ModelRegistry registry(std::make_unique<ml::InMemoryStorage>());
    const std::atomic<bool> cancelled{false};
    const ml::TrainingOutcome outcome = ml::train_candidates(config, g.graph, registry, cancelled);
    ModelEntry m = registry.get(outcome.model_key).value();
    m.info.metadata["architecture"] = m.model_kind;  // the bare kind names no width
    const std::vector<std::int32_t> classes = predict_classes(kRaw, m, g.graph);
    ASSERT_EQ(classes.size(), 400u);
    int agree = 0;
    for (std::size_t i = 0; i < classes.size(); ++i) agree += classes[i] == g.graph.labels[i] ? 1 : 0;
    EXPECT_GE(agree, 360) << m.model_kind;
    EXPECT_EQ(predict_classes(kRaw, m, g.graph), classes);
    EXPECT_EQ(g.graph.adjacency.values, adjacency_before);
  }
}

TEST(Prediction, WriteBackThroughTheIndexSkippingHeldValues) {
  core::GraphStore store;
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(store.create_node({"P"}, {}));
  store.set_node_properties(ids[1], {{"pred", std::string("kept")}});
  store.create_index("P_pred", "P", "pred");
  const std::vector<std::int32_t> classes = {0, 1, 1, 2};

  EXPECT_EQ(write_predictions(store, ids, classes, "pred", false), (WriteBackCounts{3, 1}));
  EXPECT_EQ(store.node_property(ids[1], "pred"), core::PropertyValue(std::string("kept")));
  EXPECT_EQ(store.node_property(ids[3], "pred"), core::PropertyValue(std::int64_t{2}));
  auto seek = [&](std::int64_t v) {
    return core::IdList(store.index_seek("P", "pred", *core::IndexKey::from_property_value(core::PropertyValue(v))).value());
  };
  EXPECT_EQ(seek(1), (core::IdList{ids[2]}));
  EXPECT_EQ(write_predictions(store, ids, classes, "pred", false), (WriteBackCounts{0, 4}));

  EXPECT_EQ(write_predictions(store, ids, classes, "pred", true), (WriteBackCounts{4, 0}));
  EXPECT_EQ(seek(1), (core::IdList{ids[1], ids[2]}));
  EXPECT_EQ(seek(0), (core::IdList{ids[0]}));
  EXPECT_TRUE(store.index_seek("P", "pred", *core::IndexKey::from_property_value(core::PropertyValue(std::string("kept")))).value().empty());
}

TEST(Prediction, WriteBackFailures) {
  core::GraphStore built;
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(built.create_node({"P"}, {}));
  core::SharedGraph shared(std::move(built));
  {
    core::ReadTx reader = shared.begin_read();
    try {
      write_predictions(reader, ids, {0, 1, 0}, "pred", false);
      FAIL() << "no error";
    } catch (const ml::MlError& e) {
      EXPECT_STREQ(e.what(), "write failed: read-only transaction");
    }
  }
  EXPECT_FALSE(shared.graph().node_property(ids[0], "pred").has_value());

  core::GraphStore store;
  std::vector<std::uint64_t> some;
  for (int i = 0; i < 3; ++i) some.push_back(store.create_node({"P"}, {}));
  const std::uint64_t gone = some[1];
  store.delete_node(gone);
  try {
    write_predictions(store, some, {5, 6, 7}, "pred", true);
    FAIL() << "no error";
  } catch (const ml::MlError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("write failed at node " + std::to_string(gone) + ": ", 0), 0u)
        << e.what();
  }
  EXPECT_EQ(store.node_property(some[0], "pred"), core::PropertyValue(std::int64_t{5}));
  EXPECT_FALSE(store.node_property(some[2], "pred").has_value());

  // A class is an Integer: a constraint that wants a text stops the write-back at that node.
  core::GraphStore typed;
  std::vector<std::uint64_t> labelled;
  labelled.push_back(typed.create_node({"Q"}, {}));
  labelled.push_back(typed.create_node({"P"}, {}));
  typed.create_node_constraint("pred_text", "P", "pred", core::ConstraintKind::of_type(core::PropertyType::String));
  try {
    write_predictions(typed, labelled, {1, 1}, "pred", false);
    FAIL() << "no error";
  } catch (const ml::MlError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("write failed at node " + std::to_string(labelled[1]) + ": ", 0), 0u)
        << e.what();
  }
  EXPECT_EQ(typed.node_property(labelled[0], "pred"), core::PropertyValue(std::int64_t{1}));
}

}  // namespace
}  // namespace lumivale::ml_procedures
