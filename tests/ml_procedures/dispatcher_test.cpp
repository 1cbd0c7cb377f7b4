#include "ml_procedures/dispatcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/graph/graph_error.h"
#include "core/graph/graph_store.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "cypher/cypher_error.h"
#include "libraries/register_libraries.h"
#include "ml_procedures/job_store.h"
#include "ml_procedures/ml_error.h"
#include "ml_procedures/model_store.h"
#include "ml_procedures/pipeline_catalog.h"
#include "cypher/procedure/output_columns.h"
#include "cypher/procedure/procedure_effects.h"
#include "cypher/session/session.h"
#include "tests/ml_procedures/ml_test_util.h"
#include "tests/ml_procedures/model_test_util.h"

namespace lumivale::ml_procedures {

using cypher::CypherError;
using cypher::CypherValue;

namespace {

namespace fs = std::filesystem;
using namespace testing;  // NOLINT

constexpr std::string_view kNc = "lumivale.ml.pipeline.nodeClassification.";

std::string nc(std::string_view tail) { return std::string(kNc) + std::string(tail); }

// A dispatcher over tables of its own, so tests see only their own pipelines and models.
class MlDispatcher : public ::testing::Test {
 protected:
  MlContext context() { return MlContext{pipelines_, models_, jobs_}; }

  // The answer as output_text, or "error: " and the MlError's text.
  std::string call(std::string_view name, std::vector<CypherValue> values) {
    try {
      return output_text(dispatch_ml_procedure(name, values, graph_, context()));
    } catch (const MlError& e) {
      return "error: " + e.text();
    }
  }

  core::GraphStore graph_;
  PipelineCatalog pipelines_;
  ModelStore models_;
  TrainingJobStore jobs_;
};

std::string decode_base64(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const int v = value(c);
    if (v < 0) break;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(MlDispatcher, TheNineteenNamesTheirEffectsAndColumns) {
  std::size_t mutating = 0;
  for (const MlProcedureSpec& spec : ml_procedure_table()) {
    SCOPED_TRACE(spec.name);
    EXPECT_EQ(find_ml_procedure(spec.name), &spec);
    // Rights come from the plan: the mutating ones are writes, the others reads.
    EXPECT_EQ(cypher::procedure::procedure_effect(spec.name),
              spec.mutating ? cypher::procedure::ProcedureEffect::Write
                            : cypher::procedure::ProcedureEffect::Read);
    mutating += spec.mutating ? 1 : 0;
    // A CALL without YIELD yields the procedure's own columns.
    const auto columns = cypher::procedure::procedure_output_columns(spec.name);
    ASSERT_TRUE(columns.has_value());
    EXPECT_TRUE(std::equal(columns->begin(), columns->end(), spec.columns.begin(),
                           spec.columns.end()));
  }
  EXPECT_EQ(mutating, 13u);
  EXPECT_EQ(ml_procedure_table().size(), kMlProcedureCount);

  // Exact and case-sensitive: neighbours of real names are no names.
  const std::string near[] = {
      "lumivale.ml.Pipeline.list",   "lumivale.ml.model.lists",   "lumivale.ml.model.lis",
      "lumivale.ml.pipeline.list ",  "lumivale.ml.",              "lumivale.ml.model.List",
      nc("Create"),                  nc("create.x"),              nc("predict"),
      "lumivale.ml.pipeline.nodeclassification.create",           std::string(200, 'x'),
      "lumivale.ml.model.dropx",     "lumivale.ml.model.drox",    nc("addgcn"),
  };
  for (const std::string& name : near) {
    SCOPED_TRACE(name);
    EXPECT_EQ(find_ml_procedure(name), nullptr);
    EXPECT_EQ(call(name, {}),
              "error: ProcedureNotFound: ML procedure " + name + " is not registered");
  }
}

TEST_F(MlDispatcher, PipelineCallsAndAnswers) {
  struct Case {
    std::string name;
    std::vector<CypherValue> values;
    std::string answer;  // the whole output, or its first row when it starts with "row "
  };
  const std::string info = "name,nodePropertySteps,featureProperties,splitConfig,autoTuningConfig,parameterSpace\n";
  const Case cases[] = {
      {"lumivale.ml.pipeline.list", {i(1), i(2)}, "name,taskType,candidateCount,featureStageCount"},
      {nc("create"), {}, "error: missing required argument 'pipelineName'"},
      {nc("create"), {null()}, "error: missing required argument 'pipelineName'"},
      {nc("create"), {i(1)},
       "error: argument 'pipelineName' has wrong type: expected STRING, got INTEGER"},
      {nc("create"), {s("p"), s("extra")},
       info + "name=\"p\", nodePropertySteps=[], featureProperties=[], splitConfig={testFraction: "
              "0.3, validationFolds: 3}, autoTuningConfig={maxTrials: 10}, parameterSpace=[]"},
      {nc("create"), {s("p")}, "error: pipeline 'p' already exists"},
      {nc("addGcn"), {s("p"), map({{"hidden", i(16)}}), s("surplus")},
       info + "name=\"p\", nodePropertySteps=[], featureProperties=[], splitConfig={testFraction: "
              "0.3, validationFolds: 3}, autoTuningConfig={maxTrials: 10}, parameterSpace=[{config: "
              "{hidden: 16}, methodName: \"Gcn\"}]"},
      {nc("addGraphSage"), {s("p"), null()},
       info + "name=\"p\", nodePropertySteps=[], featureProperties=[], splitConfig={testFraction: "
              "0.3, validationFolds: 3}, autoTuningConfig={maxTrials: 10}, parameterSpace=[{config: "
              "{hidden: 16}, methodName: \"Gcn\"}, {config: {}, methodName: \"GraphSage\"}]"},
      {nc("removeCandidate"), {s("p"), f(1.0)}, "error: missing required argument 'candidateIndex'"},
      {nc("removeCandidate"), {s("p"), i(0)},
       info + "name=\"p\", nodePropertySteps=[], featureProperties=[], splitConfig={testFraction: "
              "0.3, validationFolds: 3}, autoTuningConfig={maxTrials: 10}, parameterSpace=[{config: "
              "{}, methodName: \"GraphSage\"}]"},
      {nc("addNodeProperty"), {s("p"), s("gds.degree.mutate"), map({{"mutateProperty", s("d")}})},
       info + "name=\"p\", nodePropertySteps=[{config: {mutateProperty: \"d\"}, procedureName: "
              "\"gds.degree.mutate\"}], featureProperties=[], splitConfig={testFraction: 0.3, "
              "validationFolds: 3}, autoTuningConfig={maxTrials: 10}, parameterSpace=[{config: {}, "
              "methodName: \"GraphSage\"}]"},
      {nc("selectFeatures"), {s("p"), list({s("a"), i(1)})},
       "error: argument 'nodeProperties' has wrong type: expected STRING or LIST<STRING>, got LIST "
       "containing INTEGER at index 1"},
      {nc("configureSplit"), {s("q"), map({})}, "error: pipeline 'q' not found"},
      {nc("configureAutoTuning"), {s("p"), s("x")},
       "error: argument 'configuration' has wrong type: expected MAP, got STRING"},
      {"lumivale.ml.pipeline.list", {},
       "name,taskType,candidateCount,featureStageCount\n"
       "name=\"p\", taskType=\"NodeClassification\", candidateCount=1, featureStageCount=1"},
      {"lumivale.ml.pipeline.drop", {s("p")}, "name,dropped\nname=\"p\", dropped=true"},
      {"lumivale.ml.pipeline.drop", {s("p")}, "error: pipeline 'p' not found"},
      {"lumivale.ml.pipeline.list", {}, "name,taskType,candidateCount,featureStageCount"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call(c.name, c.values), c.answer);
  }
}

TEST_F(MlDispatcher, Base64OfEveryTailLength) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {bytes({0xFF, 0xFE, 0xFD, 0x00, 0x3E, 0x3F}), "//79AD4/"},
      {bytes({0xFB, 0xEF}), "++8="},
  };
  for (const auto& [raw, text] : cases) {
    EXPECT_EQ(base64_encode(raw), text);
    EXPECT_EQ(decode_base64(text), raw);
  }
  // Long enough to have needed line breaks in other encoders: none here.
  const std::string long_text = base64_encode(std::string(1000, '\x01'));
  EXPECT_EQ(long_text.size(), 4 * 334u);
  EXPECT_EQ(long_text.find('\n'), std::string::npos);
}

TEST_F(MlDispatcher, ModelListNewestFirstWithLenientMetadata) {
  ModelEntry bare = example_model();
  bare.info.trained_at = 100;
  models_.insert("old", bare);
  ModelEntry tagged = full_model("graphsage-2layer", 300);
  tagged.info.metadata = {{"targetProperty", "class"}, {"architecture", "sage"},
                          {"pipeline", "p"},           {"accuracy", "0.875"},
                          {"labelledNodes", "+12"},    {"classLabels", "0,1"},
                          {"metrics", "{\"x\":1}"}};
  models_.insert("new", tagged);
  ModelEntry unreadable = example_model();
  unreadable.info.trained_at = 200;
  unreadable.info.metadata = {{"accuracy", "n/a"}, {"labelledNodes", "12x"}};
  models_.insert("mid", unreadable);
  ModelEntry tie = unreadable;
  tie.info.metadata = {{"accuracy", ""}, {"labelledNodes", "99999999999999999999"}};
  models_.insert("a-tie", tie);

  EXPECT_EQ(call("lumivale.ml.model.list", {s("ignored")}),
            "modelName,targetProperty,architecture,pipeline,accuracy,labelledNodes,trainedAtUnix,"
            "classLabels,metrics\n"
            "modelName=\"new\", targetProperty=\"class\", architecture=\"sage\", pipeline=\"p\", "
            "accuracy=0.875, labelledNodes=12, trainedAtUnix=300, classLabels=\"0,1\", "
            "metrics=\"{\"x\":1}\"\n"
            "modelName=\"a-tie\", targetProperty=\"\", architecture=\"gcn-2layer\", pipeline=\"\", "
            "accuracy=0.0, labelledNodes=0, trainedAtUnix=200, classLabels=\"\", metrics=\"\"\n"
            "modelName=\"mid\", targetProperty=\"\", architecture=\"gcn-2layer\", pipeline=\"\", "
            "accuracy=0.0, labelledNodes=0, trainedAtUnix=200, classLabels=\"\", metrics=\"\"\n"
            "modelName=\"old\", targetProperty=\"\", architecture=\"gcn-2layer\", pipeline=\"\", "
            "accuracy=0.0, labelledNodes=0, trainedAtUnix=100, classLabels=\"\", metrics=\"\"");
}

TEST_F(MlDispatcher, ExportIsTheFileAndMetadataIsPersisted) {
  ScratchDir dir;
  models_.models_directory().set(dir.path());
  models_.store_and_persist("churn", example_model());
  const fs::path file = dir.path() / "churn.lmvmodel";
  ASSERT_EQ(file_bytes(file), example_file());

  const MlProcedureOutput exported =
      dispatch_ml_procedure("lumivale.ml.model.export", args({s("churn")}), graph_, context());
  ASSERT_EQ(exported.rows.size(), 1u);
  EXPECT_EQ(row_text(exported.rows[0]),
            "modelName=\"churn\", format=\"lmvmodel\", "
            "base64Bytes=\"Cmdjbi0ybGF5ZXL8/////wMC+ywB+4QDAAcAAgEC\", sizeBytes=30");
  EXPECT_EQ(decode_base64(exported.rows[0].cells[2].value.as_string()), file_bytes(file));

  EXPECT_EQ(call("lumivale.ml.model.export", {null()}), "error: missing required argument 'modelName'");
  EXPECT_EQ(call("lumivale.ml.model.export", {i(5)}),
            "error: argument 'modelName' has wrong type: expected STRING, got INTEGER");
  EXPECT_EQ(call("lumivale.ml.model.export", {s("nope")}),
            "error: model 'nope' not found in session catalog");

  // A refused setMetadata changes nothing; the first failing argument decides.
  EXPECT_EQ(call("lumivale.ml.model.setMetadata", {s("churn"), s("k"), null()}),
            "error: missing required argument 'value'");
  EXPECT_EQ(call("lumivale.ml.model.setMetadata", {s("churn"), i(1), null()}),
            "error: argument 'key' has wrong type: expected STRING, got INTEGER");
  EXPECT_EQ(call("lumivale.ml.model.setMetadata", {s("gone"), s("k"), s("v")}),
            "error: model 'gone' not found in session catalog");
  EXPECT_EQ(file_bytes(file), example_file());

  EXPECT_EQ(call("lumivale.ml.model.setMetadata", {s("churn"), s("targetProperty"), s("label")}),
            "modelName,key,value\nmodelName=\"churn\", key=\"targetProperty\", value=\"label\"");
  call("lumivale.ml.model.setMetadata", {s("churn"), s("targetProperty"), s("label2")});
  // What start-up loads from the file shows the change; the export follows the file.
  ModelStore reloaded;
  reloaded.load_directory(dir.path());
  ASSERT_TRUE(reloaded.get("churn").has_value());
  EXPECT_EQ(reloaded.get("churn")->info.metadata.at("targetProperty"), "label2");
  EXPECT_EQ(reloaded.get("churn")->info.metadata.size(), 1u);
  const MlProcedureOutput again =
      dispatch_ml_procedure("lumivale.ml.model.export", args({s("churn")}), graph_, context());
  EXPECT_EQ(decode_base64(again.rows[0].cells[2].value.as_string()), file_bytes(file));

  EXPECT_EQ(call("lumivale.ml.model.drop", {s("churn")}),
            "modelName,dropped\nmodelName=\"churn\", dropped=true");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(call("lumivale.ml.model.drop", {s("churn")}),
            "error: model 'churn' not found in session catalog");
  EXPECT_EQ(call("lumivale.ml.model.drop", {}), "error: missing required argument 'modelName'");
  EXPECT_EQ(call("lumivale.ml.model.list", {}),
            "modelName,targetProperty,architecture,pipeline,accuracy,labelledNodes,trainedAtUnix,"
            "classLabels,metrics");
}

TEST_F(MlDispatcher, ReadOnlyViewsRefuseEveryMutatingProcedure) {
  pipelines_.create(named_arguments(args({s("p")}), {"pipelineName"}));
  models_.insert("m", example_model());
  core::SharedGraph shared{core::GraphStore()};
  core::ReadTx read = shared.begin_read();
  for (const MlProcedureSpec& spec : ml_procedure_table()) {
    SCOPED_TRACE(spec.name);
    // Arguments that would pass every check, so only the view decides.
    std::vector<CypherValue> values = {s("p"), map({})};
    if (spec.name.starts_with("lumivale.ml.model.")) values = {s("m"), s("k"), s("v")};
    std::string answer;
    try {
      dispatch_ml_procedure(spec.name, values, read, context());
      answer = "rows";
    } catch (const core::GraphError& e) {
      answer = e.message();
    } catch (const CypherError& e) {
      answer = e.what();
    } catch (const MlError& e) {
      answer = e.text();
    }
    if (spec.mutating) {
      EXPECT_EQ(answer, "read-only transaction");
    } else if (spec.procedure == MlProcedure::TrainStatus ||
               spec.procedure == MlProcedure::PredictStream) {
      EXPECT_NE(answer, "read-only transaction");
    } else {
      EXPECT_EQ(answer, "rows");
    }
  }
  // Nothing changed behind the refusals.
  EXPECT_EQ(pipelines_.get("p")->parameter_space.size(), 0u);
  EXPECT_TRUE(pipelines_.get("p")->feature_properties.empty());
  EXPECT_TRUE(models_.get("m").has_value());
  EXPECT_TRUE(models_.get("m")->info.metadata.empty());
}

// Through the CALL operator, on the process's own tables: the error's wrapping, YIELD binding,
// a CALL without YIELD, and a read-only transaction.
class MlProcedureCall : public ::testing::Test {
 protected:
  void SetUp() override { libraries::register_libraries(); }

  std::string run(core::GraphAccess& graph, std::string_view text) {
    try {
      const cypher::session::QueryResult result = cypher::session::execute_query(graph, text, {});
      std::string out;
      for (std::size_t c = 0; c < result.columns.size(); ++c) out += (c ? "," : "") + result.columns[c];
      for (const auto& record : result.records) {
        out += "\n";
        for (std::size_t c = 0; c < record.size(); ++c) {
          out += (c ? ", " : "") + cypher::values::fmt_value(record[c]);
        }
      }
      return out;
    } catch (const CypherError& e) {
      return std::string("error: ") + e.what();
    }
  }
};

TEST_F(MlProcedureCall, RowsErrorsAndRights) {
  core::GraphStore graph;
  const std::string create = "CALL " + nc("create") + "('call-test-p')";
  EXPECT_EQ(run(graph, create + " YIELD name, splitConfig RETURN name, splitConfig"),
            "name,splitConfig\n\"call-test-p\", {testFraction: 0.3, validationFolds: 3}");
  EXPECT_EQ(run(graph, create),
            "error: runtime error: ML procedure `lumivale.ml.pipeline.nodeClassification.create` "
            "failed: pipeline 'call-test-p' already exists");
  EXPECT_EQ(run(graph, "CALL lumivale.ml.Pipeline.list()"),
            "error: runtime error: ML procedure `lumivale.ml.Pipeline.list` failed: "
            "ProcedureNotFound: ML procedure lumivale.ml.Pipeline.list is not registered");
  // Arguments are evaluated per input row, in order; each row's answer follows its row.
  EXPECT_EQ(run(graph, "UNWIND ['call-test-a', 'call-test-b'] AS n CALL " + nc("addGcn") +
                           "('call-test-p', {n: n}) YIELD parameterSpace "
                           "RETURN n, size(parameterSpace) AS k"),
            "n,k\n\"call-test-a\", 1\n\"call-test-b\", 2");
  // Without YIELD, the procedure's own columns.
  const std::string listed = run(graph, "CALL lumivale.ml.pipeline.list()");
  EXPECT_TRUE(listed.starts_with("name,taskType,candidateCount,featureStageCount\n")) << listed;
  EXPECT_NE(listed.find("\"call-test-p\", \"NodeClassification\", 2, 0"), std::string::npos);
  // Training and prediction are reached through CALL like the rest.
  const std::pair<const char*, const char*> reached[] = {
      {"train('g', {})", "missing required argument 'pipeline'"},
      {"trainStatus('call-test-j')", "training job 'call-test-j' not found"},
      {"predict.stream('g', {})", "missing required argument 'modelName'"},
      {"predict.write('g', {})", "missing required argument 'modelName'"}};
  for (const auto& [tail, text] : reached) {
    const std::string answer = run(graph, "CALL " + nc(tail));
    EXPECT_EQ(answer, "error: runtime error: ML procedure `" +
                          nc(std::string_view(tail).substr(0, std::string_view(tail).find('('))) +
                          "` failed: " + text);
  }

  // A read transaction sees the pipelines but cannot change them.
  core::SharedGraph shared{core::GraphStore()};
  core::ReadTx read = shared.begin_read();
  EXPECT_EQ(run(read, "CALL " + nc("create") + "('call-test-q')"),
            "error: graph error: read-only transaction");
  EXPECT_FALSE(pipeline_catalog().contains("call-test-q"));
  EXPECT_NE(run(read, "CALL lumivale.ml.pipeline.list() YIELD name RETURN name")
                .find("\"call-test-p\""),
            std::string::npos);
  EXPECT_EQ(run(graph, "CALL lumivale.ml.pipeline.drop('call-test-p') YIELD dropped RETURN dropped"),
            "dropped\ntrue");
}

// A feature property no node holds, or one holding what is no number, stops training with the
// setting, the property, the kind and the node named; Booleans are numbers and a node lacking a
// feature others hold reads 0. The first name of the list wins.
TEST_F(MlProcedureCall, TrainingRefusesFeaturesThatAreNoNumbers) {
  core::GraphStore graph;
  ASSERT_EQ(run(graph,
                "CREATE (:N {f: 1.5, b: true, t: 'text', l: [1, 2], class: 0}), "
                "(:N {f: 2, b: false, i: -1.0 / 0.0, class: 1}), "
                "(:N {f: -1, p: point({x: 1, y: 2}), class: 0})"),
            "");
  // The projection holds every property the cases name but 'nope'.
  const std::string project =
      "CALL gds.graph.project('feature-refusals-g', 'N', '*', {nodeProperties: ['f', 'b', 't', "
      "'l', 'p', 'i', 'class']}) YIELD nodeCount RETURN nodeCount";
  ASSERT_EQ(run(graph, project), "nodeCount\n3");
  const std::string train =
      "CALL " + nc("train") +
      "('feature-refusals-g', {pipeline: 'feature-refusals', targetProperty: "
      "'class', modelName: 'feature-refusals-m'}) YIELD jobId RETURN count(*)";
  const std::string failed =
      "error: runtime error: ML procedure `" + nc("train") + "` failed: featureProperties names ";
  const std::string numbers = "; features must be numbers";
  struct Case {
    const char* features;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"['nope']", failed + "'nope', which no node of the projection holds"},
      {"['f', 'b', 'nope']", failed + "'nope', which no node of the projection holds"},
      {"['f', 't']", failed + "'t', which holds a String on node 0" + numbers},
      {"['l']", failed + "'l', which holds a List on node 0" + numbers},
      {"['f', 'p']", failed + "'p', which holds a Point2D on node 2" + numbers},
      {"['f', 'i']", failed + "'i', which holds a Float -Infinity on node 1" + numbers},
      {"['nope', 't']", failed + "'nope', which no node of the projection holds"},
      {"['p', 't']", failed + "'p', which holds a Point2D on node 2" + numbers},
      // Numbers and Booleans get past the features to the next check.
      {"['f', 'b']", "error: runtime error: ML procedure `" + nc("train") +
                         "` failed: argument 'parameterSpace' has wrong type: expected at least "
                         "one candidate (call addGcn/addGraphSage), got empty"},
  };
  ASSERT_EQ(run(graph, "CALL " + nc("create") + "('feature-refusals') YIELD name RETURN name"),
            "name\n\"feature-refusals\"");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.features);
    ASSERT_NE(run(graph, "CALL " + nc("selectFeatures") + "('feature-refusals', " + c.features +
                             ") YIELD name RETURN name"),
              "");
    EXPECT_EQ(run(graph, train), c.expected);
  }
  // An empty graph holds nothing, and refuses nothing for it.
  core::GraphStore empty;
  ASSERT_EQ(run(empty, project), "nodeCount\n0");
  ASSERT_NE(run(empty, "CALL " + nc("selectFeatures") + "('feature-refusals', ['nope'])"), "");
  EXPECT_EQ(run(empty, train),
            "error: runtime error: ML procedure `" + nc("train") +
                "` failed: training failed: None of the 0 nodes have an integer value for 'class'. "
                "Training needs examples \u2014 add the property to at least some of your nodes "
                "first (e.g. `MATCH (n) SET n.class = 0`), then try again.");
  EXPECT_EQ(run(graph,
                "CALL lumivale.ml.pipeline.drop('feature-refusals') YIELD dropped RETURN "
                "dropped"),
            "dropped\ntrue");
  ASSERT_NE(run(graph, "CALL gds.graph.drop('feature-refusals-g')"), "");
}

}  // namespace
}  // namespace lumivale::ml_procedures
