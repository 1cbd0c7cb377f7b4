// The gds.graph.* procedures through statements: arguments in order and only as far as needed,
// projections of every argument form, two input rows, YIELD renames and layout overwrites, the
// catalog of each database; then the node-property procedures over columns placed directly.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "algorithms/catalog/graph_catalog.h"
#include "core/graph/graph_store.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "cypher/cypher_error.h"
#include "cypher/session/admin_check.h"
#include "cypher/session/owner_releases.h"
#include "tests/cypher/statement_run_util.h"

namespace lumivale::algorithms {

using cypher::CypherError;
using cypher::CypherValue;
using cypher::debug_value_text;

namespace {

// Records as run_statement prints them, under the given database; the statement's counters too.
std::string run_in(const core::GraphAccess& graph, std::string_view database, std::string_view text,
                   cypher::eval::QueryStatistics* statistics = nullptr) {
  cypher::eval::QueryContext context;
  context.database = std::string(database);
  cypher::eval::QueryContextGuard guard(context);
  try {
    cypher::executor::CompiledQuery compiled = cypher::executor::compile_query(text, graph);
    cypher::executor::QueryResult result = cypher::executor::run_plan(compiled.plan, graph);
    if (statistics) *statistics = result.statistics;
    std::string out;
    for (const auto& record : result.records) {
      out += "(";
      for (const auto& v : record) out += debug_value_text(v) + ";";
      out += ")";
    }
    return out;
  } catch (const CypherError& e) {
    return std::string("error: ") + e.what();
  }
}

struct GdsCatalogProcedures : ::testing::Test {
  core::GraphStore graph;
  std::string db =
      "catalog-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override {
    cypher::testing::run_statement(
        graph,
        "CREATE (a:A {i: 0}), (b:A:B {i: 1}), (c:B {i: 2}), (d:C) "
        "CREATE (a)-[:KNOWS {w: 2}]->(b), (b)-[:KNOWS]->(c), (c)-[:R]->(a), "
        "(a)-[:R]->(d)");
  }
  void TearDown() override { graph_catalog().drop_database(db); }
  std::string run(std::string_view text) { return run_in(graph, db, text); }
  std::optional<CatalogGraph> get(std::string_view name) { return graph_catalog().get(db, name); }

  // Runs `statement` as root, who administers at the first rights check; at the second the
  // rights are `admin_at_end`, and with `dropped_meanwhile` root was dropped just before. The
  // error's text, or empty; `checks` counts the rights checks made.
  std::string run_as_root_while_rights_change(std::string_view statement, bool admin_at_end,
                                              bool dropped_meanwhile, int& checks) {
    checks = 0;
    cypher::session::replace_admin_check_for_testing(
        [&checks, admin_at_end, dropped_meanwhile](const cypher::session::Principal& caller) {
          EXPECT_EQ(caller.user, std::optional<std::string>("root"));
          if (++checks == 1) return true;
          if (dropped_meanwhile && checks == 2) cypher::session::note_owner_release("root");
          return admin_at_end;
        });
    cypher::eval::QueryContext context;
    context.database = db;
    context.session_user = "root";
    std::string answer;
    {
      cypher::eval::QueryContextGuard guard(context);
      try {
        cypher::executor::CompiledQuery compiled =
            cypher::executor::compile_query(statement, graph);
        cypher::executor::run_plan(compiled.plan, graph);
      } catch (const CypherError& e) {
        answer = std::string("error: ") + e.what();
      }
    }
    cypher::session::replace_admin_check_for_testing({});
    return answer;
  }
};

TEST_F(GdsCatalogProcedures, ProjectionsAndTheirErrors) {
  struct Case {
    const char* call;
    const char* want;  // the RETURN of nodeCount, relationshipCount, or the error
  };
  const Case cases[] = {
      {"'g', '*', '*'", "(4;4;)"},
      {"'g', 'A', 'KNOWS'", "(2;2;)"},  // counts on the live graph: b->c leaves the nodes
      {"'g', ['A', 'A'], 'R'", "(2;2;)"},
      {"'g', ['A', 'B'], ['KNOWS', 'KNOWS']", "(3;4;)"},
      {"'g', {A: {}, C: 1}, {X: 'KNOWS'}", "(3;0;)"},
      {"'g', [], {}", "(4;4;)"},
      {"'g', 'Nope', 'Nope'", "(0;0;)"},
      {"'g', 42, '*'",
       "error: type error: gds.graph.project: unsupported node projection (INTEGER)"},
      {"'g', ['A', 1], '*'",
       "error: type error: gds.graph.project: node projection list expects strings, got INTEGER"},
      {"'g', [null], 42",
       "error: type error: gds.graph.project: node projection list expects strings, got NULL"},
      {"'g', '*', 4.5",
       "error: type error: gds.graph.project: unsupported relationship projection (FLOAT)"},
      {"'g', '*', ['R', 2]",
       "error: type error: gds.graph.project: relationship projection list expects strings, got "
       "INTEGER"},
      {"'g'", "error: semantic error: gds.graph.project is missing argument 2"},
      {"'g', '*'", "error: semantic error: gds.graph.project is missing argument 3"},
      // Arguments are evaluated in order before any is examined, and a name that is no String
      // leaves the rest unevaluated.
      {"'g', 42, 1 / 0", "error: runtime error: / by zero"},
      {"1, 1 / 0, 3", ""},
  };
  for (const Case& c : cases) {
    const std::string got = run(std::string("CALL gds.graph.project(") + c.call +
                                ") YIELD nodeCount, relationshipCount "
                                "RETURN nodeCount, relationshipCount");
    if (std::string_view(c.want).starts_with("error: runtime error: /")) {
      EXPECT_TRUE(got.starts_with("error:")) << c.call << ": " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.call;
    }
  }
  // A failed projection inserts nothing.
  graph_catalog().drop_database(db);
  run("CALL gds.graph.project('bad', ['A', 1], '*')");
  EXPECT_FALSE(get("bad").has_value());
}

TEST_F(GdsCatalogProcedures, WhatAnEntryRecords) {
  run("CALL gds.graph.project('m', 'A', {X: {type: 'KNOWS', properties: {w: {}, a: {}}}, "
      "Y: {properties: ['w', 'z'], orientation: 'REVERSE'}})");
  const auto m = get("m");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->relationship_types, (std::vector<std::string>{"KNOWS", "Y"}));
  EXPECT_EQ(m->weight_property, "w");  // the last entry with a candidate wins
  run("CALL gds.graph.project('c', 'A', 'KNOWS', {relationshipProperties: [1, 'w']})");
  EXPECT_EQ(get("c")->weight_property, "w");
  EXPECT_FALSE(get("c")->graph->is_unweighted());
  run("CALL gds.graph.project('n', 'A', {K: {type: 'KNOWS', properties: 'w'}}, "
      "{relationshipProperties: 'other'})");
  EXPECT_EQ(get("n")->weight_property, "w");
  run("CALL gds.graph.project('o', 'A', 'KNOWS', 'not a map')");
  EXPECT_FALSE(get("o")->weight_property.has_value());

  EXPECT_EQ(run("CALL gds.graph.project('g', '*', 'KNOWS') YIELD graphName, nodeProjection, "
                "relationshipProjection, projectMillis, database, configuration, memoryUsage, "
                "sizeInBytes, creationTime, modificationTime RETURN graphName, nodeProjection, "
                "relationshipProjection, projectMillis, database, configuration, memoryUsage, "
                "sizeInBytes, creationTime, modificationTime"),
            "('g';'*';'KNOWS';0;'" + db + "';{};'184 Bytes';184;0;0;)");
}

TEST_F(GdsCatalogProcedures, ListExistsDrop) {
  run("CALL gds.graph.project('b', '*', '*')");
  run("CALL gds.graph.project('a', 'A', '*')");
  run("CALL gds.graph.project('B', 'B', '*')");
  struct Case {
    const char* statement;
    const char* want;
  };
  const Case cases[] = {
      {"CALL gds.graph.list() YIELD graphName RETURN graphName", "('B';)('a';)('b';)"},
      {"CALL gds.graph.list('a') YIELD graphName, nodeCount RETURN graphName, nodeCount",
       "('a';2;)"},
      {"CALL gds.graph.list(null) YIELD graphName RETURN count(*)", "(3;)"},
      {"CALL gds.graph.list(1) YIELD graphName RETURN count(*)", "(3;)"},
      {"CALL gds.graph.list(1 / 0) YIELD graphName RETURN count(*)", "error"},
      {"CALL gds.graph.exists('nope') YIELD graphName, exists RETURN graphName, exists",
       "('nope';false;)"},
      {"UNWIND ['a', 'x', 'b'] AS n CALL gds.graph.exists(n) YIELD exists RETURN n, exists",
       "('a';true;)('x';false;)('b';true;)"},
      {"CALL gds.graph.exists(7) YIELD exists RETURN exists", ""},
      {"CALL gds.graph.exists() YIELD exists RETURN exists",
       "error: semantic error: gds.graph.exists is missing argument 1"},
      // A rename binds the column to its variable; a column left out of YIELD never replaces a
      // variable of its name in the row.
      {"CALL gds.graph.exists('a') YIELD graphName AS g RETURN g", "('a';)"},
      {"WITH 5 AS exists CALL gds.graph.exists('a') YIELD graphName RETURN graphName, exists",
       "('a';5;)"},
      {"CALL gds.graph.drop('nope', false) YIELD graphName RETURN graphName", ""},
      {"CALL gds.graph.drop('nope', 'x') YIELD graphName RETURN graphName",
       "error: semantic error: Graph with name `nope` does not exist on database `DB`."},
      {"CALL gds.graph.drop('nope') YIELD graphName RETURN graphName",
       "error: semantic error: Graph with name `nope` does not exist on database `DB`."},
      {"CALL gds.graph.drop('a') YIELD graphName, nodeCount RETURN graphName, nodeCount",
       "('a';2;)"},
      {"CALL gds.graph.exists('a') YIELD exists RETURN exists", "(false;)"},
      {"CALL gds.graph.nope() YIELD x RETURN x", "error"},
      // Another letter case is no catalog procedure: it goes on to the algorithm procedures.
      {"CALL gds.Graph.list()",
       "error: semantic error: Unknown procedure: gds.Graph.list (not a supported gds.* "
       "procedure)"},
  };
  for (const Case& c : cases) {
    std::string want = c.want;
    if (const auto at = want.find("`DB`"); at != std::string::npos) want.replace(at + 1, 2, db);
    const std::string got = run(c.statement);
    if (want == "error") {
      EXPECT_TRUE(got.starts_with("error:")) << c.statement << ": " << got;
    } else {
      EXPECT_EQ(got, want) << c.statement;
    }
  }
}

TEST_F(GdsCatalogProcedures, EachDatabaseHasItsOwnCatalog) {
  const std::string other = db + "-other";
  run("CALL gds.graph.project('g', '*', '*')");
  EXPECT_EQ(run_in(graph, other, "CALL gds.graph.list() YIELD graphName RETURN graphName"), "");
  EXPECT_EQ(run_in(graph, other, "CALL gds.graph.exists('g') YIELD exists RETURN exists"),
            "(false;)");
  run_in(graph, other, "CALL gds.graph.project('h', 'A', '*')");
  EXPECT_EQ(run("CALL gds.graph.list() YIELD graphName, database RETURN graphName, database"),
            "('g';'" + db + "';)");
  EXPECT_EQ(
      run_in(graph, "", "CALL gds.graph.project('z', 'A', '*') YIELD database RETURN database"),
      "('lumivale';)");
  graph_catalog().drop_database(other);
  graph_catalog().drop_database("lumivale");
}

TEST_F(GdsCatalogProcedures, AnErrorKeepsEarlierCatalogChanges) {
  EXPECT_TRUE(run("UNWIND [['a', '*'], ['b', 42]] AS p CALL gds.graph.project(p[0], p[1], '*') "
                  "YIELD graphName RETURN graphName")
                  .starts_with("error: type error"));
  EXPECT_TRUE(get("a").has_value());
  EXPECT_FALSE(get("b").has_value());
}

TEST_F(GdsCatalogProcedures, CypherProjections) {
  struct Case {
    const char* call;
    const char* want;
  };
  const Case cases[] = {
      {"'c', 'UNWIND [0, 1] AS i RETURN i AS id', 'RETURN 0 AS source, 1 AS target, 2.5 AS weight'",
       "('c';2;1;0;)"},
      {"'c', 'MATCH (n:A) RETURN id(n) AS id', 'MATCH (a:A)-->(b:A) RETURN a AS source, b AS "
       "target', 'ignored'",
       "('c';2;1;0;)"},
      {"'c', 'UNWIND [0, 1] AS i RETURN i AS id', 'RETURN 1 AS source, 9 AS target'",
       "error: semantic error: relationship (1)->(9) references a node outside the node query"},
      {"'c', 'MATCH (n) RETURN n AS node', 'RETURN 1 AS source'",
       "error: semantic error: nodeQuery must return an `id` column"},
      {"'c', 'RETURN 1 AS id', 'RETURN 1 AS source'",
       "error: semantic error: relationshipQuery must return `source` and `target` columns"},
      {"'c', 5, 'x'", "error: type error: nodeQuery must be a STRING"},
      {"'c', 'RETURN 1 AS id', null", "error: type error: relationshipQuery must be a STRING"},
      {"'c', 'RETURN 1 AS id'",
       "error: semantic error: gds.graph.project.cypher is missing argument 3"},
      {"null, 1 / 0, 1 / 0", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(std::string("CALL gds.graph.project.cypher(") + c.call +
                  ") YIELD graphName, nodeCount, relationshipCount, projectMillis "
                  "RETURN graphName, nodeCount, relationshipCount, projectMillis"),
              c.want)
        << c.call;
  }
  const auto c = get("c");
  ASSERT_TRUE(c.has_value());
  EXPECT_TRUE(c->node_labels.empty());
  EXPECT_EQ(debug_value_text(c->node_projection),
            debug_value_text(CypherValue::string("MATCH (n:A) RETURN id(n) AS id")));
  EXPECT_EQ(run("CALL gds.graph.list('c') YIELD nodeProjection, relationshipCount "
                "RETURN nodeProjection, relationshipCount"),
            "('MATCH (n:A) RETURN id(n) AS id';1;)");
}

// Columns placed directly on the copy: index i is the i-th projected node in id order.
struct GdsNodeProperties : GdsCatalogProcedures {
  void SetUp() override {
    GdsCatalogProcedures::SetUp();
    run("CALL gds.graph.project('g', ['A', 'B'], '*')");  // nodes 0, 1, 2
    const auto g = get("g");
    g->graph->set_property_column(
        "a", {CypherValue::integer(10), CypherValue::null(), CypherValue::floating(2.5)});
    g->graph->set_property_column(
        "b", {CypherValue::string("x"), CypherValue::node_ref(1), CypherValue::null()});
  }
};

TEST_F(GdsNodeProperties, Streams) {
  struct Row {
    const char* statement;
    const char* want;
  };
  const Row rows[] = {
      {"CALL gds.graph.nodeProperties.stream('g', ['b', 'a']) YIELD nodeId, nodeProperty, "
       "propertyValue, nodeLabels RETURN nodeId, nodeProperty, propertyValue, nodeLabels",
       "(0;'b';'x';['A', 'B'];)(1;'b';Node(1);['A', 'B'];)(0;'a';10;['A', 'B'];)"
       "(2;'a';2.5;['A', 'B'];)"},
      {"CALL gds.graph.nodeProperty.stream('g', 'a') YIELD nodeId, propertyValue "
       "RETURN nodeId, propertyValue",
       "(0;10;)(2;2.5;)"},
      {"CALL gds.graph.nodeProperties.stream('g', ['a', 'a']) YIELD nodeId RETURN count(*)",
       "(4;)"},
      {"CALL gds.graph.nodeProperties.stream('g', 42) YIELD nodeId RETURN nodeId", ""},
      {"CALL gds.graph.nodeProperties.stream('g', ['a', 'q']) YIELD nodeId RETURN nodeId",
       "error: semantic error: gds.graph.nodeProperties.stream: property `q` does not exist on "
       "graph `g` (mutate it first: CALL gds.<algo>.mutate('g', {mutateProperty: 'q'}))"},
      {"CALL gds.graph.nodeProperties.stream('nope', 'a') YIELD nodeId RETURN nodeId",
       "error: semantic error: Graph with name `nope` does not exist on database `DB`."},
      {"CALL gds.graph.nodeProperties.stream('g') YIELD nodeId RETURN nodeId",
       "error: semantic error: gds.graph.nodeProperties.stream is missing argument 2"},
      {"CALL gds.graph.nodeProperties.stream(1, 1 / 0) YIELD nodeId RETURN nodeId", ""},
  };
  for (const Row& r : rows) {
    std::string want = r.want;
    if (const auto at = want.find("`DB`"); at != std::string::npos) want.replace(at + 1, 2, db);
    EXPECT_EQ(run(r.statement), want) << r.statement;
  }
}

TEST_F(GdsNodeProperties, WritesBack) {
  run("CREATE INDEX FOR (n:A) ON (n.a)");
  cypher::eval::QueryStatistics statistics;
  // Values stored: 10 and 2.5 of a, "x" of b (null and the node reference are passed over).
  EXPECT_EQ(run_in(graph, db,
                   "CALL gds.graph.nodeProperties.write('g', ['a', 'b']) YIELD graphName, "
                   "nodeProperties, propertiesWritten RETURN graphName, nodeProperties, "
                   "propertiesWritten",
                   &statistics),
            "('g';['a', 'b'];3;)");
  EXPECT_EQ(statistics.properties_set, 3u);
  EXPECT_EQ(run("MATCH (n) RETURN n.i, n.a, n.b ORDER BY n.i"),
            "(0;10;'x';)(1;null;null;)(2;2.5;null;)(null;null;null;)");
  EXPECT_EQ(run("MATCH (n:A) WHERE n.a = 10 RETURN n.i"), "(0;)");

  // A missing name fails before anything is written.
  run("MATCH (n) REMOVE n.a, n.b");
  EXPECT_EQ(run("CALL gds.graph.nodeProperties.write('g', ['a', 'missing'])"),
            "error: semantic error: gds.graph.nodeProperties.write: property `missing` does not "
            "exist on graph `g`");
  EXPECT_EQ(run("MATCH (n) WHERE n.a IS NOT NULL RETURN count(*)"), "(0;)");

  // A node deleted since the projection is passed over; the others are written.
  run("MATCH (n {i: 0}) DETACH DELETE n");
  EXPECT_EQ(run("CALL gds.graph.nodeProperties.write('g', 'a') YIELD propertiesWritten "
                "RETURN propertiesWritten"),
            "(1;)");
  EXPECT_EQ(run("MATCH (n:B) WHERE n.a = 2.5 RETURN n.i"), "(2;)");
}

TEST_F(GdsNodeProperties, WriteBackKeepsConstraintsAndReadOnlyViews) {
  get("g")->graph->set_property_column(
      "u", {CypherValue::integer(1), CypherValue::integer(1), CypherValue::null()});
  run("CREATE CONSTRAINT u FOR (n:A) REQUIRE n.u IS UNIQUE");
  EXPECT_TRUE(run("CALL gds.graph.nodeProperties.write('g', 'u')").starts_with("error:"));

  core::SharedGraph shared(std::move(graph));
  core::ReadTx read = shared.begin_read();
  EXPECT_EQ(run_in(read, db, "CALL gds.graph.nodeProperties.write('g', 'a')"),
            "error: graph error: read-only transaction");
}

TEST_F(GdsNodeProperties, Drops) {
  EXPECT_EQ(
      run("CALL gds.graph.nodeProperties.drop('g', ['a', 'missing']) YIELD graphName, "
          "nodeProperties, propertiesRemoved RETURN graphName, nodeProperties, propertiesRemoved"),
      "('g';['a', 'missing'];2;)");
  EXPECT_EQ(run("CALL gds.graph.nodeProperties.drop('g', ['a']) YIELD propertiesRemoved "
                "RETURN propertiesRemoved"),
            "(0;)");
  EXPECT_FALSE(get("g")->graph->property_column("a").has_value());
  EXPECT_TRUE(get("g")->graph->property_column("b").has_value());
}

// A projection under the name of another user's graph is kept with the rights its caller has
// when it ends: an administrator who lost the role meanwhile, or a caller dropped meanwhile (even
// if a user of its name was created again), keeps nothing, and the graph held there stays.
TEST_F(GdsCatalogProcedures, AProjectionIsKeptWithTheRightsItsCallerHasWhenItEnds) {
  struct Case {
    const char* name;
    bool admin_at_end;
    bool dropped_meanwhile;
    const char* answer;  // the start of the statement's answer; empty when it keeps the graph
  };
  const Case cases[] = {
      {"still an administrator", true, false, ""},
      {"no longer an administrator", false, false, "error: semantic error: "},
      {"dropped meanwhile", true, true, "error: semantic error: "},
  };
  const char* const statements[] = {
      "CALL gds.graph.project('g', 'A', 'KNOWS') YIELD graphName RETURN graphName",
      "CALL gds.graph.project.cypher('g', 'MATCH (n:A) RETURN id(n) AS id', "
      "'MATCH (a:A)-[:KNOWS]->(b:A) RETURN id(a) AS source, id(b) AS target') YIELD graphName "
      "RETURN graphName",
  };
  for (const char* statement : statements) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ": " + statement);
      CatalogGraph held;
      held.database = db;
      held.name = "g";
      held.graph = MaterializedGraph::from_lists({0, 1, 2, 3, 4, 5, 6}, {}).graph;
      held.node_count = 7;
      held.owner = cypher::session::Principal("ada");
      graph_catalog().insert(held);
      // The caller administers when the projection starts; what changes comes after.
      int checks = 0;
      const std::string answer =
          run_as_root_while_rights_change(statement, c.admin_at_end, c.dropped_meanwhile, checks);
      EXPECT_EQ(answer.rfind(c.answer, 0), 0u) << answer;
      EXPECT_EQ(checks, 2);
      const std::optional<CatalogGraph> now = get("g");
      ASSERT_TRUE(now);
      if (*c.answer == 0) {
        EXPECT_EQ(now->owner.user, std::optional<std::string>("root"));
        EXPECT_EQ(now->node_count, 2u);
      } else {
        EXPECT_EQ(now->owner.user, std::optional<std::string>("ada"));
        EXPECT_EQ(now->node_count, 7u);
        const char* why = c.dropped_meanwhile ? "who started the projection no longer exists"
                                              : "belongs to another user";
        EXPECT_NE(answer.find(why), std::string::npos) << answer;
      }
      graph_catalog().drop_database(db);
    }
  }
}

// A mutation of another user's graph by an administrator stores its column with the rights the
// caller has when the run ends: one who lost the role meanwhile, or was dropped meanwhile (even if
// a user of its name was created again), changes nothing.
TEST_F(GdsCatalogProcedures, AMutationIsStoredWithTheRightsItsCallerHasWhenItEnds) {
  struct Case {
    const char* name;
    bool admin_at_end;
    bool dropped_meanwhile;
    const char* refusal;  // in the statement's error; none when the column is stored
  };
  const Case cases[] = {
      {"still an administrator", true, false, nullptr},
      {"no longer an administrator", false, false, "belongs to another user"},
      {"dropped meanwhile", true, true, "who started it no longer exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(run("CALL gds.graph.project('g', 'A', 'KNOWS') YIELD graphName RETURN graphName"),
              "('g';)");
    CatalogGraph held = *get("g");
    held.owner = cypher::session::Principal("ada");
    graph_catalog().insert(held);
    int checks = 0;
    const std::string answer = run_as_root_while_rights_change(
        "CALL gds.pageRank.mutate('g', {mutateProperty: 'pr'}) YIELD nodePropertiesWritten "
        "RETURN nodePropertiesWritten",
        c.admin_at_end, c.dropped_meanwhile, checks);
    EXPECT_EQ(checks, 2);
    const std::optional<CatalogGraph> now = get("g");
    ASSERT_TRUE(now);
    EXPECT_EQ(now->owner.user, std::optional<std::string>("ada"));
    if (c.refusal == nullptr) {
      EXPECT_EQ(answer, "");
      EXPECT_TRUE(now->graph->property_column("pr").has_value());
    } else {
      EXPECT_NE(answer.find(c.refusal), std::string::npos) << answer;
      EXPECT_FALSE(now->graph->property_column("pr").has_value());
    }
    graph_catalog().drop_database(db);
  }
}

}  // namespace
}  // namespace lumivale::algorithms
