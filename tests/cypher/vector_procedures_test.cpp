// The vector and full-text index procedures through whole statements: the index creation, the
// three vector-property writers and the two index queries, with their argument errors, the index
// upkeep of a write, the YIELD binding of the hits, and transactions that undo what a call made.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/graph/vector/vector_index.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"
#include "cypher/operators/call/procedure_call.h"
#include "cypher/procedure/procedure_effects.h"
#include "cypher/session/session.h"
#include "cypher/values/fmt_value.h"

using namespace lumivale;
using namespace lumivale::cypher;

namespace {

using Rows = std::vector<std::string>;

executor::QueryResult execute(core::GraphAccess& graph, const std::string& query,
                              eval::ParameterMap parameters = {}) {
  return session::execute_query(graph, query, parameters);
}

// Each record as the display text of the list of its values.
Rows run(core::GraphAccess& graph, const std::string& query, eval::ParameterMap parameters = {}) {
  Rows rows;
  for (const auto& record : execute(graph, query, std::move(parameters)).records) {
    rows.push_back(values::fmt_value(CypherValue::list(record)));
  }
  return rows;
}

std::string error_of(core::GraphAccess& graph, const std::string& query) {
  try {
    execute(graph, query);
  } catch (const CypherError& e) {
    return e.what();
  }
  return "no error";
}

const core::VectorIndexInfo* vector_index(const std::vector<core::VectorIndexInfo>& indexes,
                                          std::string_view name) {
  for (const core::VectorIndexInfo& i : indexes) {
    if (i.name == name) return &i;
  }
  return nullptr;
}

// Three :Doc nodes with ids 1 to 3 and 3-dimensional vectors under emb in a cosine index "v":
// id 1 points along x, id 2 between x and y, id 3 along y.
void docs(core::GraphAccess& graph) {
  run(graph, "CALL db.index.vector.createNodeIndex('v', 'Doc', 'emb', 3, 'cosine')");
  run(graph, "UNWIND [1, 2, 3] AS i CREATE (:Doc {id: i})");
  run(graph,
      "UNWIND [[1, [1.0, 0.0, 0.0]], [2, [1.0, 1.0, 0.0]], [3, [0.0, 1.0, 0.0]]] AS p "
      "MATCH (d:Doc {id: p[0]}) CALL db.create.setNodeVectorProperty(d, 'emb', p[1])");
}

TEST(VectorProcedures, EveryNameHasItsFamilyAndEffect) {
  using operators::ProcedureFamily;
  using procedure::ProcedureEffect;
  struct Case {
    const char* name;
    ProcedureFamily family;
    ProcedureEffect effect;
  };
  for (const Case& c : {
           Case{"db.index.vector.createNodeIndex", ProcedureFamily::VectorProperty,
                ProcedureEffect::Schema},
           Case{"db.create.setNodeVectorProperty", ProcedureFamily::VectorProperty,
                ProcedureEffect::Write},
           Case{"db.create.setVectorProperty", ProcedureFamily::VectorProperty,
                ProcedureEffect::Write},
           Case{"db.create.setRelationshipVectorProperty", ProcedureFamily::VectorProperty,
                ProcedureEffect::Write},
           Case{"db.index.vector.queryNodes", ProcedureFamily::VectorQuery, ProcedureEffect::Read},
           Case{"db.index.fulltext.queryNodes", ProcedureFamily::FulltextQuery,
                ProcedureEffect::Read},
       }) {
    EXPECT_EQ(operators::procedure_family(c.name), c.family) << c.name;
    EXPECT_EQ(procedure::procedure_effect(c.name), c.effect) << c.name;
  }
}

TEST(VectorProcedures, IndexCreatedOnceWithTheCommandsSettings) {
  core::GraphStore graph;
  run(graph, "CREATE (:Doc {emb: [1.0, 0.0]}), (:Doc {emb: [1.0]})");
  const executor::QueryResult created = execute(
      graph,
      "UNWIND [1, 2, 3] AS x CALL db.index.vector.createNodeIndex('v', 'Doc', 'emb', 2, null) "
      "RETURN x");
  EXPECT_EQ(created.records.size(), 3u);
  EXPECT_EQ(created.statistics.indexes_added, 1u);
  EXPECT_EQ(created.kind, executor::QueryKind::Schema);
  // Existing vectors of the index's length are entered.
  EXPECT_EQ(run(graph, "CALL db.index.vector.queryNodes('v', 5, [1, 0]) YIELD score RETURN score"),
            Rows{"[1.0]"});

  // No input rows: made all the same.
  EXPECT_EQ(run(graph,
                "UNWIND [] AS x CALL db.index.vector.createNodeIndex("
                "'e', 'Doc', 'emb', 2, 'EUCLIDEAN', 'ignored', 7) RETURN x"),
            Rows{});
  run(graph,
      "CREATE VECTOR INDEX c FOR (n:Doc) ON (n.emb) OPTIONS {indexConfig: "
      "{`vector.dimensions`: 2, `vector.similarity_function`: 'euclidean'}}");
  const auto indexes = graph.vector_indexes();
  ASSERT_TRUE(vector_index(indexes, "v") && vector_index(indexes, "e"));
  EXPECT_EQ(vector_index(indexes, "v")->similarity, "cosine");  // null means cosine
  EXPECT_EQ(vector_index(indexes, "e")->similarity, "euclidean");
  EXPECT_EQ(vector_index(indexes, "e")->dimensions, 2u);
  EXPECT_EQ(vector_index(indexes, "e")->label, "Doc");
  EXPECT_EQ(vector_index(indexes, "e")->property, "emb");
  EXPECT_EQ(graph.vector_index_map_get("e")->config(), graph.vector_index_map_get("c")->config());
  EXPECT_EQ(graph.vector_index_map_get("v")->config(), graph.vector_index_map_get("c")->config());

  // Parameters reach the arguments; a second index of one name is the store's own error.
  run(graph, "CALL db.index.vector.createNodeIndex($n, 'Doc', 'emb', $d, 'l2')",
      {{"n", CypherValue::string("p")}, {"d", CypherValue::integer(4)}});
  EXPECT_EQ(vector_index(graph.vector_indexes(), "p")->dimensions, 4u);
  EXPECT_NE(error_of(graph, "CALL db.index.vector.createNodeIndex('p', 'Doc', 'emb', 4, 'l2')"),
            "no error");
}

TEST(VectorProcedures, IndexCreationArgumentErrorsInArgumentOrder) {
  core::GraphStore graph;
  struct Case {
    const char* arguments;
    const char* error;
  };
  const std::string call = "CALL db.index.vector.createNodeIndex";
  for (const Case& c : {
           Case{"()", "semantic error: db.index.vector.createNodeIndex is missing argument 1"},
           Case{"(null, 'L', 'p', 3, 'cosine')",
                "type error: indexName must be a STRING, got NULL"},
           Case{"('i', 1, 2, 0, 5)", "type error: label must be a STRING, got INTEGER"},
           Case{"('i', 'L', ['p'], 0, 5)", "type error: propertyKey must be a STRING, got LIST"},
           Case{"('i', 'L', 'p', 0, 5)",
                "type error: vectorDimension must be a positive INTEGER, got Integer(0)"},
           Case{"('i', 'L', 'p', 3.0, 5)",
                "type error: vectorDimension must be a positive INTEGER, got Float(3.0)"},
           Case{"('i', 'L', 'p', -2, 5)",
                "type error: vectorDimension must be a positive INTEGER, got Integer(-2)"},
           Case{"('i', 'L', 'p', 3, 5)",
                "type error: vectorSimilarityFunction must be a STRING, got INTEGER"},
           Case{"('i', 'L', 'p', 3, '')", "semantic error: unknown vector similarity function ''"},
           Case{"('i', 'L', 'p', 3, 'manhattan')",
                "semantic error: unknown vector similarity function 'manhattan'"},
           Case{"('i', 'L', 'p', 3)",
                "semantic error: db.index.vector.createNodeIndex is missing argument 5"},
       }) {
    EXPECT_EQ(error_of(graph, call + c.arguments), c.error) << c.arguments;
  }
  // A query variable is null where the arguments are evaluated, even with input rows.
  EXPECT_EQ(error_of(graph, "WITH 'i' AS name " + call + "(name, 'L', 'p', 3, 'cosine') RETURN 1"),
            "type error: indexName must be a STRING, got NULL");
  EXPECT_TRUE(graph.vector_indexes().empty());
}

TEST(VectorProcedures, IndexCreationFollowsItsTransaction) {
  core::SharedGraph shared{core::GraphStore()};
  {
    core::WriteTx tx = shared.begin_write();
    run(tx, "CALL db.index.vector.createNodeIndex('v', 'Doc', 'emb', 3, 'cosine')");
    EXPECT_TRUE(tx.has_vector_index("v"));
    tx.rollback();
  }
  EXPECT_FALSE(shared.graph().has_vector_index("v"));
  {
    core::ReadTx reader = shared.begin_read();
    EXPECT_NE(error_of(reader, "CALL db.index.vector.createNodeIndex('v', 'Doc', 'emb', 3, null)")
                  .find("read-only"),
              std::string::npos);
  }
  {
    core::WriteTx tx = shared.begin_write();
    run(tx, "CALL db.index.vector.createNodeIndex('v', 'Doc', 'emb', 3, 'cosine')");
    tx.commit();
  }
  EXPECT_TRUE(shared.graph().has_vector_index("v"));
}

TEST(VectorProcedures, SetVectorStoresNarrowedFloatsAndKeepsIndexesInStep) {
  core::GraphStore graph;
  docs(graph);
  // Each element passes through a 32-bit float; integers become floats.
  const executor::QueryResult set =
      execute(graph,
              "MATCH (d:Doc) WHERE d.id < 3 CALL db.create.setNodeVectorProperty(d, 'other', "
              "[1, 2.5, 0.1]) RETURN d.id");
  EXPECT_EQ(set.records.size(), 2u);
  EXPECT_EQ(set.statistics.properties_set, 2u);
  const auto stored = run(graph, "MATCH (d:Doc {id: 1}) RETURN d.other");
  EXPECT_EQ(stored,
            Rows{"[[1.0, 2.5, " +
                 values::fmt_value(CypherValue::floating(static_cast<double>(0.1f))) + "]]"});
  EXPECT_NE(0.1, static_cast<double>(0.1f));

  // Moving a vector moves the node in the index: id 3 now points along x.
  run(graph, "MATCH (d:Doc {id: 3}) CALL db.create.setNodeVectorProperty(d, 'emb', [2.0, 0, 0])");
  EXPECT_EQ(run(graph,
                "CALL db.index.vector.queryNodes('v', 2, [1.0, 0.0, 0.0]) YIELD node "
                "RETURN node.id ORDER BY node.id"),
            (Rows{"[1]", "[3]"}));
  // A null vector is stored as null and takes the node out of the index.
  run(graph, "MATCH (d:Doc {id: 3}) CALL db.create.setNodeVectorProperty(d, 'emb', null)");
  EXPECT_EQ(run(graph, "MATCH (d:Doc {id: 3}) RETURN d.emb IS NULL"), Rows{"[true]"});
  EXPECT_EQ(run(graph,
                "CALL db.index.vector.queryNodes('v', 3, [1.0, 0.0, 0.0]) YIELD node "
                "RETURN node.id"),
            (Rows{"[1]", "[2]"}));

  // Other indexes of the node see the write too.
  run(graph, "CREATE INDEX di FOR (d:Doc) ON (d.tag)");
  run(graph, "MATCH (d:Doc {id: 1}) CALL db.create.setNodeVectorProperty(d, 'tag', [7])");
  EXPECT_EQ(run(graph, "MATCH (d:Doc {tag: [7.0]}) RETURN d.id"), Rows{"[1]"});
}

TEST(VectorProcedures, SetVectorPropertyBindsTheNodeAndRelationshipsTakeVectorsToo) {
  core::GraphStore graph;
  run(graph, "CREATE (:A {id: 1})-[:R {id: 2}]->(:A {id: 3})");
  EXPECT_EQ(run(graph,
                "MATCH (a:A {id: 1}) CALL db.create.setVectorProperty(a, 'e', [1.0]) "
                "YIELD node AS n RETURN n.id, n.e, a.id"),
            Rows{"[1, [1.0], 1]"});
  // Without YIELD the node column binds the variable of its own name.
  const executor::QueryResult plain =
      execute(graph, "MATCH (a:A {id: 3}) CALL db.create.setVectorProperty(a, 'e', [2])");
  EXPECT_EQ(plain.columns, std::vector<std::string>{"node"});
  EXPECT_EQ(run(graph, "MATCH (a:A {id: 3}) RETURN a.e"), Rows{"[[2.0]]"});
  const executor::QueryResult rel =
      execute(graph,
              "MATCH ()-[r:R]->() CALL db.create.setRelationshipVectorProperty(r, 'e', "
              "[0.5, 1]) RETURN r.id, r.e");
  EXPECT_EQ(values::fmt_value(CypherValue::list(rel.records.at(0))), "[2, [0.5, 1.0]]");
  EXPECT_EQ(rel.statistics.properties_set, 1u);
}

TEST(VectorProcedures, SetVectorArgumentErrors) {
  core::GraphStore graph;
  run(graph, "CREATE (:A {id: 1})-[:R]->(:A {id: 2})");
  struct Case {
    const char* query;
    const char* error;
  };
  for (const Case& c : {
           Case{"MATCH (a:A) CALL db.create.setNodeVectorProperty()",
                "semantic error: db.create.setNodeVectorProperty is missing argument 1"},
           Case{"MATCH (a:A) CALL db.create.setNodeVectorProperty(a)",
                "semantic error: db.create.setNodeVectorProperty is missing argument 2"},
           Case{"MATCH (a:A) CALL db.create.setVectorProperty(a, 'e')",
                "semantic error: db.create.setVectorProperty is missing argument 3"},
           Case{"MATCH (a:A) CALL db.create.setNodeVectorProperty(a, 1, [1.0])",
                "type error: key must be a STRING, got INTEGER"},
           Case{"MATCH (a:A) CALL db.create.setNodeVectorProperty(a, 'e', {x: 1})",
                "type error: vector must be a LIST<FLOAT>, got MAP"},
           Case{"MATCH (a:A) CALL db.create.setNodeVectorProperty(a, 'e', 1.0)",
                "type error: vector must be a LIST<FLOAT>, got FLOAT"},
           Case{"MATCH (a:A) CALL db.create.setNodeVectorProperty(a, 'e', [1.0, 'x'])",
                "type error: vector query element must be numeric, got STRING"},
           Case{"MATCH (a:A) CALL db.create.setNodeVectorProperty(a, 'e', [null])",
                "type error: vector query element must be numeric, got NULL"},
           Case{"MATCH ()-[r:R]->() CALL db.create.setNodeVectorProperty(r, 'e', [1.0])",
                "type error: node argument must be a NODE, got RELATIONSHIP"},
           Case{"MATCH (a:A) CALL db.create.setRelationshipVectorProperty(a, 'e', [1.0])",
                "type error: relationship argument must be a RELATIONSHIP, got NODE"},
           Case{"CALL db.create.setVectorProperty(null, 'e', [1.0])",
                "type error: node argument must be a NODE, got NULL"},
       }) {
    EXPECT_EQ(error_of(graph, c.query), c.error) << c.query;
  }
  // Nothing was written by any of them, and with no input rows nothing is even looked at.
  EXPECT_EQ(run(graph, "MATCH (a:A) RETURN a.e"), (Rows{"[null]", "[null]"}));
  EXPECT_EQ(run(graph, "UNWIND [] AS x CALL db.create.setNodeVectorProperty() RETURN x"), Rows{});

  // An error at a later row ends the call; the writes of earlier rows stay in the view.
  EXPECT_EQ(error_of(graph,
                     "MATCH (a:A) WITH a ORDER BY a.id CALL db.create.setNodeVectorProperty("
                     "a, 'e', CASE a.id WHEN 1 THEN [1.0] ELSE 'x' END) RETURN a"),
            "type error: vector must be a LIST<FLOAT>, got STRING");
  EXPECT_EQ(run(graph, "MATCH (a:A) RETURN a.e ORDER BY a.id"), (Rows{"[[1.0]]", "[null]"}));
}

TEST(VectorProcedures, SetVectorRespectsViewsAndConstraints) {
  core::SharedGraph shared{core::GraphStore()};
  {
    core::WriteTx tx = shared.begin_write();
    run(tx, "CREATE (:A {id: 1})");
    run(tx, "CREATE CONSTRAINT t FOR (n:A) REQUIRE n.s IS :: STRING");
    tx.commit();
  }
  {
    core::ReadTx reader = shared.begin_read();
    EXPECT_NE(error_of(reader, "MATCH (a:A) CALL db.create.setNodeVectorProperty(a, 'e', [1.0])")
                  .find("read-only"),
              std::string::npos);
  }
  {
    core::WriteTx tx = shared.begin_write();
    EXPECT_NE(error_of(tx, "MATCH (a:A) CALL db.create.setNodeVectorProperty(a, 's', [1.0])")
                  .find("constraint"),
              std::string::npos);
    run(tx, "MATCH (a:A) CALL db.create.setNodeVectorProperty(a, 'e', [1.0])");
    tx.rollback();
  }
  core::ReadTx reader = shared.begin_read();
  EXPECT_EQ(run(reader, "MATCH (a:A) RETURN a.e, a.s"), Rows{"[null, null]"});
}

TEST(VectorProcedures, VectorQueryHitsBestFirstInputMajor) {
  core::GraphStore graph;
  docs(graph);
  struct Case {
    const char* query;
    Rows rows;
  };
  for (const Case& c : {
           Case{"CALL db.index.vector.queryNodes('v', 2, [1.0, 0.0, 0.0]) YIELD node, score "
                "RETURN node.id, round(score, 4)",
                {"[1, 1.0]", "[2, 0.8536]"}},
           // k beyond the index's size gives what there is.
           Case{"CALL db.index.vector.queryNodes('v', 50, [0, 1, 0]) YIELD node RETURN node.id",
                {"[3]", "[2]", "[1]"}},
           Case{"UNWIND [[1, 0, 0], [0, 1, 0]] AS q CALL db.index.vector.queryNodes('v', 2, q) "
                "YIELD node RETURN q[0], node.id",
                {"[1, 1]", "[1, 2]", "[0, 3]", "[0, 2]"}},
           // Renamed columns; every other slot of the input row is kept.
           Case{"WITH 7 AS keep CALL db.index.vector.queryNodes('v', 1, [0, 1, 0]) "
                "YIELD node AS n, score AS s RETURN keep, n.id, s",
                {"[7, 3, 1.0]"}},
           // Only the named column is bound: the earlier node stays as it was.
           Case{"MATCH (node:Doc {id: 1}) CALL db.index.vector.queryNodes('v', 3, [0, 1, 0]) "
                "YIELD score RETURN node.id, round(score, 2)",
                {"[1, 1.0]", "[1, 0.85]", "[1, 0.5]"}},
           // The last pair naming a column binds it; the earlier one is left unbound.
           Case{"CALL db.index.vector.queryNodes('v', 1, [0, 1, 0]) YIELD node AS a, node AS b "
                "RETURN a IS NULL, b.id",
                {"[true, 3]"}},
           // A name is looked up only when a row reaches the search.
           Case{"UNWIND [] AS x CALL db.index.vector.queryNodes('nope', 1, 'q') YIELD node "
                "RETURN node",
                {}},
       }) {
    EXPECT_EQ(run(graph, c.query), c.rows) << c.query;
  }
  const executor::QueryResult plain =
      execute(graph, "CALL db.index.vector.queryNodes('v', 1, [0, 1, 0])");
  EXPECT_EQ(plain.columns, (std::vector<std::string>{"node", "score"}));
  EXPECT_EQ(plain.records.size(), 1u);

  // An index without entries answers nothing, without error.
  run(graph, "CALL db.index.vector.createNodeIndex('empty', 'None', 'emb', 3, 'cosine')");
  EXPECT_EQ(run(graph,
                "CALL db.index.vector.queryNodes('empty', 1, [0, 1, 0]) YIELD node "
                "RETURN node"),
            Rows{});
}

TEST(VectorProcedures, QueryArgumentErrors) {
  core::GraphStore graph;
  docs(graph);
  run(graph, "CREATE FULLTEXT INDEX f FOR (n:Doc) ON EACH [n.text]");
  struct Case {
    const char* query;
    const char* error;
  };
  for (const Case& c : {
           // The count is checked even over no input rows.
           Case{"UNWIND [] AS x CALL db.index.vector.queryNodes() YIELD node RETURN node",
                "semantic error: db.index.vector.queryNodes expects 3 arguments (indexName, "
                "numberOfNearestNeighbours, query), got 0"},
           Case{"CALL db.index.vector.queryNodes('v', 1, [1, 0, 0], 4)",
                "semantic error: db.index.vector.queryNodes expects 3 arguments (indexName, "
                "numberOfNearestNeighbours, query), got 4"},
           Case{"CALL db.index.vector.queryNodes(null, 1, [1, 0, 0])",
                "type error: indexName must be a string, got NULL"},
           Case{"CALL db.index.vector.queryNodes('v', 0, [1, 0, 0])",
                "type error: numberOfNearestNeighbours must be a positive integer, got Integer(0)"},
           Case{
               "CALL db.index.vector.queryNodes('v', -1, [1, 0, 0])",
               "type error: numberOfNearestNeighbours must be a positive integer, got Integer(-1)"},
           Case{"CALL db.index.vector.queryNodes('v', 5.0, [1, 0, 0])",
                "type error: numberOfNearestNeighbours must be a positive integer, got Float(5.0)"},
           Case{"CALL db.index.vector.queryNodes('v', 1, 'text')",
                "type error: query must be a LIST<FLOAT>, got STRING"},
           Case{"CALL db.index.vector.queryNodes('v', 1, [1, null, 0])",
                "type error: vector query element must be numeric, got NULL"},
           Case{"CALL db.index.vector.queryNodes('x', 1, [1, 0, 0])",
                "semantic error: there is no such vector schema index: x"},
           Case{"CALL db.index.vector.queryNodes('v', 1, [1, 0])",
                "semantic error: Vector index v has a configured dimensionality of 3, but the "
                "provided vector has a dimension 2"},
           // The first faulty argument of a row decides.
           Case{"CALL db.index.vector.queryNodes(1, 0, 'q')",
                "type error: indexName must be a string, got INTEGER"},
           Case{"UNWIND [] AS x CALL db.index.fulltext.queryNodes('f') YIELD node RETURN node",
                "semantic error: db.index.fulltext.queryNodes expects 2 or 3 arguments "
                "(indexName, query [, limit]), got 1"},
           Case{"CALL db.index.fulltext.queryNodes(['f'], 'a')",
                "type error: indexName must be a string, got LIST"},
           Case{"CALL db.index.fulltext.queryNodes('f', 3)",
                "type error: query must be a string, got INTEGER"},
           Case{"CALL db.index.fulltext.queryNodes('f', 'a', -1)",
                "type error: limit must be a positive integer, got Integer(-1)"},
           Case{"CALL db.index.fulltext.queryNodes('f', 'a', null)",
                "type error: limit must be a positive integer, got Null"},
           Case{"CALL db.index.fulltext.queryNodes('x', 'a')",
                "semantic error: there is no such fulltext schema index: x"},
           // A vector index is not a full-text index.
           Case{"CALL db.index.fulltext.queryNodes('v', 'a')",
                "semantic error: there is no such fulltext schema index: v"},
       }) {
    EXPECT_EQ(error_of(graph, c.query), c.error) << c.query;
  }
}

TEST(VectorProcedures, FulltextQueryLimitsAndBinding) {
  core::GraphStore graph;
  run(graph, "CREATE FULLTEXT INDEX f FOR (n:Doc) ON EACH [n.text]");
  run(graph, "UNWIND range(1, 120) AS i CREATE (:Doc {id: i, text: 'apple ' + i})");
  run(graph, "CREATE (:Doc {id: 0, text: 'apple apple pie'})");
  EXPECT_EQ(run(graph,
                "CALL db.index.fulltext.queryNodes('f', 'apple') YIELD node "
                "RETURN count(node)"),
            Rows{"[100]"});
  EXPECT_EQ(run(graph,
                "CALL db.index.fulltext.queryNodes('f', 'apple', 5) YIELD node "
                "RETURN count(node)"),
            Rows{"[5]"});
  EXPECT_EQ(run(graph,
                "UNWIND ['pie', 'pear'] AS q CALL db.index.fulltext.queryNodes('f', q) "
                "YIELD node AS n, score RETURN q, n.id, score > 0"),
            Rows{"[\"pie\", 0, true]"});
  // The best match first; scores as the index reports them.
  const Rows best = run(graph,
                        "CALL db.index.fulltext.queryNodes('f', 'apple pie', 2) "
                        "YIELD node, score RETURN node.id");
  ASSERT_EQ(best.size(), 2u);
  EXPECT_EQ(best[0], "[0]");
}

}  // namespace
