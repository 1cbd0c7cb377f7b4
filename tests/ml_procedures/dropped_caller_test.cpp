// What a statement keeps for its caller beyond itself (a projected graph, a pipeline) is judged
// against the owner releases since the statement began, not since the keeping procedure started:
// a caller dropped while an earlier part of the statement ran keeps nothing under a name whoever
// is created next would bear. A drop before the statement began (its caller then is a new user of
// the name) and another user's drop change nothing.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "algorithms/catalog/graph_catalog.h"
#include "core/graph/graph_store.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"
#include "cypher/session/owner_releases.h"
#include "cypher/session/session.h"
#include "libraries/register_libraries.h"
#include "ml_procedures/pipeline_catalog.h"

namespace lumivale::ml_procedures {
class DroppedCaller : public ::testing::Test {
 protected:
  void SetUp() override {
    libraries::register_libraries();
    cypher::session::execute_query(graph, "CREATE (:A)-[:KNOWS]->(:A)", {});
  }

  // Runs `statement` as `user` inside a statement of theirs that began before `dropped` (if any)
  // was dropped; answers the error text, or "".
  std::string run_as(const std::string& user, const char* statement,
                     const std::optional<std::string>& dropped) {
    cypher::eval::QueryContext outer;
    outer.session_user = user;
    outer.owner_mark = cypher::session::owner_release_mark();
    std::string error;
    {
      cypher::eval::QueryContextGuard guard(outer);
      if (dropped) cypher::session::note_owner_release(*dropped);
      cypher::session::set_session_user(user);
      try {
        cypher::session::execute_query(graph, statement, {});
      } catch (const cypher::CypherError& e) {
        error = e.what();
      }
      cypher::session::set_session_user(std::nullopt);
    }
    return error;
  }

  core::GraphStore graph;
};

TEST_F(DroppedCaller, KeepsNothingForACallerDroppedAfterItsStatementBegan) {
  const char* const drop_pipeline = "CALL lumivale.ml.pipeline.drop('kept')";
  const char* const drop_graph = "CALL gds.graph.drop('kept', false)";
  struct Keeper {
    const char* name;
    const char* statement;
    const char* refusal;
    const char* drop;
  };
  const Keeper keepers[] = {
      {"pipeline", "CALL lumivale.ml.pipeline.nodeClassification.create('kept')",
       "who started it no longer exists; pipeline 'kept' is not created", drop_pipeline},
      {"native projection", "CALL gds.graph.project('kept', 'A', 'KNOWS')",
       "who started the projection no longer exists", drop_graph},
      {"cypher projection",
       "CALL gds.graph.project.cypher('kept', 'MATCH (n:A) RETURN id(n) AS id', "
       "'MATCH (a:A)-[:KNOWS]->(b:A) RETURN id(a) AS source, id(b) AS target')",
       "who started the projection no longer exists", drop_graph},
      {"projection after an earlier part of the statement",
       "UNWIND range(1, 3) AS i WITH count(i) AS n CALL gds.graph.project('kept', 'A', 'KNOWS') "
       "YIELD graphName RETURN graphName",
       "who started the projection no longer exists", drop_graph},
  };
  struct Case {
    const char* name;
    bool drop_before;        // the caller's name was dropped (and taken again) before it began
    bool drop_caller_after;  // the caller was dropped after its statement began
    bool drop_other_after;   // somebody else was
  };
  const Case cases[] = {
      {"nobody dropped", false, false, false},
      {"the name dropped before the statement began", true, false, false},
      {"the caller dropped after the statement began", false, true, false},
      {"another user dropped meanwhile", false, false, true},
  };
  int round = 0;
  for (const Keeper& k : keepers) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(k.name) + ", " + c.name);
      // A user name of its own for each round: releases are counted for the whole process.
      const std::string user = "dc" + std::to_string(++round);
      if (c.drop_before) cypher::session::note_owner_release(user);
      std::optional<std::string> dropped;
      if (c.drop_caller_after) dropped = user;
      if (c.drop_other_after) dropped = user + "-other";
      const std::string error = run_as(user, k.statement, dropped);
      const bool kept_pipeline = pipeline_catalog().contains("kept");
      const bool kept_graph =
          algorithms::graph_catalog().get(algorithms::catalog_database(""), "kept").has_value();
      if (c.drop_caller_after) {
        EXPECT_NE(error.find(k.refusal), std::string::npos) << error;
        EXPECT_FALSE(kept_pipeline || kept_graph);
      } else {
        EXPECT_EQ(error, "");
        EXPECT_TRUE(kept_pipeline || kept_graph);
        if (kept_pipeline) {
          EXPECT_EQ(pipeline_catalog().get("kept")->owner.user, std::optional<std::string>(user));
        }
        if (kept_graph) {
          EXPECT_EQ(
              algorithms::graph_catalog().get(algorithms::catalog_database(""), "kept")->owner.user,
              std::optional<std::string>(user));
        }
      }
      if (kept_pipeline || kept_graph) cypher::session::execute_query(graph, k.drop, {});
    }
  }
}

}  // namespace lumivale::ml_procedures
