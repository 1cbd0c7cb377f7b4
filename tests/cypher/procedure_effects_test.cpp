// Rights come from what a plan calls: the effect table marks procedures that write or change the
// schema, and the plan's writing flag and the statement's kind follow it, whatever the text says.
#include "cypher/procedure/procedure_effects.h"

#include <gtest/gtest.h>

#include "core/graph/graph_store.h"
#include "cypher/operators/build_operator.h"
#include "cypher/session/session.h"

using namespace lumivale;
using namespace lumivale::cypher;
using procedure::ProcedureEffect;

namespace {

TEST(ProcedureEffects, TableByName) {
  struct Case {
    const char* name;
    ProcedureEffect effect;
  };
  for (const Case& c : {
           Case{"db.labels", ProcedureEffect::Read},
           Case{"dbms.killConnections", ProcedureEffect::Read},
           Case{"db.clearQueryCaches", ProcedureEffect::Read},
           Case{"db.index.vector.createNodeIndex", ProcedureEffect::Schema},
           Case{"db.create.setNodeVectorProperty", ProcedureEffect::Write},
           Case{"db.create.setVectorProperty", ProcedureEffect::Write},
           Case{"db.create.setRelationshipVectorProperty", ProcedureEffect::Write},
           Case{"gds.graph.nodeProperties.write", ProcedureEffect::Write},
           Case{"gds.pageRank.write", ProcedureEffect::Write},
           Case{"lumivale.louvain.write", ProcedureEffect::Write},
           Case{"gds.graph.project", ProcedureEffect::Catalog},
           Case{"gds.graph.project.cypher", ProcedureEffect::Catalog},
           Case{"gds.graph.drop", ProcedureEffect::Catalog},
           Case{"gds.graph.nodeProperties.drop", ProcedureEffect::Catalog},
           Case{"gds.pageRank.mutate", ProcedureEffect::Catalog},
           Case{"gds.pageRank.stream", ProcedureEffect::Read},
           // Exact bytes: another spelling is another (unknown, reading) name.
           Case{"DB.index.vector.createNodeIndex", ProcedureEffect::Read},
           Case{"other.thing.write", ProcedureEffect::Read},
       }) {
    EXPECT_EQ(procedure::procedure_effect(c.name), c.effect) << c.name;
  }
}

TEST(ProcedureEffects, PlansCallingWritersWriteAndSchemaCallsAreSchemaStatements) {
  core::GraphStore graph;
  struct Case {
    const char* query;
    bool writes;
    session::QueryKind kind;
  };
  using K = session::QueryKind;
  for (const Case& c : {
           Case{"CALL db.labels()", false, K::Read},
           Case{"CALL db.labels() YIELD label RETURN label LIMIT 0", false, K::Read},
           Case{"MATCH (n) CALL db.create.setNodeVectorProperty(n, 'e', [1.0])", true, K::Write},
           Case{"MATCH (n) CALL db.create.setNodeVectorProperty(n, 'e', [1.0]) RETURN n LIMIT 0",
                true, K::ReadWrite},
           // The text names no write, the call does.
           Case{"MATCH (n) CALL db.create.setVectorProperty(n, 'e', [1.0]) YIELD node "
                "RETURN node",
                true, K::ReadWrite},
           Case{"CALL db.index.vector.createNodeIndex('i', 'L', 'e', 3, 'cosine')", true,
                K::Schema},
           Case{"CALL gds.graph.drop('g')", false, K::Read},
       }) {
    const session::PreparedQuery prepared = session::prepare_query(graph, c.query, {});
    EXPECT_EQ(operators::plan_has_writes(prepared.plan), c.writes) << c.query;
    EXPECT_EQ(prepared.kind, c.kind) << c.query;
  }
}

}  // namespace
