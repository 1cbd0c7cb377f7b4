// The optimizer as a whole: the pass order, the write path, and the plans lumi-inspect's
// checks name, on real planned queries and small stores.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "optimizer_test_util.h"

namespace lumivale::cypher {
namespace {

using testing::lines_in_order;
using testing::optimized;
using testing::plan_text;

TEST(OptimizerOrder, PassTable) {
  const std::vector<std::string> expected = {"fold_filter_predicate",
                                             "introduce_index_seek",
                                             "split_filter_conjunctions",
                                             "push_down_filter",
                                             "merge_filters",
                                             "label_filter_to_scan",
                                             "type_filter_to_expand",
                                             "introduce_index_lookup_join",
                                             "or_equalities_to_index_union",
                                             "id_equality_to_seek",
                                             "id_range_to_scan",
                                             "reverse_expand_chain",
                                             "join_ordering",
                                             "split_filter_conjunctions",
                                             "push_down_filter",
                                             "merge_filters",
                                             "id_equality_to_seek",
                                             "id_range_to_scan",
                                             "product_to_hash_join",
                                             "reverse_expand_chain",
                                             "introduce_index_seek",
                                             "point_predicate_to_index_scan",
                                             "string_predicate_to_text_index_scan",
                                             "distinct_expansion",
                                             "expand_to_edge_type_scan",
                                             "push_aggregation_into_product",
                                             "unread_relationship_lists",
                                             "fuse_scan_filter_project"};
  const auto& table = optimizer::pass_sequence();
  ASSERT_EQ(table.size(), expected.size());
  std::string groups;
  int passes = 0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].name, expected[i]) << i;
    groups += table[i].group;
    if (table[i].kind == optimizer::SequenceEntry::Kind::Pass) ++passes;
  }
  EXPECT_EQ(passes, 26);
  EXPECT_EQ(groups, "AAAAAAAAAAAA-BBBBBBBBBB-CCCC");
}

// A pass hands its rule only the kinds of node the table names; the rule must leave every
// other kind as it is, so sweeping with the mask and without it gives the same plan, at every
// stage of the sequence.
TEST(OptimizerOrder, PassRootKindsChangeNothing) {
  core::GraphStore graph;
  for (int i = 0; i < 60; ++i) graph.create_node({"Person"}, {});
  graph.create_text_index("t", "Doc", "title");
  graph.create_point_index("p", "Place", "loc");
  graph.analyze_statistics({});
  const planner::LabelPropertySet hints = {
      {"P", "x"}, {"Q", "y"}, {"Person", "name"}, {"B", "ref"}};
  const optimizer::RuleContext context{graph, hints};
  const char* queries[] = {
      "MATCH (a:Person)-[:KNOWS]->(b:Person), (c:City) WHERE a.name = $n AND b.age > 30 AND "
      "b.city = c.name AND id(a) > 3 RETURN c.name AS city, count(DISTINCT b) AS people ORDER BY "
      "people DESC LIMIT 10",
      "MATCH (a:P)-[]->(b:Q) WHERE a.x = 1 OR b.y = 2 RETURN a, b",
      "MATCH (a) WITH count(a) AS c MATCH (b) RETURN c, count(b)",
      "MATCH (d:Doc) WHERE d.title STARTS WITH 'J' RETURN d",
      "MATCH (n:Place) WHERE point.withinbbox(n.loc, $lo, $hi) RETURN n",
      "MATCH (a)-[r:T]->(b) WHERE true AND a:Person RETURN a.name LIMIT 3",
      "MATCH (a)-[r:T]->(b) RETURN a, b",
      "MATCH (n:Person) RETURN n.name LIMIT 5",
      "MATCH (c:C)-[:T*1..3]->(x) RETURN DISTINCT x.id",
      "MATCH (a:A), (b:B) WHERE b.ref = a.id RETURN a, b",
      "MATCH (n) WHERE id(n) = 7 OPTIONAL MATCH (n)-[:T]->(m) RETURN n, m",
  };
  const auto text = [](const planner::LogicalPlan& plan) {
    return testing::normalize_names(planner::render_plan_tree(plan));
  };
  const auto check = [&](planner::LogicalPlan plan) {
    for (const optimizer::SequenceEntry& entry : optimizer::pass_sequence()) {
      if (entry.kind != optimizer::SequenceEntry::Kind::Pass) {
        plan = entry.apply(std::move(plan), context);
        continue;
      }
      SCOPED_TRACE(entry.name);
      const std::string every =
          text(optimizer::run_pass(plan.clone(), entry.apply, context, optimizer::kAllKinds));
      plan = optimizer::run_pass(std::move(plan), entry.apply, context, entry.roots);
      EXPECT_EQ(text(plan), every);
    }
  };
  for (const char* query : queries) {
    SCOPED_TRACE(query);
    check(testing::plan_of(query, hints));
  }
  // A literal Limit over a fusable projection, which the planner itself places below it.
  check(planner::Limit{planner::box(testing::plan_of("MATCH (n:Person) RETURN n.name", hints)),
                       ast::Literal::integer(3)});
}

TEST(OptimizerOrder, ReadPlans) {
  core::GraphStore graph;
  const planner::LabelPropertySet hints = {{"Person", "name"}};
  struct Case {
    const char* query;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      // No product: groups A, B and C still run (C turns the hop into a type scan).
      {"MATCH (a)-[r:T]->(b) RETURN a", {"Projection", "  EdgeTypeScan"}},
      // The equality reaches the labelled scan only after splitting and push-down, so the
      // second index-seek pass (group B) turns it into a seek.
      {"MATCH (n:Person), (m) WHERE n.name = 'Ann' AND m.x = 1 RETURN n",
       {"  CartesianProduct",
        "    Filter { predicate: Comparison(Property(Variable(\"n\"), "
        "\"name\")",
        "      NodeIndexScan { variable: \"n\", label: \"Person\", property: \"name\""}},
      // Merging follows splitting in both groups, so a conjunction over one scan is whole
      // again when the id seeks run: the seek takes its conjunct, the rest stays a Filter.
      {"MATCH (n) WHERE id(n) = 1 AND n.x = 2 RETURN n",
       {"  Filter { predicate: Comparison(Property(Variable(\"n\"), \"x\")",
        "    NodeByIdSeek { variable: \"n\", label: None, id_expr: Literal(Integer(1)), list: "
        "false }"}},
      {"MATCH (a:A), (b:B) WHERE a.id = b.ref RETURN a, b",
       {"  HashJoin { left_keys: [Property(Variable(\"a\"), \"id\")], right_keys: "
        "[Property(Variable(\"b\"), \"ref\")] }"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_TRUE(lines_in_order(optimized(c.query, hints, &graph), c.lines));
  }
}

TEST(OptimizerOrder, WritePath) {
  core::GraphStore graph;
  // The read part below the lowest write gets the whole sequence, as a plan that only reads.
  EXPECT_TRUE(lines_in_order(optimized("MATCH (n) WHERE id(n) = 1 SET n.x = 1 RETURN n"),
                             {"Projection", "  SetProperty", "    NodeByIdSeek"}));
  const std::string set_expand = optimized("MATCH (a)-[r:T]->(b) WHERE a.x = 1 SET b.y = 2");
  EXPECT_TRUE(lines_in_order(set_expand,
                             {"SetProperty", "  Expand(All)", "    Filter", "      AllNodesScan"}));
  EXPECT_TRUE(lines_in_order(optimized("MATCH (a)-[r:T]->(b) SET b.y = 2"),
                             {"SetProperty", "  EdgeTypeScan"}));
  // A read part above a write is optimized around it, the write's side drained first; the write
  // keeps its own optimized input.
  EXPECT_TRUE(lines_in_order(
      optimized("MATCH (n) WHERE id(n) = 1 CREATE (f:F) WITH f MATCH (a:A), (b:B) "
                "WHERE b.ref = a.id CREATE (f)-[:X]->(b)"),
      {"CreateRelationship", "  HashJoin", "    CartesianProduct", "      Projection",
       "        CreateNode", "          NodeByIdSeek", "      AllNodesScan", "    AllNodesScan"}));
  // A write inside a union branch, or a schema command, leaves the plan exactly as planned.
  for (const char* query :
       {"MATCH (n) WHERE id(n) = 1 RETURN n AS x UNION CREATE (m) RETURN m AS x",
        "MATCH (a), (b) WHERE true CREATE (a)-[:T]->(b)", "CREATE INDEX i FOR (n:L) ON (n.p)"}) {
    SCOPED_TRACE(query);
    const std::string planned = plan_text(query);
    const std::string text = optimized(query);
    if (std::string(query).rfind("MATCH (a), (b)", 0) == 0) {
      // The CREATE's input is a product: its read part is optimized (the true Filter folds).
      EXPECT_EQ(text.find("Filter"), std::string::npos) << text;
    } else {
      EXPECT_EQ(text, planned);
    }
  }
}

TEST(OptimizerOrder, FixtureShapes) {
  core::GraphStore graph;
  for (int i = 0; i < 100; ++i) graph.create_node({"L0"}, {});
  for (int i = 0; i < 1000; ++i) graph.create_node({"L1"}, {});
  graph.create_node({"L2"}, {});
  EXPECT_TRUE(lines_in_order(
      optimized("MATCH (a:L0), (b:L1), (c:L2) RETURN a, b, c", {}, &graph),
      {"  CartesianProduct", "    AllNodesScan { variable: \"b\"", "    CartesianProduct",
       "      AllNodesScan { variable: \"a\"", "      AllNodesScan { variable: \"c\""}));

  core::GraphStore people;
  for (int i = 0; i < 60; ++i) people.create_node({"Person"}, {});
  EXPECT_TRUE(
      lines_in_order(optimized("MATCH (n) WHERE true AND n:Person RETURN n.name", {}, &people),
                     {"ScanFilterProject { variable: \"n\", label: Some(\"Person\"), filter: "
                      "Some(FunctionCall { name: \"`has_label\""}));

  core::GraphStore few;
  for (int i = 0; i < 49; ++i) few.create_node({"Person"}, {});
  for (int i = 0; i < 100; ++i) few.create_node({"Other"}, {});
  few.analyze_statistics({});
  EXPECT_TRUE(lines_in_order(optimized("MATCH (n) WHERE true AND n:Person RETURN n.name", {}, &few),
                             {"Projection", "  Filter", "    AllNodesScan"}));
}

}  // namespace
}  // namespace lumivale::cypher
