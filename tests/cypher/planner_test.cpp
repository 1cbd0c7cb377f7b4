// The planner from query text to plan: tables of query → the plan lines that must appear (root
// first, two spaces per level), generated names shown as N.
#include <gtest/gtest.h>

#include "cypher/ast/expr_display_name.h"
#include "cypher/ast/generated_name.h"
#include "cypher/ast/render.h"
#include "cypher/ast/variable_analysis.h"
#include "cypher/planner/generated_names.h"
#include "cypher/planner/match_planner.h"
#include "cypher/planner/pattern_part_planner.h"
#include "cypher/planner/pattern_predicates.h"
#include "cypher/planner/plan_variables.h"
#include "cypher/planner/projection_planner.h"
#include "cypher/planner/query_planner.h"
#include "cypher/planner/write_planner.h"
#include "plan_test_util.h"

namespace lumivale::cypher {
namespace {

using testing::lines_in_order;
using testing::plan_text;

struct PlanCase {
  const char* query;
  std::vector<std::string> lines;
};

void run_cases(const std::vector<PlanCase>& cases, const planner::LabelPropertySet& hints = {}) {
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.query);
    std::string text;
    try {
      text = plan_text(c.query, hints);
    } catch (const CypherError& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    EXPECT_TRUE(lines_in_order(text, c.lines));
  }
}

std::string error_of(const std::string& query, const planner::LabelPropertySet& hints = {}) {
  try {
    testing::plan_of(query, hints);
  } catch (const CypherError& e) {
    return e.what();
  }
  return "no error";
}

const char* kProj = "Projection { columns: ";

TEST(PlannerQueries, ClausesAndUnions) {
  run_cases({
      {"RETURN 1", {kProj, "  EmptyRow"}},
      {"CREATE (n)", {"CreateNode { variable: Some(\"n\")", "  EmptyRow"}},
      {"RETURN 1 AS a UNION ALL RETURN 2 AS a UNION ALL RETURN 3 AS a",
       {"Union { all: true }", "  Union { all: true }", "    Projection", "      EmptyRow",
        "    Projection", "      EmptyRow", "  Projection"}},
      // Without YIELD the planner binds the procedure's own columns.
      {"CALL db.labels()",
       {"ProcedureCall { procedure: \"db.labels\", arguments: Some([]), yields: [(\"label\", "
        "\"label\")] }"}},
      {"CALL db.labels YIELD label AS l RETURN l",
       {kProj,
        "  ProcedureCall { procedure: \"db.labels\", arguments: None, yields: [(\"label\", "
        "\"l\")] }"}},
      {"CALL { MATCH (n) RETURN n, n.age AS a, n.name } RETURN n, a",
       {kProj, "  CallSubquery { imports: None, yields: [\"n\", \"a\"] }", "    EmptyRow",
        "    Projection"}},
      {"LOAD CSV WITH HEADERS FROM 'f.csv' AS row FIELDTERMINATOR ';' RETURN row",
       {kProj,
        "  LoadCsv { url: Literal(String(\"f.csv\")), row_alias: \"row\", with_headers: "
        "true, field_terminator: Some(';') }"}},
      {"MATCH (n) FOREACH (x IN [1, 2] | CREATE (m {v: x}))",
       {"ForEach { variable: \"x\", list: ListLiteral(", "  AllNodesScan { variable: \"n\"",
        "  CreateNode { variable: Some(\"m\")", "    EmptyRow"}},
  });
}

TEST(PlannerQueries, BoundVariablesAcrossParts) {
  // After WITH only the projected names are bound: m is matched again, n is not.
  run_cases({
      {"MATCH (n), (m) WITH n.name AS x, m MATCH (m)-->(y) RETURN x",
       {kProj, "  Expand(All) { from: \"m\"", "    Projection"}},
      {"MATCH (n) WITH * MATCH (n)-->(y) RETURN y",
       {kProj, "  Expand(All) { from: \"n\"", "    Projection { columns: [], distinct: false"}},
      {"MATCH (n) FOREACH (x IN [1] | CREATE (m)) CREATE (m)",
       {"CreateNode { variable: Some(\"m\")", "  ForEach"}},
  });
}

TEST(PlannerQueries, UnwindConsume) {
  const auto consume_of = [](const std::string& q) {
    const std::string text = plan_text(q);
    if (text.find("consume: true") != std::string::npos) return 1;
    if (text.find("consume: false") != std::string::npos) return 0;
    return -1;
  };
  struct Case {
    const char* query;
    int consume;
  };
  const Case cases[] = {
      {"WITH [1,2] AS list UNWIND list AS x RETURN x", 1},
      {"WITH [1,2] AS list UNWIND list AS x RETURN x, list", 0},
      {"WITH [1,2] AS list UNWIND list AS list RETURN list", 0},
      {"WITH [1,2] AS list UNWIND list AS x CREATE (:N {v: x})", 0},
      {"UNWIND [1, 2] AS x RETURN x", 0},
      {"WITH [1,2] AS list UNWIND list AS x RETURN *", 0},
      {"WITH [1,2] AS list UNWIND list AS x WITH x WHERE size(list) > 1 RETURN x", 0},
      {"WITH [1,2] AS list UNWIND list AS x WITH x ORDER BY x RETURN x", 1},
      {"WITH [1,2] AS list UNWIND list AS x MATCH (n WHERE n.id IN list) RETURN n, x", 0},
      {"WITH [1,2] AS list UNWIND list AS x MATCH (n:$(list[0])) RETURN n, x", 0},
      {"WITH [1,2] AS list UNWIND list AS x MATCH (n {id: x}) RETURN n", 1},
      {"WITH [[1]] AS list FOREACH (v IN [1] | MERGE (:N)) WITH list UNWIND list AS l RETURN l", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    try {
      EXPECT_EQ(consume_of(c.query), c.consume);
    } catch (const CypherError& e) {
      ADD_FAILURE() << e.what();
    }
  }
  // A later UNWIND of the same list reads it; the last one may take it.
  run_cases({{"WITH [1,2] AS list UNWIND list AS x UNWIND list AS y RETURN x, y",
              {kProj, "  Unwind { list: Variable(\"list\"), alias: \"y\", consume: true }",
               "    Unwind { list: Variable(\"list\"), alias: \"x\", consume: false }"}}});
  // As the last clause without RETURN the list is free; in a FOREACH body nothing follows,
  // which counts as a read.
  std::vector<ast::Clause> clauses;
  clauses.push_back(ast::UnwindClause{ast::Variable{"l"}, "y"});
  const auto consume_with = [&](planner::ProjectionContext context) {
    planner::BoundSet bound{"l"};
    planner::LogicalPlan plan =
        planner::plan_clauses(clauses, planner::EmptyRow{}, bound, {}, context);
    return plan.as<planner::Unwind>()->consume;
  };
  EXPECT_TRUE(consume_with({planner::ProjectionContext::Kind::Return, nullptr, nullptr}));
  EXPECT_FALSE(consume_with({}));
}

TEST(PlannerQueries, IndexHints) {
  const char* q = "MATCH (n:Person) USING INDEX n:Person(name) RETURN n";
  EXPECT_EQ(error_of(q),
            "syntax error at position 0: USING INDEX hint refers to a non-existent index "
            "`Person(name)`");
  run_cases({{q, {kProj, "  AllNodesScan { variable: \"n\", label: Some(\"Person\") }"}}},
            {{"Person", "name"}});
  run_cases({{"MATCH (m) OPTIONAL MATCH (n:Person) USING INDEX n:Person(name) RETURN n",
              {kProj, "  OptionalExpand"}}});
}

// ---- Projections ----

TEST(PlannerProjection, Shapes) {
  run_cases({
      {"MATCH (n) RETURN n.name AS name ORDER BY name",
       {kProj, "  Sort { items: [SortItem { expr: Property(Variable(\"n\"), \"name\")"}},
      {"MATCH (n) RETURN DISTINCT n.name AS name ORDER BY name",
       {"Sort { items: [SortItem { expr: Variable(\"name\")", "  Projection { columns: [",
        "    AllNodesScan"}},
      {"MATCH (n) RETURN n.name, count(*) AS c", {"EagerAggregation", "  AllNodesScan"}},
      {"MATCH (n) RETURN n.name, count(*) ORDER BY count(*)",
       {"Sort { items: [SortItem { expr: Variable(\"count(*)\")", "  EagerAggregation"}},
      {"MATCH (n) WITH n, count(*) AS c ORDER BY c SKIP 1 LIMIT 2 WHERE c > 1 RETURN n",
       {kProj, "  Filter { predicate: Comparison(Variable(\"c\")", "    Limit", "      Skip",
        "        Sort { items: [SortItem { expr: Variable(\"c\")", "          EagerAggregation"}},
      {"MATCH (n) WITH n SKIP 1 LIMIT 2 WHERE n.age > 3 RETURN n",
       {kProj, "  Projection { columns: [ProjectionItem { expr: Variable(\"n\")", "    Limit",
        "      Skip"}},
      {"MATCH (n) WITH DISTINCT n WHERE n.age > 3 RETURN n",
       {kProj,
        "  Projection { columns: [ProjectionItem { expr: Variable(\"n\"), alias: None, "
        "source_text: Some(\"n\") }], distinct: true, filter: Some(Comparison("}},
      {"MATCH (n) WITH DISTINCT n ORDER BY n.age LIMIT 2 WHERE n.age > 3 RETURN n",
       {kProj, "  Filter { predicate: Comparison(Property(Variable(\"n\"), \"age\")", "    Limit",
        "      Sort",
        "        Projection { columns: [ProjectionItem { expr: Variable(\"n\"), "
        "alias: None, source_text: Some(\"n\") }], distinct: true, filter: None"}},
      {"MATCH (n) RETURN *", {"Projection { columns: [], distinct: false, filter: None }"}},
      {"MATCH (n) WITH DISTINCT * RETURN n", {kProj, "  Projection { columns: [], distinct: true"}},
      {"MATCH (n) RETURN n SKIP 1 LIMIT 2", {kProj, "  Limit", "    Skip"}},
      {"MATCH (n) RETURN DISTINCT count(n) AS c", {"EagerAggregation", "  AllNodesScan"}},
  });
}

TEST(PlannerProjection, ReorderingProjection) {
  const std::string text = plan_text("MATCH (n) RETURN count(*) AS c, n.name");
  EXPECT_TRUE(lines_in_order(
      text, {"Projection { columns: [ProjectionItem { expr: Variable(\"c\"), alias: Some(\"c\"), "
             "source_text: Some(\"count(*)\") }, ProjectionItem { expr: Variable(\"n.name\")",
             "  EagerAggregation"}));
  EXPECT_EQ(plan_text("MATCH (n) RETURN n.name, count(*) AS c").rfind("EagerAggregation", 0), 0u);
}

TEST(PlannerProjection, OrderByAfterAggregationUsesTheColumnName) {
  EXPECT_TRUE(lines_in_order(plan_text("MATCH (n) RETURN n.name, COUNT(n) ORDER BY count(n)"),
                             {"Sort { items: [SortItem { expr: Variable(\"COUNT(n)\")"}));
}

TEST(PlannerProjection, AggregateDetection) {
  struct Case {
    const char* expr;
    bool aggregating;
  };
  const Case cases[] = {
      {"toUpper(n.name)", false},
      {"size(collect(n)) > 1 AND n.x", true},
      // String and IS predicates are looked into: RETURN count(n) IS NULL is a grouping.
      {"count(n) IS NULL", true},
      {"min(n.s) STARTS WITH 'a'", true},
      {"max(n.x) IS :: INTEGER", true},
      {"apoc.agg.first(n.x)", true},
      {"apoc.agg.foo(n.x)", false},
      {"[x IN collect(n) | x.v]", true},
      {"CASE WHEN true THEN max(n.x) END", true},
      {"{a: sum(n.x)}", true},
      {"reduce(s = 0, x IN collect(n) | s)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expr);
    const auto parsed = parser::parse_query(std::string("RETURN ") + c.expr);
    const auto& ret = *parsed.statement.as<ast::RegularQuery>()->single.final_part.return_clause;
    EXPECT_EQ(planner::is_aggregating_expr(ret.items.items[0].expr), c.aggregating);
  }
  for (const char* name : {"count", "percentilecont", "apoc.agg.percentiles", "stdevp"}) {
    EXPECT_TRUE(checks::is_aggregate_function(name)) << name;
  }
  for (const char* name : {"COUNT", "size", "apoc.agg", ""}) {
    EXPECT_FALSE(checks::is_aggregate_function(name)) << name;
  }
}

// ---- Writes ----

TEST(PlannerWrites, CreateAndMerge) {
  run_cases({
      {"CREATE (a)-[:R]->(a)",
       {"CreateRelationship { variable: None, from: \"a\", to: \"a\"", "  CreateNode",
        "    EmptyRow"}},
      {"MATCH (a) CREATE (a)-[:R]->(b)",
       {"CreateRelationship { variable: None, from: \"a\", to: \"b\"",
        "  CreateNode { variable: Some(\"b\")", "    AllNodesScan"}},
      {"CREATE ()-[:R]->()",
       {"CreateRelationship { variable: None, from: \"`anon_create_N\", to: "
        "\"`anon_create_N\"",
        "  CreateNode { variable: Some(\"`anon_create_N\")",
        "    CreateNode { variable: Some(\"`anon_create_N\")"}},
      {"CREATE (a)<-[:R]-(b)", {"CreateRelationship { variable: None, from: \"b\", to: \"a\""}},
      {"CREATE (a)-[r:R {w: 1}]->(b)",
       {"CreateRelationship { variable: Some(\"r\"), from: \"a\", to: \"b\", rel_type: \"R\", "
        "dynamic_type: None, properties: Some(MapLiteral([(\"w\", Literal(Integer(1)))]))"}},
      {"CREATE (a)-[:$('T')]->(b)",
       {"CreateRelationship { variable: None, from: \"a\", to: \"b\", rel_type: \"\", "
        "dynamic_type: Some(Literal(String(\"T\")))"}},
      {"MERGE (a)-[:R]->(b)", {"Merge { parts: [PatternPart", "  EmptyRow"}},
      {"MERGE p = (a)-[:R]->()",
       {"BindPath { variable: \"p\", nodes: [\"a\", \"`merge_N\"], rels: [\"`merge_N\"] }",
        "  Merge"}},
      {"MERGE (a:A) CREATE (a)-[:R]->(b)",
       {"CreateRelationship { variable: None, from: \"a\", to: \"b\"",
        "  CreateNode { variable: Some(\"b\")", "    Merge"}},
      {"MATCH (n) SET n.x = 1 REMOVE n:L DETACH DELETE n",
       {"Delete { targets: [Variable(\"n\")], detach: true }", "  Remove { items: [Label(\"n\"",
        "    SetProperty { items: [Property(PropertyAccess"}},
  });
  // A relationship without any type creates the nodes only.
  planner::BoundSet bound;
  ast::PatternPart part;
  part.element.node.variable = "a";
  part.element.chain.push_back(ast::PatternChain{});
  part.element.chain[0].node.variable = "b";
  std::vector<ast::PatternPart> parts;
  parts.push_back(std::move(part));
  const std::string text =
      planner::render_plan_tree(planner::plan_create(parts, planner::EmptyRow{}, bound));
  EXPECT_EQ(text.find("CreateRelationship"), std::string::npos);
  EXPECT_TRUE(bound.contains("a") && bound.contains("b"));
}

// ---- SEARCH ----

TEST(PlannerSearch, FiltersAndErrors) {
  run_cases({
      {"MATCH (n:Doc {lang: 'en'}) SEARCH n IN (VECTOR INDEX idx FOR [1.0] LIMIT 3) RETURN n",
       {kProj, "  Filter { predicate: Comparison(Property(Variable(\"n\"), \"lang\")",
        "    Filter { predicate: FunctionCall { name: \"`has_label\"",
        "      VectorSearch { variable: \"n\", index: \"idx\""}},
      {"MATCH (m) OPTIONAL MATCH (n:Doc) SEARCH n IN (VECTOR INDEX idx FOR [1.0] LIMIT 3) "
       "RETURN n",
       {kProj, "  OptionalExpand", "    AllNodesScan", "    Filter", "      VectorSearch"}},
  });
  const char* tail = " SEARCH n IN (VECTOR INDEX idx FOR [1.0] LIMIT 3) RETURN 1";
  const std::string single =
      "semantic error: SEARCH requires a single-node MATCH pattern (no relationships or extra "
      "pattern parts)";
  EXPECT_EQ(error_of(std::string("MATCH (n)-[r]->(m)") + tail), single);
  EXPECT_EQ(error_of(std::string("MATCH (n), (m)") + tail), single);
  EXPECT_EQ(error_of(std::string("MATCH (:Doc)") + tail),
            "semantic error: SEARCH binding variable `n` is not defined by the MATCH pattern");
  EXPECT_EQ(error_of(std::string("MATCH (m)") + tail),
            "semantic error: SEARCH binding variable `n` must be the variable bound by the MATCH "
            "pattern (found `m`)");
  EXPECT_EQ(error_of("MATCH (n) SEARCH n IN (VECTOR INDEX idx FOR n.embedding LIMIT 3) RETURN n"),
            "semantic error: the query vector expression in the SEARCH clause may not depend on "
            "the search clause binding variable `n`");
}

// ---- MATCH patterns ----

TEST(PlannerMatch, CombiningParts) {
  run_cases({
      {"MATCH (a), (b) RETURN a, b",
       {kProj, "  CartesianProduct", "    AllNodesScan { variable: \"a\"",
        "    AllNodesScan { variable: \"b\""}},
      // The parts of one MATCH never share a relationship.
      {"MATCH (a)-->(b), (b)-->(c) RETURN c",
       {kProj,
        "  Filter { predicate: FunctionCall { name: \"`rels_apart\", distinct: false, args: "
        "[Variable(\"`anon_rel_N\"), Variable(\"`anon_rel_N\")] } }",
        "    Expand(All) { from: \"b\", rel: \"`anon_rel_N\", to: \"c\"",
        "      Expand(All) { from: \"a\"", "        AllNodesScan"}},
      {"MATCH (a) MATCH (x)-->(a) RETURN x",
       {kProj, "  Expand(Into) { from: \"a\", rel: \"`anon_rel_N\", to: \"x\"",
        "    AllNodesScan { variable: \"a\", label: None }"}},
      // A named path ending at a bound node is walked from it, and binds in the written order.
      {"MATCH (a) MATCH p = (x)-->(a) RETURN x",
       {kProj, "  BindPath { variable: \"p\", nodes: [\"x\", \"a\"]",
        "    Expand(Into) { from: \"a\", rel: \"`anon_rel_N\", to: \"x\"",
        "      AllNodesScan { variable: \"a\""}},
      {"MATCH (a) MATCH p = (a)-->(x)-->(y) RETURN y",
       {kProj, "  BindPath { variable: \"p\", nodes: [\"a\", \"x\", \"y\"]"}},
      // Bound in the middle, a named path keeps its written start and joins the bound node.
      {"MATCH (a) MATCH p = (x)-->(a)-->(y) RETURN y",
       {kProj, "    CartesianProduct",
        "      BindPath { variable: \"p\", nodes: [\"x\", \"`recheck_a_N\", \"y\"]"}},
      {"MATCH (b) MATCH (a)-[:R]->(b)-[:S]->(c) RETURN c",
       {kProj, "  Filter { predicate: FunctionCall { name: \"`rels_apart\"",
        "    Expand(All) { from: \"b\", rel: \"`anon_rel_N\", to: \"c\", types: [\"S\"]",
        "      Expand(Into) { from: \"b\", rel: \"`anon_rel_N\", to: \"a\", types: [\"R\"]"}},
      // A bound node alone is tested in the row that holds it, never scanned for again.
      {"MATCH (n) OPTIONAL MATCH (n:X) RETURN n",
       {kProj, "  OptionalExpand { variables: [\"n\"] }", "    AllNodesScan { variable: \"n\"",
        "    Filter { predicate: FunctionCall { name: \"`has_label\", distinct: false, args: "
        "[Variable(\"n\"), Literal(String(\"X\"))] } }",
        "      Filter { predicate: FunctionCall { name: \"`node_visible\", distinct: false, "
        "args: [Variable(\"n\")] } }",
        "        EmptyRow"}},
      {"MATCH (n) OPTIONAL MATCH (n)-[r]->(m) WHERE m.x = 1 RETURN m",
       {kProj, "  OptionalExpand { variables: [\"n\", \"r\", \"m\"] }", "    AllNodesScan",
        "    Filter", "      Expand(All) { from: \"n\", rel: \"r\", to: \"m\"",
        "        EmptyRow"}},
  });
}

TEST(PlannerMatch, ShortestPaths) {
  run_cases({
      {"MATCH p = shortestPath((a:P)-[*]-(b)) RETURN p",
       {kProj,
        "  ShortestPath { from: \"a\", to: \"b\", types: [], direction: Both, min_hops: 1, "
        "max_hops: 4294967295, path_variable: Some(\"p\"), rel_variable: None, all: false, "
        "groups: false, k: None",
        "    CartesianProduct", "      AllNodesScan { variable: \"a\", label: Some(\"P\") }",
        "      AllNodesScan { variable: \"b\", label: None }"}},
      {"MATCH p = allShortestPaths((a:P)-[:T*2..]->(b)) RETURN p",
       {kProj,
        "  AllShortestPaths { from: \"a\", to: \"b\", types: [\"T\"], direction: "
        "Outgoing, min_hops: 2, max_hops: 4294967295"}},
      {"MATCH (a:P), (b:Q) MATCH p = shortestPath((a)-[*..5]->(b)) RETURN p",
       {kProj,
        "  ShortestPath { from: \"a\", to: \"b\", types: [], direction: Outgoing, "
        "min_hops: 1, max_hops: 5"}},
      // Every endpoint condition survives: later labels, inline WHERE, bound endpoints.
      {"MATCH (b) MATCH p = shortestPath((a:P:Q {x: 1} WHERE a.y > 1)-[*]-(b:R {z: a.z})) "
       "RETURN p",
       {kProj, "  Filter { predicate: Comparison(Property(Variable(\"b\"), \"z\")",
        "    ShortestPath",
        "      Filter { predicate: FunctionCall { name: \"`has_label\", "
        "distinct: false, args: [Variable(\"b\"), Literal(String(\"R\"))]",
        "        Filter { predicate: Comparison(Property(Variable(\"a\"), \"y\")",
        "          Filter { predicate: Comparison(Property(Variable(\"a\"), \"x\")",
        "            Filter { predicate: FunctionCall { name: \"`has_label\", distinct: false, "
        "args: [Variable(\"a\"), Literal(String(\"Q\"))]",
        "              CartesianProduct", "                AllNodesScan { variable: \"b\"",
        "                AllNodesScan { variable: \"a\", label: Some(\"P\") }"}},
  });
  EXPECT_EQ(error_of("MATCH shortestPath((a)-[*]-(b)) RETURN a"),
            "semantic error: shortest-path pattern with both endpoints fully unbound is not "
            "supported: bind or label at least one endpoint, or add inline property predicates");
  // Conditions on the relationships go into the search as one test of a relationship, read
  // under the relationship variable's name (or a hidden one).
  EXPECT_NE(testing::plan_text("MATCH p = shortestPath((a:P)-[r* {w: 1}]-(b)) RETURN p")
                .find("hop_predicate: Some(QuantifierExpr { kind: All, variable: \"r\", list_expr: "
                      "Variable(\"r\"), predicate: Comparison(Property(Variable(\"r\"), \"w\"), "
                      "[(Eq, Literal(Integer(1)))]) })"),
            std::string::npos);
  EXPECT_NE(testing::plan_text("MATCH p = shortestPath((a:P)-[:T|$($t)* WHERE a.x > 1]-(b)) "
                               "RETURN p")
                .find("types: [], direction: Both, min_hops: 1, max_hops: 4294967295, "
                      "path_variable: Some(\"p\"), rel_variable: None, all: false, groups: "
                      "false, k: None, hop_predicate: Some(QuantifierExpr { kind: All, variable: "
                      "\"`hop_N\""),
            std::string::npos);
}

TEST(PlannerMatch, ReanchoringSwapsQuantifiedInnerNodes) {
  // Hand-built: (x)-[e*1..3 group (s:S)->(t:T)]->(a) with a bound is walked from a backwards.
  ast::PatternPart part;
  part.element.node.variable = "x";
  ast::PatternChain step;
  step.rel.variable = "e";
  step.rel.range = ast::HopRange{1, 3};
  step.rel.qpp_group = std::make_unique<ast::QppGroupInner>();
  step.rel.qpp_group->start.variable = "s";
  step.rel.qpp_group->end.variable = "t";
  step.node.variable = "a";
  part.element.chain.push_back(std::move(step));
  std::vector<ast::PatternPart> parts;
  parts.push_back(ast::clone(part));
  const auto out = planner::reanchor_pattern_parts(parts, {"a"});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].element.node.variable, "a");
  EXPECT_EQ(out[0].element.chain[0].rel.direction, ast::PatternDirection::Incoming);
  EXPECT_EQ(out[0].element.chain[0].rel.qpp_group->start.variable, "t");
  EXPECT_EQ(out[0].element.chain[0].rel.qpp_group->end.variable, "s");
  // A part with list groups keeps its written order.
  parts[0].qpp_list_groups.push_back({"g", {"s"}});
  EXPECT_EQ(planner::reanchor_pattern_parts(parts, {"a"})[0].element.node.variable, "x");
}

// ---- Pattern parts ----

TEST(PlannerPatternPart, ScansLabelsAndProperties) {
  run_cases({
      {"MATCH (a:Person:Admin {name: 'x'}) RETURN a",
       {kProj,
        "  Filter { predicate: FunctionCall { name: \"`has_label\", distinct: false, "
        "args: [Variable(\"a\"), Literal(String(\"Admin\"))] }",
        "    Filter { predicate: Comparison(Property(Variable(\"a\"), \"name\"), [(Eq, "
        "Literal(String(\"x\")))]) }",
        "      AllNodesScan { variable: \"a\", label: Some(\"Person\") }"}},
      {"MATCH (b) MATCH (a:Person {name: b.name, age: 3}) RETURN a",
       {kProj,
        "  Filter { predicate: Comparison(Property(Variable(\"a\"), \"name\"), [(Eq, "
        "Property(Variable(\"b\"), \"name\"))]) }",
        "    CartesianProduct", "      AllNodesScan { variable: \"b\"",
        "      Filter { predicate: Comparison(Property(Variable(\"a\"), \"age\")"}},
      {"MATCH (n {a: 1, b: 2, c: 3}) RETURN n",
       {kProj,
        "  Filter { predicate: BinaryOp(BinaryOp(Comparison(Property(Variable(\"n\"), "
        "\"a\")"}},
      {"MATCH (n {}) RETURN n", {kProj, "  AllNodesScan { variable: \"n\", label: None }"}},
      {"MATCH (a:Person) MATCH (a:Person {name: 'x'}) RETURN a",
       {kProj,
        "  Filter { predicate: Comparison(Property(Variable(\"a\"), \"name\"), [(Eq, "
        "Literal(String(\"x\")))]) }",
        "    Filter { predicate: FunctionCall { name: \"`has_label\", distinct: false, "
        "args: [Variable(\"a\"), Literal(String(\"Person\"))] }",
        "      Filter { predicate: FunctionCall { name: \"`node_visible\"",
        "        AllNodesScan { variable: \"a\", label: Some(\"Person\") }"}},
      {"MATCH (a) MATCH (a:X)-[:KNOWS]->(b) RETURN b",
       {kProj,
        "  Expand(All) { from: \"a\", rel: \"`anon_rel_N\", to: \"b\", types: "
        "[\"KNOWS\"]",
        "    Filter { predicate: FunctionCall { name: \"`has_label\", distinct: false, args: "
        "[Variable(\"a\"), Literal(String(\"X\"))]",
        "      AllNodesScan { variable: \"a\""}},
      {"MATCH (a)<-[r]-(b) RETURN r",
       {kProj, "  Expand(Into) { from: \"a\", rel: \"r\", to: \"b\""}},
      {"MATCH (a)-->(b)-->(a) RETURN a",
       {kProj,
        "  Expand(All) { from: \"b\", rel: \"`anon_rel_N\", to: \"a\", types: [], "
        "range: None, exclude_rels: [\"`anon_rel_N\"] }"}},
      {"MATCH (b) MATCH (a)-->(b) RETURN a",
       {kProj, "  Expand(Into) { from: \"b\", rel: \"`anon_rel_N\", to: \"a\""}},
      {"MATCH (a)-[r:T|$('U')]->(b) RETURN r",
       {kProj, "  Filter { predicate: BinaryOp(Comparison(FunctionCall { name: \"type\"",
        "    Expand(All) { from: \"a\", rel: \"r\", to: \"b\", types: []"}},
      {"MATCH p = (a)-->(b:B) RETURN p",
       {kProj, "  BindPath { variable: \"p\", nodes: [\"a\", \"b\"], rels: [\"`anon_rel_N\"] }",
        "    Filter { predicate: FunctionCall { name: \"`has_label\""}},
      {"MATCH (a {x: 1})-[r {w: 2}]->(b WHERE b.y > a.y) RETURN b",
       {kProj, "  Filter { predicate: Comparison(Property(Variable(\"b\"), \"y\")",
        "    Filter { predicate: Comparison(Property(Variable(\"r\"), \"w\")", "      Expand(All)",
        "        Filter { predicate: Comparison(Property(Variable(\"a\"), "
        "\"x\")"}},
  });
}

TEST(PlannerPatternPart, IndexScans) {
  const planner::LabelPropertySet hints{{"Person", "name"}};
  run_cases(
      {
          // The seek's entry stays as a filter above it.
          {"MATCH (a:Person:Admin {name: 'x'}) RETURN a",
           {kProj, "  Filter { predicate: FunctionCall { name: \"`has_label\"",
            "    Filter { predicate: Comparison(Property(Variable(\"a\"), \"name\"), [(Eq, "
            "Literal(String(\"x\")))]) }",
            "      NodeIndexScan { variable: \"a\", label: \"Person\", property: \"name\", "
            "value: Literal(String(\"x\")) }"}},
          // Every entry of a repeated key is kept, not only the one the seek uses.
          {"MATCH (a:Person {age: 1, name: $n, name: 'y'}) RETURN a",
           {kProj,
            "  Filter { predicate: BinaryOp(BinaryOp(Comparison(Property(Variable(\"a\"), "
            "\"age\"), [(Eq, Literal(Integer(1)))]), And, Comparison(Property(Variable(\"a\"), "
            "\"name\"), [(Eq, Parameter(\"n\"))])), And, Comparison(Property(Variable(\"a\"), "
            "\"name\"), [(Eq, Literal(String(\"y\")))])) }",
            "    NodeIndexScan { variable: \"a\", label: \"Person\", property: \"name\", value: "
            "Parameter(\"n\") }"}},
          {"MATCH (b) MATCH (a:Person {name: b.name}) RETURN a",
           {kProj, "  Filter { predicate: Comparison(Property(Variable(\"a\"), \"name\")",
            "    CartesianProduct", "      AllNodesScan { variable: \"b\"",
            "      AllNodesScan { variable: \"a\", label: Some(\"Person\") }"}},
      },
      hints);
}

TEST(PlannerPatternPart, BoundRelationships) {
  run_cases({
      {"MATCH ()-[r]->() WITH r MATCH (a:A)-[r]->(b {x: 1}) RETURN a",
       {kProj, "  Filter { predicate: Comparison(Property(Variable(\"b\"), \"x\")",
        "    Filter { predicate: FunctionCall { name: \"`has_label\", distinct: false, args: "
        "[Variable(\"a\"), Literal(String(\"A\"))]",
        "      BindEdgeEndpoints { edge: \"r\", from: \"a\", to: \"b\", types: [], direction: "
        "Outgoing }",
        "        Projection"}},
      {"MATCH ()-[r]->() WITH r MATCH p = (a)-[r]->(b) RETURN p",
       {kProj, "  BindPath { variable: \"p\", nodes: [\"a\", \"b\"], rels: [\"r\"] }",
        "    BindEdgeEndpoints"}},
      {"MATCH ()-[r]->() WITH r MATCH (a)-[r]->(b)-->(c) RETURN c",
       {kProj,
        "  Filter { predicate: Comparison(FunctionCall { name: \"id\", distinct: false, "
        "args: [Variable(\"`recheck_r_N\")]"}},
      {"MATCH ()-[r*]->() WITH r MATCH (x)-[r*]->(y:Y) RETURN x",
       {kProj,
        "  Filter { predicate: FunctionCall { name: \"`has_label\", distinct: false, "
        "args: [Variable(\"y\"), Literal(String(\"Y\"))]",
        "    BindPathEndpoints { rel: \"r\", from: \"x\", to: \"y\", direction: Outgoing }",
        "      Projection"}},
      {"MATCH (s)-[r*]->() WITH s, r MATCH (s)-[r*]->(m:M)-[q]->(t) RETURN t",
       {kProj,
        "  Expand(All) { from: \"m\", rel: \"q\", to: \"t\", types: [], range: None, "
        "exclude_rels: [\"r\"] }",
        "    Filter { predicate: FunctionCall { name: \"`has_label\", distinct: false, args: "
        "[Variable(\"m\"), Literal(String(\"M\"))]",
        "      BindPathEndpoints { rel: \"r\", from: \"s\", to: \"m\", direction: Outgoing }",
        "        Projection"}},
  });
}

TEST(PlannerPatternPart, VariableLength) {
  run_cases({
      {"MATCH (a)-[r*2..5]->(b) RETURN r",
       {kProj,
        "  Expand(All) { from: \"a\", rel: \"r\", to: \"b\", types: [], range: "
        "Some((Some(2), Some(5))), exclude_rels: [] }",
        "    AllNodesScan"}},
      {"MATCH (a)-[*..5]->(b) RETURN b",
       {kProj,
        "  Expand(All) { from: \"a\", rel: \"`anon_rel_N\", to: \"b\", types: [], "
        "range: Some((None, Some(5)))"}},
      {"MATCH (a)-[r*1..3 {since: 2020}]->(b) RETURN b",
       {kProj,
        "  Filter { predicate: QuantifierExpr { kind: All, variable: \"`hop_N\", "
        "list_expr: Variable(\"r\"), predicate: Comparison(Property(Variable(\"`hop_N\"), "
        "\"since\"), [(Eq, Literal(Integer(2020)))]) } }",
        "    Expand(All)"}},
      {"MATCH (a)-[r*1..2 WHERE r.w > 1]->(b) RETURN b",
       {kProj,
        "  Filter { predicate: QuantifierExpr { kind: All, variable: \"r\", list_expr: "
        "Variable(\"r\"), predicate: Comparison(Property(Variable(\"r\"), \"w\")"}},
      {"MATCH (a)-[r WHERE r.w > 1]->(b) RETURN b",
       {kProj, "  Filter { predicate: Comparison(Property(Variable(\"r\"), \"w\")"}},
      // A per-hop value that reads a later variable waits until that variable is bound.
      {"MATCH (a)-[r* {w: c.w}]->(b)-->(c) RETURN c",
       {kProj, "  Filter { predicate: QuantifierExpr { kind: All, variable: \"`hop_N\"",
        "    Expand(All) { from: \"b\"", "      Expand(All) { from: \"a\", rel: \"r\""}},
  });
}

TEST(PlannerPatternPart, QuantifiedGroups) {
  // Hand-built, as the parser's quantified syntax may lower differently: e{1,3} with inner
  // (a:A) and (b), and a group whose inner nodes carry nothing.
  const auto part_with_group = [](bool tested) {
    ast::PatternPart part;
    part.element.node.variable = "x";
    ast::PatternChain step;
    step.rel.variable = "e";
    step.rel.range = ast::HopRange{1, 3};
    step.rel.qpp_group = std::make_unique<ast::QppGroupInner>();
    if (tested) {
      step.rel.qpp_group->start.variable = "a";
      step.rel.qpp_group->start.labels = {"A"};
      step.rel.qpp_group->end.variable = "b";
      ast::MapLiteral props;
      props.entries.emplace_back("k", ast::Literal::integer(1));
      step.rel.qpp_group->end.properties = ast::Expr(std::move(props));
      step.rel.qpp_group->end.variable.reset();
    }
    step.node.variable = "y";
    part.element.chain.push_back(std::move(step));
    return part;
  };
  const auto text_of = [](const ast::PatternPart& part) {
    auto r = planner::plan_pattern_part(part, {}, {});
    return testing::normalize_names(planner::render_plan_tree(r.plan));
  };
  EXPECT_TRUE(lines_in_order(
      text_of(part_with_group(true)),
      {"Filter { predicate: QuantifierExpr { kind: All, variable: \"`qpp_hop_N\", list_expr: "
       "Variable(\"`qpp_dst_N\"), predicate: Comparison(Property(Variable(\"`qpp_hop_N\"), "
       "\"k\")",
       "  Filter { predicate: QuantifierExpr { kind: All, variable: \"`qpp_hop_N\", list_expr: "
       "Variable(\"a\"), predicate: FunctionCall { name: \"`has_label\", distinct: false, args: "
       "[Variable(\"`qpp_hop_N\"), Literal(String(\"A\"))] } } }",
       "    BindQppGroups { from: \"x\", rel: \"e\", src: Some(\"a\"), dst: "
       "Some(\"`qpp_dst_N\") }",
       "      Expand(All) { from: \"x\", rel: \"e\", to: \"y\""}));
  EXPECT_EQ(text_of(part_with_group(false)).find("BindQppGroups"), std::string::npos);
}

TEST(PlannerPatternPart, GraftInput) {
  planner::LogicalPlan fragment = planner::Filter{
      planner::box(planner::ExpandAll{
          {planner::box(planner::EmptyRow{}), "a", "r", "b", {}, std::nullopt, {}}}),
      ast::Literal::boolean(true)};
  planner::LogicalPlan grafted =
      planner::graft_input(std::move(fragment), planner::AllNodesScan{"a", std::nullopt});
  EXPECT_TRUE(lines_in_order(planner::render_plan_tree(grafted),
                             {"Filter", "  Expand(All)", "    AllNodesScan { variable: \"a\""}));
  planner::LogicalPlan lone =
      planner::graft_input(planner::EmptyRow{}, planner::AllNodesScan{"z", std::nullopt});
  EXPECT_EQ(lone.kind(), planner::LogicalPlan::Kind::AllNodesScan);
}

// ---- Names ----

TEST(PlannerNames, GeneratedNamesNeverMeetTheStatementsNames) {
  // The statement names variables after the next anonymous names, with and without the old "__"
  // spelling; the plan's anonymous names must be none of them.
  const std::string probe = planner::generate_name("anon_");
  ASSERT_TRUE(ast::is_generated_name(probe));
  const std::uint64_t next = std::stoull(probe.substr(6)) + 1;
  std::string query = "MATCH (n) WITH n";
  for (std::uint64_t i = next; i < next + 4; ++i) {
    const std::string k = std::to_string(i);
    query += ", 1 AS __anon_" + k + ", 2 AS __anon_rel_" + k + ", 3 AS anon_" + k +
             ", 4 AS `anon_rel_" + k + "`";
  }
  query += " MATCH (n)-->()-->() RETURN n";
  const std::string text = planner::render_plan_tree(testing::plan_of(query));
  for (std::uint64_t i = next; i < next + 4; ++i) {
    const std::string k = std::to_string(i);
    for (const std::string written :
         {"__anon_" + k, "__anon_rel_" + k, "anon_" + k, "anon_rel_" + k}) {
      EXPECT_EQ(text.find("to: \"" + written + "\""), std::string::npos) << text;
      EXPECT_EQ(text.find("rel: \"" + written + "\""), std::string::npos) << text;
    }
  }
  EXPECT_NE(text.find("rel: \"`anon_rel_"), std::string::npos) << text;
}

TEST(PlannerNames, RecheckNamesCarryTheVariable) {
  const std::string name = planner::generate_recheck_name("a");
  EXPECT_EQ(name.rfind("`recheck_a_", 0), 0u);
}

// ---- Expression helpers ----

ast::Expr expr_of(const std::string& text) {
  auto parsed = parser::parse_query("RETURN " + text);
  auto& ret = *parsed.statement.as<ast::RegularQuery>()->single.final_part.return_clause;
  return std::move(ret.items.items[0].expr);
}

TEST(PlannerExprHelpers, Dependencies) {
  struct Case {
    const char* expr;
    std::set<std::string> names;
  };
  const Case cases[] = {
      {"a.x + $p", {"a"}},
      {"1 + 2", {}},
      {"f(a, b.c)", {"a", "b"}},
      {"[x IN a.list WHERE x > 0 | x * 2]", {"a", "x"}},
      {"reduce(s = 0, y IN b.list | s + y)", {"s", "y", "b"}},
      {"all(z IN c.list WHERE z > 0)", {"c", "z"}},
      {"EXISTS { (a)-[r]->(b) WHERE b.v = c.v }", {"a", "r", "b", "c"}},
      {"n {.name, k: m.x}", {"n", "m"}},
      {"CASE WHEN a.x THEN b ELSE c END", {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expr);
    ast::NameSet names;
    ast::expr_dependencies(expr_of(c.expr), names);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), c.names);
  }
  EXPECT_EQ(ast::and_conjunct_refs(expr_of("(a AND b) AND (c AND d)")).size(), 4u);
  EXPECT_EQ(ast::and_conjunct_refs(expr_of("a OR b")).size(), 1u);
}

TEST(PlannerExprHelpers, DisplayNames) {
  struct Case {
    const char* expr;
    const char* text;
  };
  const Case cases[] = {
      {"count(*)", "count(*)"},
      {"sum(DISTINCT n.x)", "sum(DISTINCT n.x)"},
      {"a.x + 1", "a.x + 1"},
      {"'Jo'", "\"Jo\""},
      {"1.5", "1.5"},
      {"2.0", "2"},
      {"-3", "UnaryOp(Neg, Literal(Integer(3)))"},
      {"null", "null"},
      {"[1]", "ListLiteral([Literal(Integer(1))])"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ast::expr_display_name(expr_of(c.expr)), c.text) << c.expr;
  }
}

TEST(PlannerExprHelpers, PatternPredicates) {
  const auto render = [](const ast::Expr& e) { return ast::render(e); };
  auto [local, deferred] = planner::split_property_map("n", expr_of("{a: 1, b: m.x, c: n.b}"));
  EXPECT_EQ(render(deferred),
            "Comparison(Property(Variable(\"n\"), \"b\"), [(Eq, Property(Variable(\"m\"), "
            "\"x\"))])");
  EXPECT_EQ(render(local).rfind("BinaryOp(Comparison(Property(Variable(\"n\"), \"a\")", 0), 0u);
  auto [l2, d2] = planner::split_property_map("n", expr_of("$map"));
  EXPECT_TRUE(planner::is_true_literal(l2) && planner::is_true_literal(d2));
  std::vector<ast::Expr> dynamic;
  dynamic.push_back(ast::Parameter{"t"});
  EXPECT_EQ(render(planner::type_alternatives("r", {"A"}, dynamic)),
            "BinaryOp(Comparison(FunctionCall { name: \"type\", distinct: false, args: "
            "[Variable(\"r\")] }, [(Eq, Literal(String(\"A\")))]), Or, Comparison(FunctionCall "
            "{ name: \"type\", distinct: false, args: [Variable(\"r\")] }, [(Eq, "
            "Parameter(\"t\"))]))");
  EXPECT_THROW(planner::type_alternatives("r", {}, {}), std::logic_error);
  const auto map = expr_of("{k: 1, j: 2, k: 3}");
  EXPECT_EQ(planner::entry_predicates("n", map.as<ast::MapLiteral>()->entries, "k").size(), 1u);
}

// ---- Statements ----

TEST(PlannerStatements, SchemaAndShow) {
  run_cases({
      {"CREATE INDEX idx IF NOT EXISTS FOR (n:Person) ON (n.name, n.age)",
       {"CreateIndex { name: \"idx\", label: \"Person\", property: \"name\", "
        "extra_properties: [\"age\"], if_not_exists: true }"}},
      {"DROP INDEX idx IF EXISTS", {"DropIndex { name: \"idx\", if_exists: true }"}},
      {"CREATE CONSTRAINT c FOR (n:P) REQUIRE n.id IS UNIQUE",
       {"CreateConstraint { name: \"c\", label: \"P\", property: \"id\", extra_properties: "
        "[], kind: \"UNIQUE\", on_relationship: false, if_not_exists: false }"}},
      {"SHOW FUNCTIONS", {"ShowFunctions"}},
      {"SHOW INDEXES YIELD name WHERE name = 'x' RETURN name",
       {kProj, "  Projection { columns: [ProjectionItem { expr: Variable(\"name\")",
        "    ShowIndexes"}},
  });
}

TEST(PlannerStatements, SubqueriesInTransactions) {
  run_cases({
      {"MATCH (n) CALL { WITH n SET n.x = 1 } IN TRANSACTIONS OF 10 ROWS ON ERROR CONTINUE "
       "REPORT STATUS AS s RETURN s",
       {kProj,
        "  CallInTransactions { batch_size: Some(Literal(Integer(10))), on_error: Continue, "
        "report_status: Some(\"s\"), yields: [] }",
        "    AllNodesScan { variable: \"n\"", "    SetProperty", "      Projection",
        "        EmptyRow"}},
      {"MATCH (n) CALL (n) { RETURN n.x AS x } RETURN x",
       {kProj, "  CallSubquery { imports: Some([\"n\"]), yields: [\"x\"] }"}},
      {"MATCH (a)((x)-[:R]->(y:Y)){1,3}(b) RETURN a",
       {kProj,
        "  Filter { predicate: QuantifierExpr { kind: All, variable: \"`qpp_hop_N\", list_expr: "
        "Variable(\"y\")",
        "    BindQppGroups { from: \"a\", rel: \"`anon_rel_N\", src: Some(\"x\"), dst: "
        "Some(\"y\") }",
        "      Expand(All) { from: \"a\", rel: \"`anon_rel_N\", to: \"b\", types: [\"R\"], "
        "range: Some((Some(1), Some(3)))"}},
  });
}

}  // namespace
}  // namespace lumivale::cypher
