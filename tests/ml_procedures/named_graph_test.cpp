// Training and prediction read the catalog graph their graphName names, through the CALL
// operator and the process's own tables: its nodes, its relationships and the node properties it
// holds, never the rest of the database; a name the catalog does not hold is refused with the
// catalog's own text before anything runs.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "cypher/cypher_error.h"
#include "cypher/session/session.h"
#include "cypher/values/fmt_value.h"
#include "libraries/register_libraries.h"
#include "ml_procedures/job_runner.h"

namespace lumivale::ml_procedures {

using cypher::CypherError;
using cypher::CypherValue;

namespace {

constexpr std::string_view kNc = "lumivale.ml.pipeline.nodeClassification.";

std::string nc(std::string_view tail) { return std::string(kNc) + std::string(tail); }

// 300 :A nodes of classes 0..2 in a ring, beside 50 :B nodes of classes 3..5 linked to the ring;
// every node holds the features f and h. The projection "named-g" holds the :A nodes, their
// relationships and the properties f and class, not h.
constexpr const char* kGraph =
    "UNWIND range(0, 299) AS i CREATE (:A {i: i, f: toFloat(i % 3), h: 1.0, class: i % 3})";
constexpr const char* kRing = "MATCH (x:A), (y:A) WHERE y.i = (x.i + 1) % 300 CREATE (x)-[:R]->(y)";
constexpr const char* kOutside =
    "UNWIND range(0, 49) AS i MATCH (a:A {i: i}) "
    "CREATE (a)-[:R]->(:B {f: toFloat(3 + i % 3), h: 1.0, class: 3 + i % 3})";
constexpr const char* kProject =
    "CALL gds.graph.project('named-g', 'A', 'R', {nodeProperties: ['f', 'class']}) "
    "YIELD nodeCount RETURN nodeCount";

class MlNamedGraph : public ::testing::Test {
 protected:
  void SetUp() override {
    libraries::register_libraries();
    for (const char* statement : {kGraph, kRing, kOutside}) ASSERT_EQ(run(statement).error, "");
    const Answer projected = run(kProject);
    ASSERT_EQ(projected.error, "");
    ASSERT_EQ(projected.rows, (std::vector<std::vector<std::string>>{{"300"}}));
    for (const char* statement :
         {"CALL lumivale.ml.pipeline.nodeClassification.create('named-p')",
          "CALL lumivale.ml.pipeline.nodeClassification.selectFeatures('named-p', ['f'])",
          "CALL lumivale.ml.pipeline.nodeClassification.addGcn('named-p', {hidden: 8})",
          "CALL lumivale.ml.pipeline.nodeClassification.create('named-h')",
          "CALL lumivale.ml.pipeline.nodeClassification.selectFeatures('named-h', ['f', 'h'])",
          "CALL lumivale.ml.pipeline.nodeClassification.addGcn('named-h', {hidden: 8})"}) {
      ASSERT_EQ(run(statement).error, "") << statement;
    }
  }
  void TearDown() override {
    training_job_runner().wait_idle();
    run("CALL lumivale.ml.pipeline.drop('named-p')");
    run("CALL lumivale.ml.pipeline.drop('named-h')");
    run("CALL lumivale.ml.model.drop('named-m')");
    run("CALL gds.graph.drop('named-g', false)");
  }

  struct Answer {
    std::vector<std::vector<std::string>> rows;  // each cell as fmt_value writes it
    std::string error;                           // "" without one
  };
  Answer run(std::string_view text) {
    Answer answer;
    try {
      const cypher::session::QueryResult result = cypher::session::execute_query(graph, text, {});
      for (const auto& record : result.records) {
        std::vector<std::string> row;
        for (const CypherValue& value : record) row.push_back(cypher::values::fmt_value(value));
        answer.rows.push_back(std::move(row));
      }
    } catch (const CypherError& e) {
      answer.error = e.what();
    }
    return answer;
  }

  // Trains "named-m" with `pipeline` on `graph_name` and waits for the job: its status and
  // the modelInfo figures asked for, or the call's error.
  Answer train(std::string_view graph_name, std::string_view pipeline = "named-p") {
    const Answer started = run("CALL " + nc("train") + "('" + std::string(graph_name) +
                               "', {pipeline: '" + std::string(pipeline) +
                               "', targetProperty: 'class', modelName: 'named-m'}) YIELD jobId "
                               "RETURN jobId");
    if (!started.error.empty()) return started;
    training_job_runner().wait_idle();
    return run("CALL " + nc("trainStatus") + "(" + started.rows.at(0).at(0) +
               ") YIELD status, error, modelInfo RETURN status, error, modelInfo.nodeCount, "
               "modelInfo.labelledNodes, modelInfo.numClasses");
  }

  // The ids of the :A nodes, ascending, as text.
  std::set<std::string> a_ids() {
    std::set<std::string> ids;
    for (const auto& row : run("MATCH (a:A) RETURN id(a)").rows) ids.insert(row.at(0));
    return ids;
  }

  core::GraphStore graph;
};

const std::string kMissing =
    "semantic error: Graph with name `nope` does not exist on database `lumivale`.";

// Each procedure taking a graph name, on the projection and on a name the catalog lacks.
TEST_F(MlNamedGraph, EveryProcedureReadsTheGraphItNames) {
  const Answer trained = train("named-g");
  ASSERT_EQ(trained.error, "");
  // 300 nodes of three classes: the :B nodes and their classes 3..5 stay outside.
  EXPECT_EQ(trained.rows,
            (std::vector<std::vector<std::string>>{{"\"completed\"", "\"\"", "300", "300", "3"}}));

  struct Case {
    std::string call;   // the CALL, "%" standing for the graph name
    std::string yield;  // its YIELD and RETURN
  };
  const std::vector<Case> cases = {
      {nc("train") + "(%, {pipeline: 'named-p', targetProperty: 'class', modelName: 'named-x'})",
       " YIELD jobId RETURN jobId"},
      {nc("predict.stream") + "(%, {modelName: 'named-m'})", " YIELD nodeId RETURN nodeId"},
      {nc("predict.write") + "(%, {modelName: 'named-m', writeProperty: 'pred'})",
       " YIELD nodesWritten RETURN nodesWritten"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    std::string unknown = c.call;
    unknown.replace(unknown.find('%'), 1, "'nope'");
    EXPECT_EQ(run("CALL " + unknown + c.yield).error, kMissing);
  }
  training_job_runner().wait_idle();
  EXPECT_EQ(run("CALL lumivale.ml.model.list() YIELD modelName WHERE modelName = 'named-x' "
                "RETURN modelName")
                .rows.size(),
            0u);
  EXPECT_EQ(run("MATCH (n) WHERE n.pred IS NOT NULL RETURN count(n)").rows.at(0).at(0), "0");

  // Prediction on the projection: one row per projected node, written to those nodes only.
  const Answer stream = run("CALL " + nc("predict.stream") +
                            "('named-g', {modelName: 'named-m'}) YIELD nodeId "
                            "RETURN nodeId");
  ASSERT_EQ(stream.error, "");
  std::set<std::string> streamed;
  for (const auto& row : stream.rows) streamed.insert(row.at(0));
  EXPECT_EQ(stream.rows.size(), 300u);
  EXPECT_EQ(streamed, a_ids());
  const Answer write = run("CALL " + nc("predict.write") +
                           "('named-g', {modelName: 'named-m', writeProperty: 'pred'}) YIELD "
                           "nodesWritten, nodesSkipped RETURN nodesWritten, nodesSkipped");
  ASSERT_EQ(write.error, "");
  EXPECT_EQ(write.rows, (std::vector<std::vector<std::string>>{{"300", "0"}}));
  EXPECT_EQ(run("MATCH (n:A) WHERE n.pred IS NOT NULL RETURN count(n)").rows.at(0).at(0), "300");
  EXPECT_EQ(run("MATCH (n:B) WHERE n.pred IS NOT NULL RETURN count(n)").rows.at(0).at(0), "0");
}

// Features come from the projection's properties: h, which every live node holds but the
// projection does not, is refused; a property mutated into the projection is one.
TEST_F(MlNamedGraph, FeaturesAreThePropertiesTheProjectionHolds) {
  EXPECT_EQ(train("named-g", "named-h").error,
            "runtime error: ML procedure `" + nc("train") +
                "` failed: featureProperties names 'h', which no node of the projection holds");
  ASSERT_EQ(run("CALL gds.degree.mutate('named-g', {mutateProperty: 'h'})").error, "");
  const Answer trained = train("named-g", "named-h");
  ASSERT_EQ(trained.error, "");
  EXPECT_EQ(trained.rows,
            (std::vector<std::vector<std::string>>{{"\"completed\"", "\"\"", "300", "300", "3"}}));
}

}  // namespace
}  // namespace lumivale::ml_procedures
