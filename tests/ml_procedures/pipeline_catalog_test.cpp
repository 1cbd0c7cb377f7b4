#include "ml_procedures/pipeline_catalog.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "ml_procedures/arguments.h"
#include "ml_procedures/ml_error.h"
#include "tests/ml_procedures/ml_test_util.h"

namespace lumivale::ml_procedures {

using cypher::CypherValue;
using cypher::kValueKindCount;
using cypher::ValueKind;

namespace {

using namespace testing;  // NOLINT

// The message of the MlError `run` throws, or "no error".
std::string error_of(const std::function<void()>& run) {
  try {
    run();
  } catch (const MlError& e) {
    return e.text();
  }
  return "no error";
}

std::string info_of(const PipelineCatalog& catalog, const std::string& name) {
  const std::optional<Pipeline> p = catalog.get(name);
  if (!p) return "absent";
  return row_text(pipeline_info_row(name, *p));
}

constexpr std::string_view kOne[] = {"pipelineName"};
constexpr std::string_view kTwo[] = {"pipelineName", "configuration"};

ArgumentMap named(std::vector<CypherValue> values, std::span<const std::string_view> names) {
  return named_arguments(values, names);
}

TEST(PipelineCatalog, ArgumentReadersBindByPositionAndReadByKind) {
  // Surplus values are ignored, missing ones are NULL.
  const ArgumentMap bound = named_arguments(args({s("a"), i(1), i(2)}), {"x", "y"});
  ASSERT_EQ(bound.size(), 2u);
  EXPECT_EQ(cypher::values::fmt_value(bound.at("y")), "1");
  const ArgumentMap padded = named_arguments(args({s("a")}), {"x", "y", "z"});
  EXPECT_TRUE(padded.at("z").is_null());

  struct Case {
    CypherValue value;
    std::string string_answer;
    std::string map_answer;
    bool optional_map;
  };
  const Case cases[] = {
      {null(), "missing required argument 'v'", "missing required argument 'configuration'", false},
      {s("t"), "t", "argument 'configuration' has wrong type: expected MAP, got STRING", false},
      {i(5), "argument 'v' has wrong type: expected STRING, got INTEGER",
       "argument 'configuration' has wrong type: expected MAP, got INTEGER", false},
      {list({s("t")}), "argument 'v' has wrong type: expected STRING, got LIST",
       "argument 'configuration' has wrong type: expected MAP, got LIST", false},
      {map({{"k", i(1)}}), "argument 'v' has wrong type: expected STRING, got MAP", "{k: 1}", true},
      {CypherValue::node_ref(3), "argument 'v' has wrong type: expected STRING, got NODE",
       "argument 'configuration' has wrong type: expected MAP, got NODE", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(cypher::values::fmt_value(c.value));
    ArgumentMap a;
    a.emplace("v", c.value);
    a.emplace("configuration", c.value);
    std::string got;
    try {
      got = required_string_argument(a, "v");
    } catch (const MlError& e) {
      got = e.text();
    }
    EXPECT_EQ(got, c.string_answer);
    try {
      got = cypher::values::fmt_value(CypherValue::map(required_configuration_map(a)));
    } catch (const MlError& e) {
      got = e.text();
    }
    EXPECT_EQ(got, c.map_answer);
    EXPECT_EQ(optional_map_argument(a, "v").has_value(), c.optional_map);
  }
  // An absent key reads like NULL.
  EXPECT_EQ(error_of([] { required_string_argument({}, "w"); }), "missing required argument 'w'");
  EXPECT_FALSE(optional_map_argument({}, "w").has_value());
}

TEST(PipelineCatalog, KindNamesOfEveryValueKind) {
  const std::pair<ValueKind, std::string_view> names[] = {
      {ValueKind::Null, "NULL"},
      {ValueKind::Bool, "BOOLEAN"},
      {ValueKind::Integer, "INTEGER"},
      {ValueKind::Float, "FLOAT"},
      {ValueKind::String, "STRING"},
      {ValueKind::List, "LIST"},
      {ValueKind::Map, "MAP"},
      {ValueKind::Node, "NODE"},
      {ValueKind::Edge, "RELATIONSHIP"},
      {ValueKind::NodeRef, "NODE"},
      {ValueKind::EdgeRef, "RELATIONSHIP"},
      {ValueKind::Path, "PATH"},
      {ValueKind::Bytes, "BYTEARRAY"},
      {ValueKind::Date, "DATE"},
      {ValueKind::LocalTime, "LOCAL_TIME"},
      {ValueKind::Time, "TIME"},
      {ValueKind::LocalDateTime, "LOCAL_DATE_TIME"},
      {ValueKind::DateTime, "DATE_TIME"},
      {ValueKind::Duration, "DURATION"},
  };
  ASSERT_EQ(std::size(names), kValueKindCount);
  for (const auto& [kind, name] : names) EXPECT_EQ(value_kind_name(kind), name);
}

TEST(PipelineCatalog, ErrorTexts) {
  const std::pair<MlError, std::string_view> cases[] = {
      {MlError::procedure_not_found("lumivale.ml.x"),
       "ProcedureNotFound: ML procedure lumivale.ml.x is not registered"},
      {MlError::missing_argument("a"), "missing required argument 'a'"},
      {MlError::wrong_type("a", "MAP", "LIST"), "argument 'a' has wrong type: expected MAP, got LIST"},
      {MlError::pipeline_exists("p"), "pipeline 'p' already exists"},
      {MlError::pipeline_not_found("p"), "pipeline 'p' not found"},
      {MlError::model_not_found("m"), "model 'm' not found in session catalog"},
      {MlError::job_not_found("j"), "training job 'j' not found"},
      {MlError::training_failed("t"), "training failed: t"},
      {MlError::prediction_failed("q"), "prediction failed: q"},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(error.text(), text);
    EXPECT_STREQ(error.what(), std::string(text).c_str());
  }
}

TEST(PipelineCatalog, CreateShowsTheDefaultsAndRefusesATakenName) {
  PipelineCatalog catalog;
  const std::string fresh =
      "name=\"p\", nodePropertySteps=[], featureProperties=[], "
      "splitConfig={testFraction: 0.3, validationFolds: 3}, autoTuningConfig={maxTrials: 10}, "
      "parameterSpace=[]";
  EXPECT_EQ(output_text(catalog.create(named(args({s("p"), s("extra")}), kOne))),
            "name,nodePropertySteps,featureProperties,splitConfig,autoTuningConfig,"
            "parameterSpace\n" +
                fresh);
  catalog.add_model_candidate(named(args({s("p")}), kTwo), "Gcn");
  EXPECT_EQ(error_of([&] { catalog.create(named(args({s("p")}), kOne)); }),
            "pipeline 'p' already exists");
  // The first pipeline is untouched; names are case-sensitive.
  EXPECT_EQ(catalog.get("p")->parameter_space.size(), 1u);
  catalog.create(named(args({s("P")}), kOne));
  EXPECT_TRUE(catalog.contains("P"));
  EXPECT_EQ(catalog.get("P")->parameter_space.size(), 0u);
  EXPECT_EQ(catalog.get("p")->task_type, PipelineTaskType::NodeClassification);
}

// Every operation's argument errors: the pipeline name first, then the operation's own argument,
// both before the lookup (so an unknown pipeline still reports a bad argument).
TEST(PipelineCatalog, ArgumentErrorsComeBeforeTheLookup) {
  PipelineCatalog catalog;
  using Op = std::function<MlProcedureOutput(const std::vector<CypherValue>&)>;
  constexpr std::string_view kStep[] = {"pipelineName", "procedureName", "procedureConfiguration"};
  constexpr std::string_view kFeatures[] = {"pipelineName", "nodeProperties"};
  constexpr std::string_view kRemove[] = {"pipelineName", "candidateIndex"};
  const Op create = [&](const auto& v) { return catalog.create(named(v, kOne)); };
  const Op step = [&](const auto& v) { return catalog.add_node_property_step(named(v, kStep)); };
  const Op features = [&](const auto& v) { return catalog.select_features(named(v, kFeatures)); };
  const Op split = [&](const auto& v) { return catalog.configure_split(named(v, kTwo)); };
  const Op tuning = [&](const auto& v) { return catalog.configure_auto_tuning(named(v, kTwo)); };
  const Op gcn = [&](const auto& v) { return catalog.add_model_candidate(named(v, kTwo), "Gcn"); };
  const Op remove = [&](const auto& v) { return catalog.remove_model_candidate(named(v, kRemove)); };
  const Op drop = [&](const auto& v) { return catalog.drop_pipeline(named(v, kOne)); };
  const std::string no_name = "missing required argument 'pipelineName'";
  const std::string int_name = "argument 'pipelineName' has wrong type: expected STRING, got INTEGER";
  const std::string unknown = "pipeline 'u' not found";
  struct Case {
    const Op* op;
    std::vector<CypherValue> values;
    std::string error;
  };
  const Case cases[] = {
      {&create, {}, no_name},
      {&create, {null()}, no_name},
      {&create, {i(1)}, int_name},
      {&step, {i(5), i(5)}, int_name},
      {&step, {s("u")}, "missing required argument 'procedureName'"},
      {&step, {s("u"), f(1.0)},
       "argument 'procedureName' has wrong type: expected STRING, got FLOAT"},
      {&step, {s("u"), s("gds.fastRP.mutate"), s("not a map")}, unknown},
      {&features, {}, no_name},
      {&features, {s("u")},
       "argument 'nodeProperties' has wrong type: expected STRING or LIST<STRING>, got NULL"},
      {&features, {s("u"), list({s("a"), i(1)})},
       "argument 'nodeProperties' has wrong type: expected STRING or LIST<STRING>, got LIST "
       "containing INTEGER at index 1"},
      {&features, {s("u"), list({s("a"), s("b"), null(), i(1)})},
       "argument 'nodeProperties' has wrong type: expected STRING or LIST<STRING>, got LIST "
       "containing NULL at index 2"},
      {&features, {s("u"), map({})},
       "argument 'nodeProperties' has wrong type: expected STRING or LIST<STRING>, got MAP"},
      {&features, {s("u"), list({})}, unknown},
      {&split, {s("u")}, "missing required argument 'configuration'"},
      {&split, {s("u"), s("x")}, "argument 'configuration' has wrong type: expected MAP, got STRING"},
      {&split, {s("u"), map({})}, unknown},
      {&tuning, {i(5), map({})}, int_name},
      {&tuning, {s("u"), list({})},
       "argument 'configuration' has wrong type: expected MAP, got LIST"},
      {&gcn, {null(), map({})}, no_name},
      {&gcn, {s("u"), i(3)}, unknown},
      {&remove, {s("u")}, "missing required argument 'candidateIndex'"},
      {&remove, {s("u"), f(1.0)}, "missing required argument 'candidateIndex'"},
      {&remove, {s("u"), s("0")}, "missing required argument 'candidateIndex'"},
      {&remove, {s("u"), i(0)}, unknown},
      {&drop, {}, no_name},
      {&drop, {s("u")}, unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(error_of([&] { (*c.op)(c.values); }), c.error);
  }
  EXPECT_EQ(catalog.list().rows.size(), 0u);
}

TEST(PipelineCatalog, ChangesAndWhatTheyLeave) {
  PipelineCatalog catalog;
  constexpr std::string_view kStep[] = {"pipelineName", "procedureName", "procedureConfiguration"};
  constexpr std::string_view kFeatures[] = {"pipelineName", "nodeProperties"};
  constexpr std::string_view kRemove[] = {"pipelineName", "candidateIndex"};
  catalog.create(named(args({s("p")}), kOne));

  // Split settings merge key by key; an empty map changes nothing.
  catalog.configure_split(named(args({s("p"), map({{"testFraction", f(0.2)}, {"seed", i(7)}})}), kTwo));
  const MlProcedureOutput empty_split = catalog.configure_split(named(args({s("p"), map({})}), kTwo));
  EXPECT_EQ(cypher::values::fmt_value(empty_split.rows[0].cells[3].value),
            "{seed: 7, testFraction: 0.2, validationFolds: 3}");
  catalog.configure_auto_tuning(named(args({s("p"), map({{"maxTrials", i(4)}, {"Zeta", null()}})}), kTwo));

  // A STRING is a list of one; a list replaces the whole list, an empty one clears it.
  catalog.select_features(named(args({s("p"), s("age")}), kFeatures));
  EXPECT_EQ(catalog.get("p")->feature_properties, std::vector<std::string>{"age"});
  catalog.select_features(named(args({s("p"), list({})}), kFeatures));
  EXPECT_TRUE(catalog.get("p")->feature_properties.empty());
  catalog.select_features(named(args({s("p"), list({s("f1"), s("f2")})}), kFeatures));
  // A refused list leaves the earlier one.
  error_of([&] { catalog.select_features(named(args({s("p"), list({s("x"), i(1)})}), kFeatures)); });

  // Steps keep any procedure name; a map of another kind stands in as an empty config.
  catalog.add_node_property_step(
      named(args({s("p"), s("anything.at.all"), map({{"b", i(2)}, {"a", i(1)}})}), kStep));
  catalog.add_node_property_step(named(args({s("p"), s("fastRP"), i(9)}), kStep));

  catalog.add_model_candidate(named(args({s("p"), map({{"hidden", i(16)}})}), kTwo), "Gcn");
  catalog.add_model_candidate(named(args({s("p"), s("not a map")}), kTwo), "GraphSage");
  catalog.add_model_candidate(named(args({s("p")}), kTwo), "Gcn");
  EXPECT_EQ(info_of(catalog, "p"),
            "name=\"p\", nodePropertySteps=[{config: {a: 1, b: 2}, procedureName: "
            "\"anything.at.all\"}, {config: {}, procedureName: \"fastRP\"}], "
            "featureProperties=[\"f1\", \"f2\"], "
            "splitConfig={seed: 7, testFraction: 0.2, validationFolds: 3}, "
            "autoTuningConfig={Zeta: null, maxTrials: 4}, "
            "parameterSpace=[{config: {hidden: 16}, methodName: \"Gcn\"}, {config: {}, methodName: "
            "\"GraphSage\"}, {config: {}, methodName: \"Gcn\"}]");

  // Indexes outside the list change nothing; inside, later candidates move up.
  const std::string before = info_of(catalog, "p");
  for (const std::int64_t index : {std::int64_t{3}, std::int64_t{-1}, std::int64_t{5}, std::numeric_limits<std::int64_t>::min()}) {
    SCOPED_TRACE(index);
    const MlProcedureOutput out = catalog.remove_model_candidate(named(args({s("p"), i(index)}), kRemove));
    EXPECT_EQ(row_text(out.rows[0]), before);
  }
  catalog.remove_model_candidate(named(args({s("p"), i(0)}), kRemove));
  const Pipeline after = *catalog.get("p");
  ASSERT_EQ(after.parameter_space.size(), 2u);
  EXPECT_EQ(cypher::values::fmt_value(after.parameter_space[0]),
            "{config: {}, methodName: \"GraphSage\"}");
}

TEST(PipelineCatalog, ListInNameByteOrderAndDrop) {
  PipelineCatalog catalog;
  EXPECT_EQ(output_text(catalog.list()), "name,taskType,candidateCount,featureStageCount");
  for (const char* name : {"b", "a", "ab", "B", "\xC3\xA9"}) catalog.create(named(args({s(name)}), kOne));
  catalog.add_model_candidate(named(args({s("ab")}), kTwo), "Gcn");
  catalog.add_model_candidate(named(args({s("ab")}), kTwo), "Gcn");
  constexpr std::string_view kStep[] = {"pipelineName", "procedureName"};
  catalog.add_node_property_step(named(args({s("b"), s("x")}), kStep));
  EXPECT_EQ(output_text(catalog.list()),
            "name,taskType,candidateCount,featureStageCount\n"
            "name=\"B\", taskType=\"NodeClassification\", candidateCount=0, featureStageCount=0\n"
            "name=\"a\", taskType=\"NodeClassification\", candidateCount=0, featureStageCount=0\n"
            "name=\"ab\", taskType=\"NodeClassification\", candidateCount=2, featureStageCount=0\n"
            "name=\"b\", taskType=\"NodeClassification\", candidateCount=0, featureStageCount=1\n"
            "name=\"\xC3\xA9\", taskType=\"NodeClassification\", candidateCount=0, "
            "featureStageCount=0");
  EXPECT_EQ(output_text(catalog.drop_pipeline(named(args({s("ab")}), kOne))),
            "name,dropped\nname=\"ab\", dropped=true");
  EXPECT_EQ(error_of([&] { catalog.drop_pipeline(named(args({s("ab")}), kOne)); }),
            "pipeline 'ab' not found");
  EXPECT_EQ(catalog.list().rows.size(), 4u);
  EXPECT_FALSE(catalog.contains("ab"));
  // A dropped name can be created again, fresh.
  catalog.create(named(args({s("ab")}), kOne));
  EXPECT_TRUE(catalog.get("ab")->parameter_space.empty());
  EXPECT_EQ(task_type_name(PipelineTaskType::NodeRegression), "NodeRegression");
  EXPECT_EQ(task_type_name(PipelineTaskType::LinkPrediction), "LinkPrediction");
}

// Sessions changing one pipeline at once: every change lands, none is lost or torn.
TEST(PipelineCatalog, ConcurrentChangesAllLand) {
  PipelineCatalog catalog;
  catalog.create(named(args({s("p")}), kOne));
  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&catalog, t] {
      for (int n = 0; n < kEach; ++n) {
        catalog.add_model_candidate(named(args({s("p"), map({{"t", i(t)}})}), kTwo), "Gcn");
        catalog.configure_split(
            named(args({s("p"), map({{"k" + std::to_string(t), i(n)}})}), kTwo));
        catalog.list();
      }
    });
  }
  for (std::thread& th : threads) th.join();
  const Pipeline p = *catalog.get("p");
  EXPECT_EQ(p.parameter_space.size(), static_cast<std::size_t>(kThreads * kEach));
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(p.split_config.at("k" + std::to_string(t)).as_int(), kEach - 1);
  }
}

}  // namespace
}  // namespace lumivale::ml_procedures
