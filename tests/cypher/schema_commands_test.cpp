// The schema commands from Cypher: which counter each raises, the errors in their order of
// checking, the SHOW rows that list the result, and the operator frame (one run per operator).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/graph/constraints.h"
#include "core/graph/graph_access.h"
#include "core/graph/graph_store.h"
#include "core/graph/vector/hnsw_graph.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"
#include "cypher/frame/frame_layout.h"
#include "cypher/frame/slot_value.h"
#include "cypher/operators/build_operator.h"
#include "cypher/operators/schema/schema_command.h"
#include "cypher/planner/logical_plan.h"
#include "cypher/session/session.h"

namespace lumivale::cypher {
namespace {

using planner::LogicalPlan;

executor::QueryResult run(core::GraphAccess& g, const std::string& query,
                          const session::ParameterMap& params = {}) {
  return session::execute_query(g, query, params);
}

// The non-zero counters, "indexes_added=1 ..."; empty when none rose.
std::string counters(const eval::QueryStatistics& s) {
  std::string out;
  auto add = [&](const char* name, std::uint64_t v) {
    if (v == 0) return;
    if (!out.empty()) out += ' ';
    out += std::string(name) + "=" + std::to_string(v);
  };
  add("nodes_created", s.nodes_created);
  add("properties_set", s.properties_set);
  add("labels_added", s.labels_added);
  add("indexes_added", s.indexes_added);
  add("indexes_removed", s.indexes_removed);
  add("constraints_added", s.constraints_added);
  add("constraints_removed", s.constraints_removed);
  return out;
}

// Each record as "a|b|c".
std::vector<std::string> rows(core::GraphAccess& g, const std::string& query) {
  std::vector<std::string> out;
  for (const auto& record : run(g, query).records) {
    std::string line;
    for (std::size_t i = 0; i < record.size(); ++i) {
      if (i > 0) line += '|';
      line += record[i].is(ValueKind::String) ? record[i].as_string()
                                              : std::string(record[i].type_name());
    }
    out.push_back(line);
  }
  return out;
}

session::ParameterMap param(const std::string& name, CypherValue value) {
  session::ParameterMap m;
  m[name] = std::move(value);
  return m;
}

TEST(SchemaCommands, EachCommandRaisesItsOneCounter) {
  struct Case {
    std::vector<std::string> setup;
    std::string command;
    std::string counters;
  };
  const Case cases[] = {
      {{}, "CREATE INDEX i FOR (n:L) ON (n.a)", "indexes_added=1"},
      {{}, "CREATE INDEX i FOR (n:L) ON (n.a, n.b)", "indexes_added=1"},
      {{},
       "CREATE VECTOR INDEX v FOR (n:V) ON (n.e) OPTIONS {indexConfig: {`vector.dimensions`: 3}}",
       "indexes_added=1"},
      {{}, "CREATE FULLTEXT INDEX f FOR (n:A|B) ON EACH [n.x, n.y]", "indexes_added=1"},
      {{}, "CREATE POINT INDEX p FOR (n:L) ON (n.loc)", "indexes_added=1"},
      {{}, "CREATE TEXT INDEX t FOR (n:L) ON (n.s)", "indexes_added=1"},
      {{}, "CREATE INDEX r FOR ()-[r:T]-() ON (r.w)", "indexes_added=1"},
      {{"CREATE INDEX i FOR (n:L) ON (n.a)"}, "DROP INDEX i", "indexes_removed=1"},
      {{"CREATE INDEX i FOR (n:L) ON (n.a, n.b)"}, "DROP INDEX i", "indexes_removed=1"},
      {{"CREATE TEXT INDEX t FOR (n:L) ON (n.s)"}, "DROP INDEX t", "indexes_removed=1"},
      {{"CREATE INDEX r FOR ()-[r:T]-() ON (r.w)"}, "DROP INDEX r", "indexes_removed=1"},
      {{"CREATE INDEX r FOR ()-[r:T]-() ON (r.a, r.b)"},
       "DROP INDEX r IF EXISTS",
       "indexes_removed=1"},
      {{"CREATE FULLTEXT INDEX f FOR (n:A) ON EACH [n.x]"}, "DROP INDEX f", "indexes_removed=1"},
      {{"CREATE POINT INDEX p FOR (n:L) ON (n.loc)"}, "DROP INDEX p", "indexes_removed=1"},
      {{"CREATE VECTOR INDEX v FOR (n:V) ON (n.e) OPTIONS {indexConfig: {`vector.dimensions`: 2}}"},
       "DROP INDEX v",
       "indexes_removed=1"},
      {{}, "CREATE CONSTRAINT c FOR (n:P) REQUIRE n.k IS UNIQUE", "constraints_added=1"},
      {{}, "CREATE CONSTRAINT c FOR (n:P) REQUIRE n.k IS NOT NULL", "constraints_added=1"},
      {{}, "CREATE CONSTRAINT c FOR (n:P) REQUIRE n.k IS :: INTEGER", "constraints_added=1"},
      {{}, "CREATE CONSTRAINT c FOR (n:P) REQUIRE (n.a, n.b) IS NODE KEY", "constraints_added=1"},
      {{}, "CREATE CONSTRAINT c FOR ()-[r:R]-() REQUIRE r.k IS UNIQUE", "constraints_added=1"},
      {{"CREATE CONSTRAINT c FOR (n:P) REQUIRE n.k IS UNIQUE"},
       "DROP CONSTRAINT c",
       "constraints_removed=1"},
      {{"CREATE (:P {k: 1})"}, "ANALYZE GRAPH", ""},
      {{"CREATE (:P {k: 1})"}, "ANALYZE GRAPH LABEL P", ""},
      // IF NOT EXISTS / IF EXISTS that find nothing to do: success, no counter.
      {{"CREATE INDEX j FOR (n:L) ON (n.a)"},
       "CREATE INDEX j IF NOT EXISTS FOR (n:M) ON (n.b)",
       ""},
      {{"CREATE TEXT INDEX j FOR (n:L) ON (n.a)"},
       "CREATE INDEX j IF NOT EXISTS FOR (n:M) ON (n.b)",
       ""},
      {{"CREATE INDEX j FOR (n:L) ON (n.a)"},
       "CREATE POINT INDEX j IF NOT EXISTS FOR (n:M) ON (n.b)",
       ""},
      {{}, "CREATE INDEX j IF NOT EXISTS FOR (n:L) ON (n.a)", "indexes_added=1"},
      {{}, "DROP INDEX nope IF EXISTS", ""},
      {{}, "DROP CONSTRAINT nope IF EXISTS", ""},
      {{"CREATE INDEX i FOR (n:L) ON (n.a)"}, "DROP INDEX i IF EXISTS", "indexes_removed=1"},
      {{"CREATE CONSTRAINT c FOR (n:P) REQUIRE n.k IS UNIQUE"},
       "CREATE CONSTRAINT c IF NOT EXISTS FOR (n:Q) REQUIRE n.z IS NOT NULL",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    core::GraphStore g;
    for (const std::string& s : c.setup) run(g, s);
    const auto before = g.schema_generation();
    const executor::QueryResult result = run(g, c.command);
    EXPECT_TRUE(result.records.empty());
    EXPECT_TRUE(result.columns.empty());
    EXPECT_EQ(counters(result.statistics), c.counters);
    // Every create and drop moves the schema generation, and so does ANALYZE (plans weigh range
    // seeks by the statistics); no-ops leave it.
    if (c.command.starts_with("ANALYZE")) {
      EXPECT_GT(g.schema_generation(), before);
    } else if (c.counters.empty()) {
      EXPECT_EQ(g.schema_generation(), before);
    } else {
      EXPECT_GT(g.schema_generation(), before);
    }
  }
}

TEST(SchemaCommands, FailuresReportTheFirstFaultAndChangeNothing) {
  struct Case {
    std::vector<std::string> setup;
    std::string command;
    session::ParameterMap params;
    std::string error;
  };
  const std::string dash = " \u2014 ";
  const Case cases[] = {
      {{},
       "CREATE INDEX $n FOR (n:L) ON (n.a)",
       {},
       "semantic error: expected parameter $n for the dynamic DDL name"},
      {{},
       "CREATE INDEX $n FOR (n:L) ON (n.a)",
       param("n", CypherValue::integer(5)),
       "type error: dynamic DDL name parameter $n must be a non-empty STRING, got INTEGER"},
      {{},
       "CREATE INDEX $n FOR (n:L) ON (n.a)",
       param("n", CypherValue::string("")),
       "type error: dynamic DDL name parameter $n must be a non-empty STRING, got STRING"},
      {{},
       "DROP CONSTRAINT $n",
       param("n", CypherValue::null()),
       "type error: dynamic DDL name parameter $n must be a non-empty STRING, got NULL"},
      // Similarity before dimension before name.
      {{},
       "CREATE VECTOR INDEX $n FOR (n:V) ON (n.e) OPTIONS {indexConfig: "
       "{`vector.similarity_function`: 'manhattan'}}",
       {},
       "semantic error: unknown vector.similarity_function 'manhattan'" + dash +
           "expected 'cosine' or 'euclidean'"},
      {{"CREATE (:V {e: 'x'}), (:V {e: []}), (:V)"},
       "CREATE VECTOR INDEX $n FOR (n:V) ON (n.e)",
       {},
       "semantic error: vector.dimensions not given and no existing vector to infer it from" +
           dash + "specify OPTIONS { indexConfig: { 'vector.dimensions': N } }"},
      {{},
       "CREATE VECTOR INDEX $n FOR (n:V) ON (n.e) OPTIONS {indexConfig: {`vector.dimensions`: 3}}",
       {},
       "semantic error: expected parameter $n for the dynamic DDL name"},
      // Analyzer before name.
      {{},
       "CREATE FULLTEXT INDEX $n FOR (n:A) ON EACH [n.x] OPTIONS {indexConfig: "
       "{`fulltext.analyzer`: 'nope'}}",
       {},
       "semantic error: unknown fulltext analyzer 'nope'" + dash +
           "expected standard, english, keyword, whitespace, or simple"},
      {{},
       "CREATE FULLTEXT INDEX f FOR (n:A) ON EACH [n.x] OPTIONS {indexConfig: "
       "{`fulltext.analyzer`: ''}}",
       {},
       "semantic error: unknown fulltext analyzer ''" + dash +
           "expected standard, english, keyword, whitespace, or simple"},
      // The store's refusals, unchanged.
      {{}, "DROP INDEX nope", {}, "graph error: index error: index 'nope' not found"},
      {{},
       "DROP CONSTRAINT nope",
       {},
       "graph error: constraint error: constraint 'nope' not found"},
      {{"CREATE INDEX i FOR (n:L) ON (n.a)"},
       "CREATE INDEX i2 FOR (n:L) ON (n.a)",
       {},
       "graph error: index error: an index already exists for that label/property combination"},
      {{"CREATE (:P {k: 1}), (:P {k: 1})"},
       "CREATE CONSTRAINT c FOR (n:P) REQUIRE n.k IS UNIQUE",
       {},
       ""},  // the store's violation text; only its kind is checked below
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    core::GraphStore g;
    for (const std::string& s : c.setup) run(g, s);
    const auto before = g.schema_generation();
    const auto indexes_before = rows(g, "SHOW INDEXES");
    eval::QueryStatistics stats;
    std::string text;
    try {
      run(g, c.command, c.params);
      text = "ok";
    } catch (const CypherError& e) {
      text = e.what();
    }
    if (c.error.empty()) {
      EXPECT_TRUE(text.starts_with("graph error: ")) << text;
    } else {
      EXPECT_EQ(text, c.error);
    }
    EXPECT_EQ(g.schema_generation(), before);
    EXPECT_EQ(rows(g, "SHOW INDEXES"), indexes_before);
    EXPECT_TRUE(rows(g, "SHOW CONSTRAINTS").empty());
  }
}

TEST(SchemaCommands, NameFromAParameter) {
  core::GraphStore g;
  const auto result =
      run(g, "CREATE INDEX $n FOR (n:L) ON (n.a)", param("n", CypherValue::string("by_param")));
  EXPECT_EQ(result.statistics.indexes_added, 1u);
  EXPECT_EQ(rows(g, "SHOW INDEXES"), std::vector<std::string>{"by_param|RANGE|NODE|L|a"});
  run(g, "DROP INDEX $n", param("n", CypherValue::string("by_param")));
  EXPECT_TRUE(rows(g, "SHOW INDEXES").empty());
}

TEST(SchemaCommands, VectorOptions) {
  struct Case {
    std::string setup;
    std::string options;
    std::uint64_t dimensions;
    std::string_view similarity;
  };
  const Case cases[] = {
      // The first labelled node whose property is a non-empty list of numbers decides.
      {"CREATE (:V), (:V {e: 'x'}), (:V {e: []}), (:V {e: [1, 'a']}), (:V {e: [0.1, 2, 0.3]}), "
       "(:V {e: [1.0, 2.0]})",
       "", 3, "cosine"},
      {"", "{indexConfig: {`vector.dimensions`: 4, `vector.similarity_function`: 'L2'}}", 4,
       "euclidean"},
      {"", "{indexConfig: {`vector.dimensions`: 4, `vector.similarity_function`: 'DotProduct'}}", 4,
       "cosine"},
      {"", "{indexConfig: {`vector.dimensions`: 4, `vector.similarity_function`: 'EUCLIDEAN'}}", 4,
       "euclidean"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup + c.options);
    core::GraphStore g;
    if (!c.setup.empty()) run(g, c.setup);
    run(g, "CREATE VECTOR INDEX vi FOR (n:V) ON (n.e)" +
               (c.options.empty() ? std::string() : " OPTIONS " + c.options));
    const auto infos = g.vector_indexes();
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].dimensions, c.dimensions);
    EXPECT_EQ(infos[0].similarity, c.similarity);
  }
}

// Runs one schema plan node through its operator on `g` under a statement context; the error
// text or "ok", and the counters.
std::pair<std::string, std::string> run_node(core::GraphAccess& g, LogicalPlan plan) {
  eval::QueryContext context;
  eval::QueryContextGuard guard(context);
  auto op = operators::build_operator(plan);
  frame::FrameLayout layout;
  try {
    EXPECT_FALSE(op->next(g, layout).has_value());
  } catch (const CypherError& e) {
    return {e.what(), counters(context.statistics)};
  }
  return {"ok", counters(context.statistics)};
}

TEST(SchemaCommands, ConstraintKindText) {
  using core::ConstraintKind;
  using core::PropertyType;
  struct Case {
    std::string kind;
    bool relationship;
    std::string error;  // empty: created with `expected`
    ConstraintKind expected;
  };
  const Case cases[] = {
      {"UNIQUE", false, "", ConstraintKind::unique()},
      {"NOT NULL", false, "", ConstraintKind::exists()},
      {"anything else", false, "", ConstraintKind::exists()},
      {"NODE KEY", false, "", ConstraintKind::key()},
      {"NODE KEY", true, "", ConstraintKind::key()},
      {"TYPE INT", false, "", ConstraintKind::of_type(PropertyType::Integer)},
      {"TYPE BOOL", false, "", ConstraintKind::of_type(PropertyType::Boolean)},
      {"TYPE VECTOR", false, "", ConstraintKind::of_type(PropertyType::List)},
      {"TYPE  ZONED \t\u00a0 DATETIME ", false, "",
       ConstraintKind::of_type(PropertyType::ZonedDateTime)},
      {"TYPE LOCAL TIME", true, "", ConstraintKind::of_type(PropertyType::LocalTime)},
      {"TYPE integer",
       false,
       "syntax error at position 0: unknown property type `integer` in IS :: constraint",
       {}},
      {"TYPE LIST<INTEGER>",
       false,
       "syntax error at position 0: unknown property type `LIST<INTEGER>` in IS :: constraint",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    core::GraphStore g;
    planner::CreateConstraint node;
    node.name = "c";
    node.label = "P";
    node.property = "k";
    node.kind = c.kind;
    node.on_relationship = c.relationship;
    const auto [text, stats] = run_node(g, LogicalPlan(node));
    if (!c.error.empty()) {
      EXPECT_EQ(text, c.error);
      EXPECT_EQ(stats, "");
      EXPECT_TRUE(g.constraints()->empty());
      continue;
    }
    ASSERT_EQ(text, "ok");
    EXPECT_EQ(stats, "constraints_added=1");
    ASSERT_EQ(g.constraints()->constraints().size(), 1u);
    const core::Constraint& made = g.constraints()->constraints()[0];
    EXPECT_TRUE(made.kind == c.expected);
    EXPECT_EQ(made.on_relationships, c.relationship);
  }
}

TEST(SchemaCommands, IfNotExistsOnATakenConstraintNameComesBeforeTheKind) {
  core::GraphStore g;
  run(g, "CREATE CONSTRAINT c FOR (n:P) REQUIRE n.k IS UNIQUE");
  planner::CreateConstraint node;
  node.name = "c";
  node.label = "Q";
  node.property = "z";
  node.kind = "TYPE nonsense";
  node.if_not_exists = true;
  EXPECT_EQ(run_node(g, LogicalPlan(node)), std::make_pair(std::string("ok"), std::string()));
  // Without the flag the kind is checked first, then the store refuses the name.
  node.if_not_exists = false;
  EXPECT_EQ(run_node(g, LogicalPlan(node)).first,
            "syntax error at position 0: unknown property type `nonsense` in IS :: constraint");
  node.kind = "NOT NULL";
  EXPECT_EQ(run_node(g, LogicalPlan(node)).first,
            "graph error: constraint error: constraint 'c' already exists");
}

TEST(SchemaCommands, TypeOnlyRelationshipIndex) {
  core::GraphStore g;
  planner::CreateEdgeIndex node;
  node.name = "types";
  node.edge_type = "KNOWS";
  EXPECT_EQ(run_node(g, LogicalPlan(node)).second, "indexes_added=1");
  run(g, "CREATE INDEX r FOR ()-[r:T]-() ON (r.a, r.b)");
  EXPECT_EQ(rows(g, "SHOW INDEXES"),
            (std::vector<std::string>{"r|RANGE|RELATIONSHIP|T|a,b",
                                      "types|LOOKUP|RELATIONSHIP|KNOWS|-"}));
  EXPECT_EQ(run_node(g, LogicalPlan(planner::DropEdgeIndex{"types"})).second, "indexes_removed=1");
  EXPECT_EQ(run_node(g, LogicalPlan(planner::DropEdgeIndex{"types"})).first,
            "graph error: index error: edge index 'types' not found");
}

TEST(SchemaCommands, DropIndexAsksTheOtherKindsBeforeTheRangeIndex) {
  core::GraphStore g;
  // A text index and a range index under one name: the text index goes first.
  run(g, "CREATE INDEX both FOR (n:L) ON (n.a)");
  run(g, "CREATE TEXT INDEX both FOR (n:L) ON (n.b)");
  run(g, "DROP INDEX both");
  EXPECT_EQ(rows(g, "SHOW INDEXES"), std::vector<std::string>{"both|RANGE|NODE|L|a"});
  run(g, "DROP INDEX both");
  EXPECT_TRUE(rows(g, "SHOW INDEXES").empty());
}

TEST(SchemaCommands, OneRunPerOperatorAFreshOperatorRunsAgain) {
  core::GraphStore g;
  const LogicalPlan plan(planner::CreateIndex{"i", "L", "a", {}, false});
  eval::QueryContext context;
  eval::QueryContextGuard guard(context);
  frame::FrameLayout layout;
  auto op = operators::build_operator(plan);
  EXPECT_FALSE(op->next(g, layout).has_value());
  EXPECT_FALSE(op->next(g, layout).has_value());
  EXPECT_EQ(context.statistics.indexes_added, 1u);
  // A failure is not retried by the next pull either.
  auto again = operators::build_operator(plan);
  EXPECT_THROW(again->next(g, layout), CypherError);
  EXPECT_NO_THROW(again->next(g, layout));
  EXPECT_EQ(context.statistics.indexes_added, 1u);
  run(g, "DROP INDEX i");
  EXPECT_FALSE(operators::build_operator(plan)->next(g, layout).has_value());
  EXPECT_EQ(context.statistics.indexes_added, 2u);
}

TEST(SchemaCommands, ShowRowsGroupedByKind) {
  core::GraphStore g;
  for (const char* q : {
           "CREATE TEXT INDEX t FOR (n:L) ON (n.s)",
           "CREATE POINT INDEX p FOR (n:L) ON (n.loc)",
           "CREATE FULLTEXT INDEX f FOR (n:A|B) ON EACH [n.x, n.y]",
           "CREATE VECTOR INDEX v FOR (n:V) ON (n.e) OPTIONS {indexConfig: {`vector.dimensions`: "
           "2}}",
           "CREATE INDEX r FOR ()-[r:T]-() ON (r.w)",
           "CREATE INDEX c FOR (n:Person) ON (n.name, n.age)",
           "CREATE CONSTRAINT u FOR (n:P) REQUIRE n.k IS UNIQUE",
           "CREATE CONSTRAINT nn FOR (n:P) REQUIRE n.k IS NOT NULL",
           "CREATE CONSTRAINT ty FOR (n:P) REQUIRE n.z IS :: ZONED DATETIME",
           "CREATE CONSTRAINT nk FOR (n:Person) REQUIRE (n.name, n.age) IS NODE KEY",
           "CREATE CONSTRAINT rk FOR ()-[r:R]-() REQUIRE (r.a, r.b) IS RELATIONSHIP KEY",
       }) {
    run(g, q);
  }
  // Node range indexes (in the registry's order) come first, the index backing the unique
  // constraint included.
  const auto indexes = rows(g, "SHOW INDEXES");
  ASSERT_EQ(indexes.size(), 7u);
  const std::vector<std::string> tail(indexes.end() - 5, indexes.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "r|RANGE|RELATIONSHIP|T|w",
                      "v|VECTOR|NODE|V|e",
                      "f|FULLTEXT|NODE|A,B|x,y",
                      "p|POINT|NODE|L|loc",
                      "t|TEXT|NODE|L|s",
                  }))
      << ::testing::PrintToString(indexes);
  std::vector<std::string> node_rows(indexes.begin(), indexes.end() - 5);
  std::sort(node_rows.begin(), node_rows.end());
  EXPECT_EQ(node_rows, (std::vector<std::string>{"__constraint_u|RANGE|NODE|P|k",
                                                 "c|RANGE|NODE|Person|name,age"}))
      << ::testing::PrintToString(indexes);
  EXPECT_EQ(rows(g, "SHOW CONSTRAINTS"), (std::vector<std::string>{
                                             "u|UNIQUE|NODE|P|k",
                                             "nn|NOT NULL|NODE|P|k",
                                             "ty|PROPERTY_TYPE(ZONED DATETIME)|NODE|P|z",
                                             "nk|NODE KEY|NODE|Person|name, age",
                                             "rk|RELATIONSHIP KEY|RELATIONSHIP|R|a, b",
                                         }));
}

}  // namespace
}  // namespace lumivale::cypher
