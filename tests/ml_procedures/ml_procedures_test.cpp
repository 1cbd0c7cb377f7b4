#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/graph/sample_graphs.h"
#include "core/storage/memory_limit.h"
#include "ml_procedures/job_runner.h"
#include "ml_procedures/job_store.h"
#include "ml_procedures/ml_error.h"
#include "ml_procedures/model_store.h"
#include "ml_procedures/pipeline_catalog.h"
#include "ml_procedures/train_procedures.h"
#include "ml_procedures/training_graph.h"

namespace lumivale::ml_procedures {

using cypher::CypherValue;
using cypher::ValueKind;

namespace {

CypherValue str(std::string s) { return CypherValue::string(std::move(s)); }
CypherValue num(std::int64_t i) { return CypherValue::integer(i); }
CypherValue map(CypherValue::Map m) { return CypherValue::map(std::move(m)); }

// Every graph name names the whole of a store.
struct Whole {
  const core::GraphStore& graph;
  std::shared_ptr<const cypher::procedure::NamedGraph> operator()(std::string_view) const {
    return std::make_shared<const WholeGraph>(graph);
  }
};

const CypherValue* cell(const cypher::operators::ProcedureRow& row, std::string_view column) {
  for (const auto& c : row.cells) {
    if (c.column == column) return &c.value;
  }
  return nullptr;
}

// The tables of one test, a small labelled graph and the pipelines the cases use.
class MlProcedures : public ::testing::Test {
 protected:
  MlProcedures() : runner(jobs, 2) {
    core::build_sample_graph(graph, "classes:300:2");
    features = CypherValue::list({str("f0"), str("f1"), str("f2"), str("f3"), str("f4"), str("f5"),
                                  str("f6"), str("f7")});
    pipeline("p", true, CypherValue::Map{{"hidden", num(16)}});
    pipeline("bare", true, std::nullopt);  // no candidates
    pipeline("nofeatures", false, CypherValue::Map{});
    pipeline("hidden0", true, CypherValue::Map{{"hidden", num(0)}});
    pipeline("split", true, CypherValue::Map{});
    pipelines.configure_split({{"pipelineName", str("split")},
                               {"configuration", map({{"testFraction", CypherValue::floating(-0.5)}})}});
  }
  ~MlProcedures() override { runner.cancel_and_join(); }

  void pipeline(const std::string& name, bool with_features, std::optional<CypherValue::Map> candidate) {
    pipelines.create({{"pipelineName", str(name)}});
    if (with_features) pipelines.select_features({{"pipelineName", str(name)}, {"nodeProperties", features}});
    if (candidate) {
      pipelines.add_model_candidate({{"pipelineName", str(name)}, {"configuration", map(*candidate)}}, "Gcn");
    }
  }

  TrainingTables tables() { return {pipelines, models, jobs, runner}; }

  ArgumentMap train_args(CypherValue::Map config) {
    return {{"graphName", str("g")}, {"configuration", map(std::move(config))}};
  }
  static CypherValue::Map good_train() {
    return {{"pipeline", str("p")}, {"targetProperty", str("class")}, {"modelName", str("m")}};
  }
  static CypherValue::Map with(CypherValue::Map m, const std::string& key, CypherValue v) {
    m.insert_or_assign(key, std::move(v));
    return m;
  }

  // Trains m on the graph and waits for the job.
  std::string train_and_wait(CypherValue::Map config = good_train()) {
    const MlProcedureOutput out = train_pipeline(train_args(std::move(config)), whole, tables());
    runner.wait_idle();
    return cell(out.rows.at(0), "jobId")->as_string();
  }

  template <class F>
  std::string error_of(F&& f) {
    try {
      f();
    } catch (const MlError& e) {
      return e.text();
    }
    return "no error";
  }

  core::GraphStore graph;
  Whole whole{graph};
  CypherValue features;
  PipelineCatalog pipelines;
  ModelStore models;
  TrainingJobStore jobs;
  TrainingJobRunner runner;
};

TEST_F(MlProcedures, TrainChecksComeInOrderAndRegisterNothing) {
  const std::string none_of =
      "training failed: None of the 300 nodes have an integer value for 'nope'. Training needs examples "
      "\u2014 add the property to at least some of your nodes first (e.g. `MATCH (n) SET n.nope = 0`), then "
      "try again.";
  struct Case {
    ArgumentMap arguments;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{"graphName", num(1)}, {"configuration", map(good_train())}},
       "argument 'graphName' has wrong type: expected STRING, got INTEGER"},
      {{{"graphName", str("g")}, {"configuration", CypherValue::null()}},
       "missing required argument 'configuration'"},
      {train_args({}), "missing required argument 'pipeline'"},
      {train_args(with(good_train(), "targetProperty", num(1))), "missing required argument 'targetProperty'"},
      {train_args(with(good_train(), "modelName", num(5))), "missing required argument 'modelName'"},
      {train_args(with(good_train(), "pipeline", str("q"))), "pipeline 'q' not found"},
      // The empty feature list is reported before the missing candidates.
      {train_args(with(good_train(), "pipeline", str("nofeatures"))),
       "argument 'featureProperties' has wrong type: expected at least one (call selectFeatures), got empty"},
      {train_args(with(with(good_train(), "pipeline", str("bare")), "targetProperty", str("nope"))), none_of},
      {train_args(with(good_train(), "pipeline", str("bare"))),
       "argument 'parameterSpace' has wrong type: expected at least one candidate (call addGcn/addGraphSage), got empty"},
      {train_args(with(good_train(), "epochs", num(-5))),
       "training failed: epochs must be between 0 and 100000, got -5"},
      {train_args(with(good_train(), "epochs", num(100001))),
       "training failed: epochs must be between 0 and 100000, got 100001"},
      {train_args(with(good_train(), "pipeline", str("hidden0"))),
       "training failed: hidden must be between 1 and 4096, got 0"},
      {train_args(with(good_train(), "learningRate", num(-1))),
       "training failed: learningRate must be a positive finite number, got -1.0"},
      {train_args(with(good_train(), "learningRate", CypherValue::floating(0.0))),
       "training failed: learningRate must be a positive finite number, got 0.0"},
      {train_args(with(good_train(), "pipeline", str("split"))),
       "training failed: testFraction must be between 0 and 1, got -0.5"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of([&] { train_pipeline(c.arguments, whole, tables()); }), c.error);
  }
  EXPECT_EQ(runner.running(), 0u);
  runner.wait_idle();
  EXPECT_EQ(models.size(), 0u);

  core::set_memory_limit(1);
  const std::string memory =
      error_of([&] { train_pipeline(train_args(good_train()), whole, tables()); });
  core::set_memory_limit(0);
  EXPECT_TRUE(std::regex_match(memory, std::regex("training failed: the training would need [0-9]+ bytes, over the memory limit")))
      << memory;
}

TEST_F(MlProcedures, TrainAnswersAtOnceAndStatusFollowsTheJob) {
  const MlProcedureOutput first = train_pipeline(train_args(good_train()), whole, tables());
  EXPECT_EQ(first.columns, (std::vector<std::string_view>{"jobId", "status"}));
  ASSERT_EQ(first.rows.size(), 1u);
  const std::string id = cell(first.rows[0], "jobId")->as_string();
  EXPECT_TRUE(std::regex_match(id, std::regex("^job-[0-9a-f]+-[0-9a-f]{16}$"))) << id;
  EXPECT_EQ(cell(first.rows[0], "status")->as_string(), "running");
  const std::string second = train_and_wait();  // epochs: 'ten' and learningRate 1 would be lenient too
  EXPECT_NE(second, id);

  const MlProcedureOutput status = training_status({{"jobId", str(id)}}, jobs);
  const cypher::operators::ProcedureRow& row = status.rows.at(0);
  EXPECT_EQ(cell(row, "status")->as_string(), "completed");
  EXPECT_EQ(cell(row, "error")->as_string(), "");
  EXPECT_GT(cell(row, "trainMillis")->as_int(), -1);
  const CypherValue::Map& info = cell(row, "modelInfo")->as_map();
  EXPECT_EQ(info.at("numClasses").as_int(), 2);
  EXPECT_EQ(info.at("bestHidden").as_int(), 16);
  EXPECT_EQ(info.at("modelName").as_string(), "m");
  EXPECT_GE(cell(row, "modelSelectionStats")->as_map().at("testAcc").as_float(), 0.9);
  const std::optional<ModelEntry> model = models.get("m");
  ASSERT_TRUE(model);
  EXPECT_EQ(model->info.metadata.at("architecture"), "gcn-2layer");

  // Lenient settings: a text epochs is the default, an integer rate is widened.
  const std::string lenient =
      train_and_wait(with(with(good_train(), "epochs", str("ten")), "learningRate", num(1)));
  EXPECT_EQ(cell(training_status({{"jobId", str(lenient)}}, jobs).rows.at(0), "status")->as_string(), "completed");
  EXPECT_EQ(models.get("m")->info.metadata.at("epochs"), "100");
}

TEST_F(MlProcedures, TrainStatusShapes) {
  jobs.start("job-r");
  jobs.start("job-f");
  jobs.update_job_status("job-f", JobFailed{"it broke"});
  struct Case {
    const char* id;
    const char* status;
    const char* error;
  };
  for (const Case& c : {Case{"job-r", "running", ""}, Case{"job-f", "failed", "it broke"}}) {
    const MlProcedureOutput out = training_status({{"jobId", str(c.id)}}, jobs);
    EXPECT_EQ(out.columns.size(), 7u);
    const cypher::operators::ProcedureRow& row = out.rows.at(0);
    EXPECT_EQ(cell(row, "jobId")->as_string(), c.id);
    EXPECT_EQ(cell(row, "status")->as_string(), c.status);
    EXPECT_EQ(cell(row, "trainMillis")->as_int(), 0);
    EXPECT_TRUE(cell(row, "modelInfo")->as_map().empty());
    EXPECT_TRUE(cell(row, "modelSelectionStats")->as_map().empty());
    EXPECT_EQ(cell(row, "error")->as_string(), c.error);
    EXPECT_EQ(cell(row, "elapsedSeconds")->kind(), ValueKind::Integer);
  }
  EXPECT_EQ(error_of([&] { training_status({{"jobId", num(5)}}, jobs); }), "missing required argument 'jobId'");
  EXPECT_EQ(error_of([&] { training_status({{"jobId", CypherValue::null()}}, jobs); }),
            "missing required argument 'jobId'");
  EXPECT_EQ(error_of([&] { training_status({{"jobId", str("job-x")}}, jobs); }), "training job 'job-x' not found");
}

TEST_F(MlProcedures, PredictStreamAndWriteBack) {
  train_and_wait();
  const ArgumentMap args = {{"graphName", str("g")}, {"configuration", map({{"modelName", str("m")}})}};
  const MlProcedureOutput stream = predict_stream(args, whole, pipelines, models);
  EXPECT_EQ(stream.columns, (std::vector<std::string_view>{"nodeId", "predictedClass", "predictedProbabilities"}));
  ASSERT_EQ(stream.rows.size(), 300u);
  int agree = 0;
  const core::IdList ids = graph.all_node_ids();
  for (std::size_t i = 0; i < stream.rows.size(); ++i) {
    const auto& row = stream.rows[i];
    ASSERT_EQ(cell(row, "nodeId")->as_int(), static_cast<std::int64_t>(ids[i]));
    EXPECT_TRUE(cell(row, "predictedProbabilities")->as_list().empty());
    const auto held = graph.node_property(ids[i], "class");
    agree += cell(row, "predictedClass")->as_int() == held->as_int() ? 1 : 0;
  }
  EXPECT_GE(agree, 270);

  // The pipeline may be dropped: the model's metadata names its features.
  pipelines.drop_pipeline({{"pipelineName", str("p")}});
  EXPECT_EQ(predict_stream(args, whole, pipelines, models).rows.size(), 300u);

  auto write = [&](CypherValue::Map config) {
    config.emplace("modelName", str("m"));
    const MlProcedureOutput out =
        predict_write({{"graphName", str("g")}, {"configuration", map(std::move(config))}}, whole,
                      graph, pipelines, models);
    const auto& row = out.rows.at(0);
    return std::tuple{cell(row, "nodesWritten")->as_int(), cell(row, "nodesSkipped")->as_int(),
                      cell(row, "writeProperty")->as_string()};
  };
  EXPECT_EQ(write({{"writeProperty", str("pred")}}), (std::tuple{300, 0, std::string("pred")}));
  EXPECT_EQ(write({{"writeProperty", str("pred")}, {"overwriteExisting", str("yes")}}),
            (std::tuple{0, 300, std::string("pred")}));
  EXPECT_EQ(write({{"writeProperty", str("pred")}, {"overwriteExisting", CypherValue::boolean(true)}}),
            (std::tuple{300, 0, std::string("pred")}));
  // Not a text: the model's target property; every node holds it already.
  EXPECT_EQ(write({{"writeProperty", num(7)}}), (std::tuple{0, 300, std::string("class")}));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(graph.node_property(ids[i], "pred")->as_int(), cell(stream.rows[i], "predictedClass")->as_int());
  }
}

TEST_F(MlProcedures, GraphSageCandidatesTrainAndPredictThroughTheProcedures) {
  pipelines.create({{"pipelineName", str("sage")}});
  pipelines.select_features({{"pipelineName", str("sage")}, {"nodeProperties", features}});
  pipelines.add_model_candidate({{"pipelineName", str("sage")}, {"configuration", map({{"hidden", num(8)}})}},
                                "GraphSage");
  const std::string id = train_and_wait(with(good_train(), "pipeline", str("sage")));
  const MlProcedureOutput status = training_status({{"jobId", str(id)}}, jobs);
  const CypherValue::Map& info = cell(status.rows.at(0), "modelInfo")->as_map();
  EXPECT_EQ(info.at("bestCandidate").as_string(), "graphsage-2layer");
  EXPECT_EQ(info.at("bestHidden").as_int(), 8);
  EXPECT_EQ(models.get("m")->model_kind, "graphsage-2layer");
  const MlProcedureOutput stream =
      predict_stream({{"graphName", str("g")}, {"configuration", map({{"modelName", str("m")}})}},
                     whole, pipelines, models);
  const core::IdList ids = graph.all_node_ids();
  int agree = 0;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    agree += cell(stream.rows.at(i), "predictedClass")->as_int() == graph.node_property(ids[i], "class")->as_int();
  }
  EXPECT_GE(agree, 270);
}

TEST_F(MlProcedures, PredictRefusals) {
  train_and_wait();
  ModelEntry m = *models.get("m");
  ModelEntry odd_kind = m;
  odd_kind.model_kind = "GCN-2layer";
  models.insert("odd", odd_kind);
  ModelEntry no_features = m;
  no_features.info.metadata.erase("featureProperties");
  no_features.info.metadata["pipeline"] = "gone";
  no_features.info.metadata.erase("targetProperty");
  models.insert("old", no_features);
  ModelEntry two_features = m;
  two_features.info.metadata["pipeline"] = "gone";
  two_features.info.metadata["featureProperties"] = "f0";
  two_features.info.feature_dim = 2;
  models.insert("narrow", two_features);
  ModelEntry misnamed = m;
  misnamed.info.metadata["pipeline"] = "gone";
  misnamed.info.metadata["featureProperties"] = "f0,nope";
  models.insert("misnamed", misnamed);

  const auto call = [&](bool write_mode, CypherValue::Map config) {
    const ArgumentMap args = {{"graphName", str("g")}, {"configuration", map(std::move(config))}};
    return error_of([&] {
      write_mode ? predict_write(args, whole, graph, pipelines, models)
                 : predict_stream(args, whole, pipelines, models);
    });
  };
  struct Case {
    bool write;
    CypherValue::Map config;
    std::string error;
  };
  const std::vector<Case> cases = {
      {false, {}, "missing required argument 'modelName'"},
      {true, {{"modelName", num(1)}}, "missing required argument 'modelName'"},
      {false, {{"modelName", str("x")}}, "model 'x' not found in session catalog"},
      {true, {{"modelName", str("m")}, {"writeProperty", str("")}},
       "prediction failed: model has no targetProperty metadata and no writeProperty was given \u2014 pass "
       "{writeProperty: '...'} or retrain the model"},
      {true, {{"modelName", str("old")}},
       "prediction failed: model has no targetProperty metadata and no writeProperty was given \u2014 pass "
       "{writeProperty: '...'} or retrain the model"},
      {false, {{"modelName", str("old")}},
       "prediction failed: model 'old' has no feature-property metadata \u2014 it was trained with a server "
       "version before model persistence. Retrain the model to use it with predict."},
      {true, {{"modelName", str("old")}, {"writeProperty", str("w")}},
       "prediction failed: model 'old' has no feature-property metadata \u2014 retrain to enable predict.write"},
      {false, {{"modelName", str("odd")}},
       "argument 'modelKind' has wrong type: expected gcn-2layer | graphsage-2layer, got GCN-2layer"},
      {true, {{"modelName", str("narrow")}},
       "prediction failed: feature dim mismatch: pipeline produces 1, model expects 2"},
      {false,
       {{"modelName", str("misnamed")}},
       "featureProperties names 'nope', which no node of the projection holds"},
  };
  for (const Case& c : cases) EXPECT_EQ(call(c.write, c.config), c.error);

  graph.create_node({"P"}, {});
  EXPECT_EQ(call(true, {{"modelName", str("m")}}),
            "prediction failed: schema fingerprint mismatch \u2014 pipeline can't apply model to this graph");
  // A feature holding text on one node is refused before anything is predicted.
  const std::uint64_t text_node = graph.create_node({"P"}, {{"f0", std::string("x")}});
  EXPECT_EQ(call(false, {{"modelName", str("m")}}),
            "featureProperties names 'f0', which holds a String on node " +
                std::to_string(text_node) + "; features must be numbers");
}

}  // namespace
}  // namespace lumivale::ml_procedures

namespace lumivale::ml_procedures {

using cypher::CypherValue;

namespace {

// One job at a time: a second train is refused while the first runs; cancelling the first (as
// shutdown does) records it as failed and keeps no half-trained model.
TEST(MlProceduresRunner, BusyRunnerRefusesAndCancelledJobsKeepNothing) {
  core::GraphStore graph;
  core::build_sample_graph(graph, "classes:300:2");
  const Whole whole{graph};
  PipelineCatalog pipelines;
  ModelStore models;
  TrainingJobStore jobs;
  TrainingJobRunner runner(jobs, 1);
  const CypherValue name = CypherValue::string("p");
  pipelines.create({{"pipelineName", name}});
  pipelines.select_features({{"pipelineName", name}, {"nodeProperties", CypherValue::list({CypherValue::string("f0")})}});
  pipelines.add_model_candidate({{"pipelineName", name}}, "Gcn");
  const TrainingTables tables{pipelines, models, jobs, runner};
  const ArgumentMap long_job = {
      {"graphName", CypherValue::string("g")},
      {"configuration", CypherValue::map({{"pipeline", name},
                                          {"targetProperty", CypherValue::string("class")},
                                          {"modelName", CypherValue::string("m")},
                                          {"epochs", CypherValue::integer(100000)}})}};
  const MlProcedureOutput first = train_pipeline(long_job, whole, tables);
  const std::string id = first.rows.at(0).cells.at(0).value.as_string();
  try {
    train_pipeline(long_job, whole, tables);
    ADD_FAILURE() << "no error";
  } catch (const MlError& e) {
    EXPECT_EQ(e.text(), "training failed: 1 training jobs are running; wait for one to finish");
  }
  runner.cancel_and_join();
  const std::optional<JobRecord> record = jobs.get(id);
  ASSERT_TRUE(record);
  const auto* failed = std::get_if<JobFailed>(&record->state);
  ASSERT_NE(failed, nullptr) << job_state_name(record->state);
  EXPECT_EQ(failed->message, "training cancelled before all candidates finished");
  EXPECT_EQ(models.size(), 0u);
}

}  // namespace
}  // namespace lumivale::ml_procedures
