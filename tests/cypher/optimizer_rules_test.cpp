// The rewrite rules one by one on planned queries: each table row names the query, the rules
// run in order, and the plan lines that must appear (or, for an empty list, that the plan is
// exactly as planned).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "cypher/optimizer/rewrite/distinct_expand.h"
#include "optimizer_test_util.h"

namespace lumivale::cypher {
namespace {

using testing::after_rules;
using testing::lines_in_order;

struct RuleCase {
  const char* query;
  std::vector<std::string> lines;     // empty: the plan must come back as planned
  std::vector<std::string> absent{};  // substrings that must not appear anywhere
};

void run_rule_cases(std::initializer_list<const char*> rules, const std::vector<RuleCase>& cases,
                    const planner::LabelPropertySet& hints = {},
                    const core::GraphStore* graph = nullptr) {
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.query);
    const std::string text = after_rules(c.query, rules, hints, graph);
    if (c.lines.empty()) {
      EXPECT_EQ(text, after_rules(c.query, {}, hints, graph));
    } else {
      EXPECT_TRUE(lines_in_order(text, c.lines));
    }
    for (const std::string& a : c.absent)
      EXPECT_EQ(text.find(a), std::string::npos) << a << "\n" << text;
  }
}

const char* kScanN = "    AllNodesScan { variable: \"n\"";
const char* kFilter = "Filter {";

TEST(OptimizerRules, ConstantFolding) {
  run_rule_cases(
      {"fold_filter_predicate"},
      {
          {"MATCH (n) WHERE true RETURN n", {"Projection", "  AllNodesScan"}, {kFilter}},
          {"MATCH (n) WHERE false RETURN n", {"  Filter { predicate: Literal(Bool(false)) }"}},
          {"MATCH (n) WHERE null RETURN n", {"  Filter { predicate: Literal(Null) }"}},
          {"MATCH (n) WHERE 1 < 2 AND n.age > 30 RETURN n",
           {"  Filter { predicate: Comparison(Property(Variable(\"n\"), \"age\"), [(Gt, "
            "Literal(Integer(30)))]) }"}},
          {"MATCH (n) WHERE n.age > 30 OR 2 = 2 RETURN n", {"  AllNodesScan"}, {kFilter}},
          {"MATCH (n) WHERE NOT (1 = 2) RETURN n", {"  AllNodesScan"}, {kFilter}},
          {"MATCH (n) WHERE NOT null RETURN n", {"  Filter { predicate: Literal(Null) }"}},
          {"MATCH (n) WHERE null AND false RETURN n",
           {"  Filter { predicate: Literal(Bool(false)) }"}},
          {"MATCH (n) WHERE null AND true RETURN n", {"  Filter { predicate: Literal(Null) }"}},
          {"MATCH (n) WHERE 1 = 1.0 RETURN n", {"  AllNodesScan"}, {kFilter}},
          {"MATCH (n) WHERE 'abc' < 'abd' AND 'ab' < 'abc' RETURN n",
           {"  AllNodesScan"},
           {kFilter}},
          // Bytes compare unsigned: 'z' (0x7a) sorts before the lead byte of 'é' (0xc3).
          {"MATCH (n) WHERE 'z' < 'é' RETURN n", {"  AllNodesScan"}, {kFilter}},
          {"MATCH (n) WHERE 2 < 1.5 RETURN n", {"  Filter { predicate: Literal(Bool(false)) }"}},
          {"MATCH (n) WHERE true = 1 RETURN n", {}},
          {"MATCH (n) WHERE true < false RETURN n", {}},
          {"MATCH (n) WHERE 1 < 2 < 3 RETURN n", {}},
          {"MATCH (n) WHERE coalesce(1 = 2) RETURN n", {}},
          {"MATCH (n) WHERE -(1) < 0 RETURN n", {}},
          {"MATCH (n) WITH n WHERE 1 = 1 RETURN n", {}},
      });
}

TEST(OptimizerRules, IdSeeks) {
  const std::initializer_list<const char*> rules = {"split_filter_conjunctions",
                                                    "id_equality_to_seek", "id_range_to_scan"};
  run_rule_cases(
      rules,
      {
          {"MATCH (n) WHERE id(n) = 7 RETURN n",
           {"  NodeByIdSeek { variable: \"n\", label: None, id_expr: Literal(Integer(7)), list: "
            "false }"},
           {kFilter}},
          {"MATCH (n) WHERE 7 = id(n) RETURN n", {"  NodeByIdSeek { variable: \"n\""}},
          {"MATCH (n) WHERE ID(n) = $p RETURN n",
           {"  NodeByIdSeek { variable: \"n\", label: None, id_expr: Parameter(\"p\"), list: false "
            "}"}},
          {"MATCH (n:L) WHERE id(n) = 7 RETURN n",
           {"  NodeByIdSeek { variable: \"n\", label: Some(\"L\")"}},
          {"MATCH (n) WHERE id(n) = 7.0 RETURN n", {}},
          {"MATCH (n) WHERE id(n) = '7' RETURN n", {}},
          {"MATCH (n) WHERE id(n) = n.x RETURN n", {}},
          {"MATCH (n) WHERE id(n) <> 5 RETURN n", {}},
          {"MATCH (n) WHERE 1 < id(n) < 5 RETURN n", {}},
          {"MATCH (n) WHERE id(n) > 5 RETURN n",
           {"  NodeByIdRangeScan { variable: \"n\", label: None, lower: "
            "Some(BinaryOp(Literal(Integer(5)), Add, Literal(Integer(1)))), upper: None }"}},
          {"MATCH (n) WHERE 5 > id(n) RETURN n",
           {"  NodeByIdRangeScan { variable: \"n\", label: None, lower: None, upper: "
            "Some(Literal(Integer(5))) }"}},
          {"MATCH (n) WHERE id(n) <= $p RETURN n",
           {"  NodeByIdRangeScan { variable: \"n\", label: None, lower: None, upper: "
            "Some(BinaryOp(Parameter(\"p\"), Add, Literal(Integer(1)))) }"}},
          {"MATCH (n) WHERE id(n) >= 3 RETURN n",
           {"  NodeByIdRangeScan { variable: \"n\", label: None, lower: Some(Literal(Integer(3))), "
            "upper: None }"}},
          // The largest integer: no upper bound for <=, and > keeps its Filter instead of an
          // overflowing bound.
          {"MATCH (n) WHERE id(n) <= 9223372036854775807 RETURN n",
           {"  NodeByIdRangeScan { variable: \"n\", label: None, lower: None, upper: None }"}},
          {"MATCH (n) WHERE id(n) > 9223372036854775807 RETURN n", {}},
          {"MATCH (n) WHERE id(n) = 1 AND n.x = 2 RETURN n",
           {"  Filter { predicate: Comparison(Property(Variable(\"n\"), \"x\")",
            "    NodeByIdSeek { variable: \"n\""}},
      });
  // A list of ids seeks each; nulls, duplicates and a value that is no list are the seek's to
  // answer as the test did. A list read from the row is left, and so is an IN after another
  // conjunct of one Filter (the test is not made on every node there); an equality wins.
  run_rule_cases(
      rules,
      {
          {"MATCH (n) WHERE id(n) IN $ids RETURN n",
           {"  NodeByIdSeek { variable: \"n\", label: None, id_expr: Parameter(\"ids\"), list: "
            "true }"},
           {"AllNodesScan", kFilter}},
          {"MATCH (n:L) WHERE id(n) IN [1, $p, null, 'a', -2] AND n.x = 2 RETURN n",
           {"  Filter { predicate: Comparison(Property(Variable(\"n\"), \"x\")",
            "    NodeByIdSeek { variable: \"n\", label: Some(\"L\"), id_expr: ListLiteral("},
           {"AllNodesScan", "In("}},
          {"MATCH (n) WHERE id(n) IN n.xs RETURN n", {}},
          {"MATCH (n) WHERE id(n) IN [1, n.x] RETURN n", {}},
          {"MATCH (n) WHERE id(n) + 0 IN $ids RETURN n", {}},
          {"MATCH (n) WHERE n.x IN $ids RETURN n", {}},
      });
  run_rule_cases(
      {"id_equality_to_seek"},
      {
          {"MATCH (n) WHERE id(n) IN $ids AND n.x = 2 RETURN n",
           {"  Filter { predicate: Comparison(",
            "    NodeByIdSeek { variable: \"n\", label: None, id_expr: Parameter(\"ids\"), list: "
            "true }"}},
          {"MATCH (n) WHERE n.x = 2 AND id(n) IN $ids RETURN n", {}},
          {"MATCH (n) WHERE id(n) IN $ids AND id(n) = 3 RETURN n",
           {"  Filter { predicate: In(",
            "    NodeByIdSeek { variable: \"n\", label: None, id_expr: Literal(Integer(3)), list: "
            "false }"}},
      });
  // A Filter over a product (the id belongs to one side) is not a Filter over a scan.
  run_rule_cases({"id_equality_to_seek"}, {{"MATCH (n), (m) WHERE id(m) = 7 RETURN n", {}}});
}

TEST(OptimizerRules, FilterPlacement) {
  const std::initializer_list<const char*> rules = {"split_filter_conjunctions", "push_down_filter",
                                                    "merge_filters"};
  const char* ax = "Comparison(Property(Variable(\"a\"), \"x\"), [(Eq, Literal(Integer(1)))])";
  const char* by = "Comparison(Property(Variable(\"b\"), \"y\"), [(Eq, Literal(Integer(2)))])";
  run_rule_cases(
      rules,
      {
          {"MATCH (a)-[r]->(b) WHERE a.x = 1 AND b.y = 2 RETURN a",
           {std::string("  Filter { predicate: ") + by, "    Expand(All)",
            std::string("      Filter { predicate: ") + ax, "        AllNodesScan"}},
          // The inner conjunct's Filter does not hold the outer one above the expansion.
          {"MATCH (a)-[r]->(b) WHERE b.y = 2 AND a.x = 1 RETURN a",
           {std::string("  Filter { predicate: ") + by, "    Expand(All)",
            std::string("      Filter { predicate: ") + ax, "        AllNodesScan"}},
          {"MATCH (a), (b) WHERE a.x = 1 AND b.y = 2 RETURN a",
           {"  CartesianProduct", std::string("    Filter { predicate: ") + ax,
            "      AllNodesScan { variable: \"a\"", std::string("    Filter { predicate: ") + by,
            "      AllNodesScan { variable: \"b\""}},
          {"MATCH (a), (b) WHERE a.x = b.y RETURN a", {"  Filter", "    CartesianProduct"}},
          {"MATCH (a), (b) WHERE $flag RETURN a",
           {"  CartesianProduct", "    Filter { predicate: Parameter(\"flag\") }",
            "      AllNodesScan { variable: \"a\""}},
          {"MATCH (a)-[r]->(b), (c) WHERE a.x = 1 OR b.y = 2 RETURN a",
           {"  CartesianProduct", "    Filter", "      Expand(All)"}},
          {"MATCH (a) OPTIONAL MATCH (a)-[r]->(b) WITH a, b WHERE a.x = 1 RETURN a", {}},
      });
  // Three filters stacked on one scan merge innermost first.
  const std::string merged = after_rules("MATCH (n) WHERE n.a = 1 AND n.b = 2 AND n.c = 3 RETURN n",
                                         {"split_filter_conjunctions", "merge_filters"});
  EXPECT_TRUE(lines_in_order(
      merged, {"  Filter { predicate: BinaryOp(BinaryOp(Comparison(Property(Variable(\"n\"), "
               "\"a\")"}));
  EXPECT_EQ(merged.find("\"c\")"), merged.rfind("\"c\")"));
}

TEST(OptimizerRules, IndexSeeks) {
  const planner::LabelPropertySet hints = {{"Person", "name"},
                                           {"Person",
                                            "name\x1f"
                                            "age"},
                                           {"City",
                                            "name\x1f"
                                            "zip"}};
  const char* eq_ann =
      "  Filter { predicate: Comparison(Property(Variable(\"n\"), \"name\"), [(Eq, "
      "Literal(String(\"Ann\")))]) }";
  run_rule_cases(
      {"introduce_index_seek"},
      {
          {"MATCH (n:Person) WHERE n.name = 'Ann' RETURN n",
           {eq_ann,
            "    NodeIndexScan { variable: \"n\", label: \"Person\", property: \"name\", "
            "value: Literal(String(\"Ann\")) }"}},
          {"MATCH (n:Person) WHERE 'Ann' = n.name RETURN n",
           {"    NodeIndexScan { variable: \"n\", label: \"Person\", property: \"name\""}},
          {"MATCH (n:Person) WHERE n.name = null RETURN n",
           {"    NodeIndexScan { variable: \"n\", label: \"Person\", property: \"name\", value: "
            "Literal(Null) }"}},
          {"MATCH (n:Person) WHERE n.name = $who RETURN n",
           {"    NodeIndexScan { variable: \"n\", label: \"Person\", property: \"name\", value: "
            "Parameter(\"who\") }"}},
          {"MATCH (n:Person), (m) WHERE n.name = m.name RETURN n", {}},
          {"MATCH (n:Person) WHERE n.name = toUpper('ann') RETURN n", {}},
          {"MATCH (n:Person) WHERE n.name > 'M' RETURN n",
           {"    NodeIndexRangeScan { variable: \"n\", label: \"Person\", property: \"name\", "
            "value: Literal(String(\"M\")), op: Gt }"}},
          {"MATCH (n:Person) WHERE 'M' < n.name RETURN n",
           {"    NodeIndexRangeScan { variable: \"n\", label: \"Person\", property: \"name\", "
            "value: Literal(String(\"M\")), op: Gt }"}},
          {"MATCH (n:Person) WHERE 'M' >= n.name RETURN n", {"    NodeIndexRangeScan"}},
          {"MATCH (n:Person) WHERE n.name <> 'M' RETURN n", {}},
          {"MATCH (n:Person) WHERE n.age = 30 RETURN n", {}},
          {"MATCH (n) WHERE n.name = 'Ann' RETURN n", {}},
          {"MATCH (n:Person) WHERE 'A' < n.name < 'M' RETURN n", {}},
          {"MATCH (n:Person) WHERE n.name = 'Ann' AND n.age = 30 AND n.city = 'X' RETURN n",
           {"  Filter { predicate: BinaryOp(BinaryOp(",
            "    NodeIndexScan { variable: \"n\", label: \"Person\", property: \"name\\u{1f}age\", "
            "value: FunctionCall { name: \"`composite_key\", distinct: false, args: "
            "[Literal(String(\"Ann\")), Literal(Integer(30))] } }"}},
          // The first equality on a key wins.
          {"MATCH (n:Person) WHERE n.age = 30 AND n.age = 31 AND n.name = 'Ann' RETURN n",
           {"    NodeIndexScan { variable: \"n\", label: \"Person\", property: \"name\\u{1f}age\", "
            "value: FunctionCall { name: \"`composite_key\", distinct: false, args: "
            "[Literal(String(\"Ann\")), Literal(Integer(30))] } }"}},
          {"MATCH (n:City) WHERE n.name = 'X' AND n.age = 1 RETURN n", {}},
      },
      hints);
  // A composite index with a member the predicate lacks is skipped; the single index takes the
  // conjunct it covers, under the whole predicate.
  run_rule_cases({"introduce_index_seek"},
                 {{"MATCH (n:Person) WHERE n.name = 'Ann' AND n.age > 30 RETURN n",
                   {"  Filter { predicate: BinaryOp(",
                    "    NodeIndexScan { variable: \"n\", label: \"Person\", property: \"name\", "
                    "value: Literal(String(\"Ann\")) }"}}},
                 hints);
}

// A range seek only while it keeps a small share of a large label (14 %): past that the label
// scan with the test reads faster. The share is counted in the index, so no analysis is needed, and
// the answer stays once the statistics exist. A parameter's value is not known when planning.
TEST(OptimizerRules, RangeSeekOnlyWhileTheIndexCountsItSelective) {
  core::GraphStore graph;
  // 1,000 people, one in ten without an age, the others aged i % 100 (ten of each age that is
  // not a multiple of ten); as many without the label carry ages too, which no share counts.
  for (std::int64_t i = 0; i < 1000; ++i) {
    graph.create_node({"Person"},
                      i % 10 == 0 ? core::PropertyMap{} : core::PropertyMap{{"age", i % 100}});
  }
  for (std::int64_t i = 0; i < 1000; ++i) graph.create_node({"Other"}, {{"age", i % 100}});
  // A label below 1,000 nodes keeps the seek: what either plan reads stays in cache.
  for (std::int64_t i = 0; i < 999; ++i) graph.create_node({"Few"}, {{"age", i % 100}});
  graph.create_index("pa", "Person", "age");
  graph.create_index("fa", "Few", "age");
  const planner::LabelPropertySet hints = {{"Person", "age"}, {"Few", "age"}};
  const std::vector<std::string> seek = {"  Filter", "    NodeIndexRangeScan"};
  const std::vector<std::string> scan = {"  Filter", kScanN};
  const std::vector<RuleCase> cases = {
      {"MATCH (n:Person) WHERE n.age >= 99 RETURN n", seek},                           // 1 %
      {"MATCH (n:Person) WHERE n.age >= 18 RETURN n", scan, {"NodeIndexRangeScan"}},   // 74 %
      {"MATCH (n:Person) WHERE n.age > 11 RETURN n", scan, {"NodeIndexRangeScan"}},    // 80 %
      {"MATCH (n:Person) WHERE n.age >= 85 RETURN n", seek},                           // 14 %
      {"MATCH (n:Person) WHERE n.age >= 84 RETURN n", scan, {"NodeIndexRangeScan"}},   // 15 %
      {"MATCH (n:Person) WHERE 3 > n.age RETURN n", seek},                             // 2 %
      {"MATCH (n:Person) WHERE n.age <= 2.5 RETURN n", seek},                          // 2 %
      {"MATCH (n:Person) WHERE n.age < 50.5 RETURN n", scan, {"NodeIndexRangeScan"}},  // 45 %
      {"MATCH (n:Person) WHERE n.age > 'a' RETURN n", seek},                           // none
      {"MATCH (n:Person) WHERE n.age < true RETURN n", seek},                          // none
      {"MATCH (n:Person) WHERE n.age >= $x RETURN n", seek},
      {"MATCH (n:Few) WHERE n.age >= 1 RETURN n", seek},  // 99 %
  };
  run_rule_cases({"introduce_index_seek"}, cases, hints, &graph);
  graph.analyze_statistics({});
  run_rule_cases({"introduce_index_seek"}, cases, hints, &graph);
}

TEST(OptimizerRules, LabelScans) {
  run_rule_cases({"label_filter_to_scan"},
                 {
                     {"MATCH (n) WHERE n:Person RETURN n",
                      {"  Filter { predicate: FunctionCall { name: \"`has_label\"",
                       "    AllNodesScan { variable: \"n\", label: Some(\"Person\") }"}},
                     {"MATCH (n) WHERE n:Person AND n:Admin RETURN n",
                      {"  Filter { predicate: BinaryOp(",
                       "    AllNodesScan { variable: \"n\", label: "
                       "Some(\"Person\") }"}},
                     {"MATCH (n) WHERE (n:A OR n:B) AND n:C RETURN n",
                      {"    AllNodesScan { variable: \"n\", label: Some(\"C\") }"}},
                     {"MATCH (n) WHERE n:B OR n:A OR n:C RETURN n",
                      {"  Filter", "    Union { all: false }", "      Union { all: false }",
                       "        AllNodesScan { variable: \"n\", label: Some(\"A\") }",
                       "        AllNodesScan { variable: \"n\", label: Some(\"B\") }",
                       "      AllNodesScan { variable: \"n\", label: Some(\"C\") }"}},
                     {"MATCH (n) WHERE n:A OR n:A RETURN n",
                      {"    AllNodesScan { variable: \"n\", label: Some(\"A\") }"},
                      {"Union"}},
                     {"MATCH (n) WHERE n:A OR n.x = 1 RETURN n", {}},
                     {"MATCH (n) WHERE n:A XOR n:B RETURN n", {}},
                     {"MATCH (n), (m) WHERE m:A RETURN n", {}},
                     {"MATCH (n:B) WHERE n:A RETURN n", {}},
                 });
}

// Type tests become the expansion's types where a list of types can say the same; the rest of
// the predicate stays.
TEST(OptimizerRules, TypeTestsToExpansion) {
  run_rule_cases({"type_filter_to_expand"},
                 {
                     {"MATCH (a)-[r]->(b) WHERE type(r) = 'T' RETURN b",
                      {"  Expand(All) { from: \"a\", rel: \"r\", to: \"b\", types: [\"T\"]"},
                      {kFilter}},
                     {"MATCH (a)-[r:T|U]->(b) WHERE 'T' = TYPE(r) AND b.x > 1 RETURN b",
                      {"  Filter { predicate: Comparison(Property(Variable(\"b\"), \"x\")",
                       "    Expand(All) { from: \"a\", rel: \"r\", to: \"b\", types: [\"T\"]"}},
                     {"MATCH (a)<-[r:T|U|V]-(b) WHERE type(r) <> 'U' RETURN b",
                      {"  Expand(Into) { from: \"a\", rel: \"r\", to: \"b\", types: [\"T\", \"V\"]"},
                      {kFilter}},
                     {"MATCH (a)-[r:T]-(b) WHERE type(r) <> 'U' RETURN b",
                      {"  Expand(Both) { from: \"a\", rel: \"r\", to: \"b\", types: [\"T\"]"},
                      {kFilter}},
                     // A list without the name matches nothing, any type but one is no list, a
                     // path's relationships are a list: the Filter stays as it is.
                     {"MATCH (a)-[r:U]->(b) WHERE type(r) = 'T' RETURN b", {}},
                     {"MATCH (a)-[r]->(b) WHERE type(r) <> 'T' RETURN b", {}},
                     {"MATCH (a)-[r:T]->(b) WHERE type(r) <> 'T' RETURN b", {}},
                     {"MATCH (a)-[r*1..2]->(b) WHERE size(r) = 1 RETURN b", {}},
                     {"MATCH (a)-[r]->(b) WHERE type(r) = 'T' OR b.x = 1 RETURN b", {}},
                 });
}

TEST(OptimizerRules, IndexLookupJoin) {
  const planner::LabelPropertySet hints = {{"Person", "name"}};
  run_rule_cases(
      {"introduce_index_lookup_join"},
      {
          // The join answers the equality: no Filter is left to test it again.
          {"MATCH (a:Person), (b:Person) WHERE b.name = a.friend RETURN a",
           {"  NodeIndexLookupJoin { variable: \"b\", label: \"Person\", property: \"name\", "
            "key: Property(Variable(\"a\"), \"friend\") }",
            "    AllNodesScan { variable: \"a\""},
           {"CartesianProduct", kFilter}},
          {"MATCH (a:Person), (b:Person) WHERE a.friend = b.name RETURN a",
           {"  NodeIndexLookupJoin { variable: \"b\""},
           {kFilter}},
          // The other conjuncts stay, without the equality.
          {"MATCH (a:Person), (b:Person) WHERE b.name = a.friend AND a.age > b.age RETURN a",
           {"  Filter { predicate: Comparison(Property(Variable(\"a\"), \"age\"), [(Gt, "
            "Property(Variable(\"b\"), \"age\"))]) }",
            "    NodeIndexLookupJoin { variable: \"b\""},
           {"BinaryOp"}},
          {"MATCH (a:Person), (b:Person) WHERE a.age > 1 AND b.name = a.friend AND a.age < 9 "
           "RETURN a",
           {"  Filter { predicate: BinaryOp(Comparison(Property(Variable(\"a\"), \"age\"), [(Gt, "
            "Literal(Integer(1)))]), And, Comparison(Property(Variable(\"a\"), \"age\"), [(Lt, "
            "Literal(Integer(9)))])) }",
            "    NodeIndexLookupJoin { variable: \"b\""},
           {"\"name\"), [(Eq"}},
          {"MATCH (a), (b:Person) WHERE b.name = a.friend RETURN a",
           {"  NodeIndexLookupJoin { variable: \"b\""}},
          {"MATCH (b:Person), (a) WHERE b.name = a.friend RETURN a",
           {"  NodeIndexLookupJoin { variable: \"b\"", "    AllNodesScan { variable: \"a\""}},
          {"MATCH (a:Person), (b:Person) WHERE a.name = b.friend RETURN a", {}},
          {"MATCH (a:Person), (b:Person) WHERE b.name = 'Ann' RETURN a", {}},
          {"MATCH (a:Person), (b:Person) WHERE b.name = b.nick RETURN a", {}},
          {"MATCH (a:Person), (b:Person) WHERE b.age = a.age RETURN a", {}},
      },
      hints);
}

TEST(OptimizerRules, HashJoin) {
  const char* ab = "Property(Variable(\"a\"), \"id\")";
  const char* br = "Property(Variable(\"b\"), \"ref\")";
  run_rule_cases(
      {"product_to_hash_join"},
      {
          {"MATCH (a:A), (b:B) WHERE a.id = b.ref RETURN a",
           {std::string("  HashJoin { left_keys: [") + ab + "], right_keys: [" + br + "] }"},
           {kFilter}},
          {"MATCH (a:A), (b:B) WHERE b.ref = a.id RETURN a",
           {std::string("  HashJoin { left_keys: [") + ab + "], right_keys: [" + br + "] }"}},
          {"MATCH (a:A), (b:B) WHERE a.id = b.ref AND a.k = b.k RETURN a",
           {std::string("  HashJoin { left_keys: [") + ab +
            ", Property(Variable(\"a\"), \"k\")], right_keys: [" + br +
            ", Property(Variable(\"b\"), \"k\")] }"}},
          {"MATCH (a:A), (b:B) WHERE a.id = b.ref AND a.x > b.y RETURN a",
           {"  Filter { predicate: Comparison(Property(Variable(\"a\"), \"x\"), [(Gt",
            "    HashJoin"}},
          {"MATCH (a:A), (b:B) WHERE a.x = 1 RETURN a", {}},
          {"MATCH (a:A), (b:B) WHERE a.x = a.y RETURN a", {}},
          {"MATCH (a:A), (b:B) WHERE a.x + b.y = 3 RETURN a", {}},
          {"MATCH (a:A), (b:B) WHERE a.x < b.y RETURN a", {}},
          {"MATCH (a:A), (b:B) WHERE a.x <> b.y RETURN a", {}},
          {"MATCH (a:A), (b:B) WHERE a.x = b.y = a.z RETURN a", {}, {"HashJoin"}},
          {"MATCH (a:A), (b:B) WHERE a.p AND b.q RETURN a",
           {"  Filter { predicate: Property(Variable(\"b\"), \"q\") }",
            "    Filter { predicate: Property(Variable(\"a\"), \"p\") }",
            "      CartesianProduct"}},
      });
}

TEST(OptimizerRules, EdgeTypeScan) {
  run_rule_cases(
      {"expand_to_edge_type_scan"},
      {
          {"MATCH (a)-[r:T]->(b) RETURN a",
           {"  EdgeTypeScan { from: \"a\", rel: \"r\", to: \"b\", edge_types: [\"T\"], direction: "
            "Outgoing }"}},
          {"MATCH (a)<-[r:T|U]-(b) RETURN a",
           {"  EdgeTypeScan { from: \"a\", rel: \"r\", to: \"b\", edge_types: [\"T\", \"U\"], "
            "direction: Incoming }"}},
          {"MATCH (a)-[r:T]-(b) RETURN a",
           {"  EdgeTypeScan { from: \"a\", rel: \"r\", to: \"b\", edge_types: [\"T\"], direction: "
            "Both }"}},
          {"MATCH (a)-[r]->(b) RETURN a", {}},
          {"MATCH (a:Person)-[:T]->(b) RETURN a", {}},
          {"MATCH (a)-[:T*1..3]->(b) RETURN a", {}},
          // A self-loop pattern must not read every T relationship.
          {"MATCH (a)-[:T]->(a) RETURN a", {}},
          {"MATCH (a)-[:T]->(b)-[:T]->(c) RETURN a", {"    EdgeTypeScan"}, {}},
      });
}

TEST(OptimizerRules, ScanFusion) {
  core::GraphStore small;
  core::GraphStore large;
  for (int i = 0; i < 49; ++i) small.create_node({"Person"}, {});
  for (int i = 0; i < 50; ++i) large.create_node({"Person"}, {});
  small.analyze_statistics({});
  large.analyze_statistics({});
  const char* fused = "ScanFilterProject { variable: \"n\", label: Some(\"Person\")";
  run_rule_cases(
      {"fuse_scan_filter_project"},
      {
          {"MATCH (n:Person) RETURN n.name", {fused}},
          {"MATCH (n:Person) WHERE n.x = 1 RETURN n.name",
           {"ScanFilterProject { variable: \"n\", label: Some(\"Person\"), filter: "
            "Some(Comparison("}},
          {"MATCH (n:Person) RETURN *", {}},
          {"MATCH (n:Person) WITH n WHERE n.x = 1 RETURN n", {}},
          {"MATCH (n:Person) WHERE n.x = 1 AND n.y = 2 RETURN n.name", {"ScanFilterProject"}},
      },
      {}, &large);
  run_rule_cases({"fuse_scan_filter_project"}, {{"MATCH (n:Person) RETURN n.name", {}}}, {},
                 &small);
  // A label the statistics do not hold is estimated by the node count.
  run_rule_cases({"fuse_scan_filter_project"},
                 {{"MATCH (n:Other) RETURN n.name", {"ScanFilterProject"}}}, {}, &large);
}

TEST(OptimizerRules, ExpandChainReversal) {
  core::GraphStore graph;
  for (int i = 0; i < 100; ++i) graph.create_node({"Common"}, {});
  for (int i = 0; i < 2; ++i) graph.create_node({"Rare"}, {});
  for (int i = 0; i < 4; ++i) graph.create_node({"Four"}, {});
  graph.create_node({"One"}, {});
  graph.analyze_statistics({});
  const char* rare_scan = "AllNodesScan { variable: \"b\", label: Some(\"Rare\") }";
  // As in the pass order, the Filters above a chain are merged before it is looked at.
  run_rule_cases(
      {"merge_filters", "reverse_expand_chain"},
      {
          {"MATCH (a)-[:T]->(b:Rare) WHERE b.x = 1 RETURN a",
           {"  Expand(Into) { from: \"b\", rel: \"`anon_rel_N\", to: \"a\", types: [\"T\"], "
            "range: None, exclude_rels: [] }",
            "    Filter { predicate: Comparison(Property(Variable(\"b\"), \"x\")",
            std::string("      ") + rare_scan}},
          {"MATCH (a)<-[:T]-(b:Rare) RETURN a", {"  Expand(All) { from: \"b\""}},
          // 2 end rows against 4 start rows: exactly half keeps the plan; 1 row rewrites.
          {"MATCH (a:Four)-[:T]->(b:Rare) RETURN a", {}},
          {"MATCH (a:Four)-[:T]->(b:One) RETURN a",
           {"  Filter { predicate: FunctionCall { name: \"`has_label\", distinct: false, args: "
            "[Variable(\"a\"), Literal(String(\"Four\"))] } }",
            "    Expand(Into) { from: \"b\""}},
          {"MATCH (a)-[:T]->(b)-[:T]->(c:Rare) RETURN a",
           {"  Expand(Into) { from: \"b\", rel: \"`anon_rel_N\", to: \"a\", types: [\"T\"], "
            "range: None, exclude_rels: [\"`anon_rel_N\"] }",
            "    Expand(Into) { from: \"c\"", "      AllNodesScan { variable: \"c\""}},
          {"MATCH (a)-[:T]->(b:Rare) WHERE a.y = 2 AND a.z = b.z RETURN a",
           {"  Filter { predicate: Comparison(Property(Variable(\"a\"), \"z\")",
            "    Filter { predicate: Comparison(Property(Variable(\"a\"), \"y\")",
            "      Expand(Into) { from: \"b\"", std::string("        ") + rare_scan}},
          {"MATCH (a)-[:T]->(b:X:Rare) WHERE b.p = 1 RETURN a",
           {"  Filter { predicate: FunctionCall { name: \"`has_label\", distinct: false, args: "
            "[Variable(\"b\"), Literal(String(\"X\"))] } }",
            "    Expand(Into)", "      Filter", std::string("        ") + rare_scan}},
          {"MATCH (a)-[:T]->(b) RETURN a", {}},
          {"MATCH (a)-[:T]->(b)<-[:T]-(c:Rare) RETURN a", {}},
          {"MATCH (a)-[:T]-(b:Rare) RETURN a", {}},
          {"MATCH (a)-[:T*1..2]->(b:Rare) RETURN a", {}},
          // A cycle back to the start stays as planned.
          {"MATCH (a)-[:T]->(b)-[:T]->(a) WHERE a.x = 1 RETURN a", {}},
      },
      {}, &graph);
}

TEST(OptimizerRules, DistinctExpansion) {
  struct Case {
    const char* query;
    const char* expected;  // null: the plan stays as planned
  };
  const std::vector<Case> cases = {
      {"MATCH (a)-[:T*..5]->(b) RETURN DISTINCT b",
       "  DistinctExpand { from: \"a\", to: \"b\", min_hops: 1, max_hops: 5, direction: Outgoing, "
       "types: [\"T\"], target_label: None, global_dedup: true, target_filter: None, trail: "
       "false }"},
      {"MATCH (a)<-[:T*0..2]-(b) RETURN DISTINCT b.name, b.age",
       "  DistinctExpand { from: \"a\", to: \"b\", min_hops: 0, max_hops: 2, direction: Incoming"},
      {"MATCH (a)-[:T*1..3]->(b) WHERE b.age > 30 RETURN DISTINCT toUpper(b.name)",
       "  DistinctExpand { from: \"a\", to: \"b\", min_hops: 1, max_hops: 3, direction: Outgoing, "
       "types: [\"T\"], target_label: None, global_dedup: true, target_filter: "
       "Some(Comparison(Property(Variable(\"b\"), \"age\")"},
      // An open maximum stays open.
      {"MATCH (a)-[:T*]->(b) RETURN DISTINCT b",
       "  DistinctExpand { from: \"a\", to: \"b\", min_hops: 1, max_hops: 18446744073709551615, "
       "direction: Outgoing"},
      // A chain of single steps keeps relationship uniqueness as a trail of its length.
      {"MATCH (a)-[:T]->()-[:T]->(b) RETURN DISTINCT b",
       "  DistinctExpand { from: \"a\", to: \"b\", min_hops: 2, max_hops: 2, direction: Outgoing, "
       "types: [\"T\"], target_label: None, global_dedup: true, target_filter: None, trail: "
       "true }"},
      {"MATCH (a)<--(x)<--()<--(b:L) RETURN DISTINCT b.name",
       "  DistinctExpand { from: \"a\", to: \"b\", min_hops: 3, max_hops: 3, direction: Incoming, "
       "types: [], target_label: Some(\"L\"), global_dedup: true, target_filter: None, trail: "
       "true }"},
      // Only the steps of the last pattern part form the chain; the earlier one stays below.
      {"MATCH (z)-[:T]->(a) MATCH (a)-[:T]->()-[:T]->(b) RETURN DISTINCT b",
       "  DistinctExpand { from: \"a\", to: \"b\", min_hops: 2, max_hops: 2"},
      // Walks and trails disagree, or the rewrite would change what is bound: as planned.
      {"MATCH (a)-[:T*2..3]->(b) RETURN DISTINCT b", nullptr},
      {"MATCH (a)-[:T*1..3]-(b) RETURN DISTINCT b", nullptr},
      {"MATCH (a)-[:T]-()-[:T]-(b) RETURN DISTINCT b", nullptr},
      {"MATCH (a)-[:T]->()<-[:T]-(b) RETURN DISTINCT b", nullptr},
      {"MATCH (a)-[:T]->()-[:U]->(b) RETURN DISTINCT b", nullptr},
      {"MATCH (a)-[:T]->(x)-[:T]->(b) RETURN DISTINCT b, x", nullptr},
      {"MATCH (a)-[:T]->(x)-[:T]->(x) RETURN DISTINCT x", nullptr},
      {"MATCH (a)-[r]->()-[:T]->(b) WHERE r.w > 1 RETURN DISTINCT b", nullptr},
      {"MATCH (a)-[r]->() MATCH (a)-[:T]->()-[r]->(b) RETURN DISTINCT b", nullptr},
      {"MATCH (a)-[:T]->()-[:T]->(a) RETURN DISTINCT a", nullptr},
      {"MATCH (a)-[:T]->(b) MATCH (a)-[:T]->(c) RETURN DISTINCT c", nullptr},
      {"MATCH (a)-[r:T]->()-[:T*1..2]->(b) RETURN DISTINCT b", nullptr},
      {"MATCH (a)-[:T*1..3]->(a) RETURN DISTINCT a", nullptr},
      {"MATCH (b) MATCH (a)-[:T*1..3]->(b) RETURN DISTINCT b", nullptr},
      {"MATCH (a)-[:T*1..3]->(b) WHERE b.x = a.x RETURN DISTINCT b", nullptr},
      {"MATCH (a)-[:T*1..3]->(b) RETURN DISTINCT a, b", nullptr},
      {"MATCH (a)-[:T*1..3]->(b) RETURN b", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const std::string planned =
        testing::normalize_names(planner::render_plan_tree(testing::plan_of(c.query)));
    const std::string text = testing::normalize_names(
        planner::render_plan_tree(optimizer::introduce_distinct_expand(testing::plan_of(c.query))));
    if (c.expected == nullptr) {
      EXPECT_EQ(text, planned);
    } else {
      EXPECT_TRUE(lines_in_order(text, {"Projection", c.expected})) << planned;
    }
  }
}

// RETURN … LIMIT n is planned as Projection over Limit over the scan: a literal LIMIT of at least
// 1 under a non-distinct projection becomes the fused scan's limit; anything else stays planned.
TEST(OptimizerRules, ScanFusionLimit) {
  core::GraphStore large;
  for (int i = 0; i < 50; ++i) large.create_node({"Person"}, {});
  run_rule_cases(
      {"fuse_scan_filter_project"},
      {
          {"MATCH (n:Person) RETURN n.name LIMIT 3",
           {"ScanFilterProject { variable: \"n\", label: Some(\"Person\"), filter: None, "},
           {"Limit {"}},
          {"MATCH (n:Person) WHERE n.x = 1 RETURN n.name LIMIT 1",
           {"ScanFilterProject { variable: \"n\", label: Some(\"Person\"), filter: "
            "Some(Comparison("},
           {"Limit {", "Filter {"}},
          {"MATCH (n:Person) RETURN n.name LIMIT 0", {}},
          {"MATCH (n:Person) RETURN n.name LIMIT $n", {}},
          {"MATCH (n:Person) RETURN n.name SKIP 1 LIMIT 3", {}},
          {"MATCH (n:Person) RETURN n.name ORDER BY n.name LIMIT 3", {}},
          // The distinct projection sits below its Limit: fused, the Limit stays above.
          {"MATCH (n:Person) RETURN DISTINCT n.name LIMIT 3", {"Limit {", "  ScanFilterProject {"}},
      },
      {}, &large);
  const std::string text = testing::after_rules("MATCH (n:Person) RETURN n.name LIMIT 3",
                                                {"fuse_scan_filter_project"}, {}, &large);
  EXPECT_NE(text.find("limit: Some(3)"), std::string::npos) << text;
}

TEST(OptimizerRules, TextIndexScan) {
  core::GraphStore graph;
  graph.create_text_index("person_name", "Person", "name");
  const char* scan =
      "    NodeTextIndexScan { variable: \"p\", label: \"Person\", property: \"name\", ";
  run_rule_cases(
      {"string_predicate_to_text_index_scan"},
      {
          {"MATCH (p:Person) WHERE p.name STARTS WITH 'Jo' RETURN p",
           {"  Filter { predicate: StringOp(Property(Variable(\"p\"), \"name\"), StartsWith, "
            "Literal(String(\"Jo\"))) }",
            std::string(scan) + "value: Literal(String(\"Jo\")), predicate: StartsWith }"}},
          {"MATCH (p:Person) WHERE p.name ENDS WITH 'n' RETURN p",
           {std::string(scan) + "value: Literal(String(\"n\")), predicate: EndsWith }"}},
          {"MATCH (p:Person) WHERE p.name CONTAINS $s RETURN p",
           {std::string(scan) + "value: Parameter(\"s\"), predicate: Contains }"}},
          {"MATCH (p:Person) WHERE 'Jo' = p.name RETURN p",
           {std::string(scan) + "value: Literal(String(\"Jo\")), predicate: Equals }"}},
          {"MATCH (p:Person) WHERE p.name = 'Jo' RETURN p",
           {std::string(scan) + "value: Literal(String(\"Jo\")), predicate: Equals }"}},
          {"MATCH (p:Person) WHERE p.name = p.nick RETURN p", {}},
          {"MATCH (p:Person) WHERE p.name STARTS WITH p.nick RETURN p", {}},
          {"MATCH (p:Person) WHERE p.name =~ 'J.*' RETURN p", {}},
          {"MATCH (p:Person) WHERE 'Jo' STARTS WITH p.name RETURN p", {}},
          {"MATCH (p:Person) WHERE p.name <> 'Jo' RETURN p", {}},
          {"MATCH (p:Person) WHERE p.nick = 'Jo' RETURN p", {}},
          {"MATCH (p:Robot) WHERE p.name = 'Jo' RETURN p", {}},
          {"MATCH (p) WHERE p.name = 'Jo' RETURN p", {}},
          {"MATCH (p:Person) WHERE p.name STARTS WITH 'Jo' AND p.age > 1 RETURN p", {}},
      },
      {}, &graph);
}

TEST(OptimizerRules, PointIndexScan) {
  core::GraphStore graph;
  graph.create_point_index("place_loc", "Place", "loc");
  const std::string box = "point.withinbbox(n.loc, point({x: 0, y: 0}), point({x: 1, y: 1}))";
  const std::string labelled = "MATCH (n:Place) WHERE " + box + " RETURN n";
  const std::string unlabelled = "MATCH (n) WHERE " + box + " RETURN n";
  const std::string other_label = "MATCH (n:Town) WHERE " + box + " RETURN n";
  const std::string conjunction = "MATCH (n:Place) WHERE " + box + " AND n.x > 1 RETURN n";
  const char* distance =
      "    NodePointIndexScan { variable: \"n\", label: \"Place\", property: \"loc\", query: "
      "PointQuery { kind: \"distance\", first: ";
  run_rule_cases(
      {"point_predicate_to_index_scan"},
      {
          {labelled.c_str(),
           {"  Filter { predicate: FunctionCall { name: \"point.withinbbox\"",
            "    NodePointIndexScan { variable: \"n\", label: \"Place\", property: \"loc\", query: "
            "PointQuery { kind: \"withinBBox\", first: FunctionCall { name: \"point\""}},
          {"MATCH (n:Place) WHERE point.withinbbox(n.loc, $lo, $hi) RETURN n",
           {"    NodePointIndexScan { variable: \"n\", label: \"Place\", property: \"loc\", query: "
            "PointQuery { kind: \"withinBBox\", first: Parameter(\"lo\"), second: "
            "Parameter(\"hi\") } }"}},
          {unlabelled.c_str(), {}},
          {other_label.c_str(), {}},
          {"MATCH (n:Place) WHERE point.withinbbox(n.other, $lo, $hi) RETURN n", {}},
          {"MATCH (n:Place) WHERE point.withinbbox(n.loc, n.loc, $hi) RETURN n", {}},
          {"MATCH (n:Place) WHERE point.withinbbox($lo, n.loc, $hi) RETURN n", {}},
          {conjunction.c_str(), {}},
          // Distance bounds, either way round, strict or not: the Filter decides the boundary.
          {"MATCH (n:Place) WHERE point.distance(n.loc, $p) < 10 RETURN n",
           {"  Filter { predicate: Comparison(FunctionCall { name: \"point.distance\"",
            std::string(distance) + "Parameter(\"p\"), second: Literal(Integer(10)) } }"}},
          {"MATCH (n:Place) WHERE point.distance($p, n.loc) <= $d RETURN n",
           {std::string(distance) + "Parameter(\"p\"), second: Parameter(\"d\") } }"}},
          {"MATCH (n:Place) WHERE 10 > point.distance($p, n.loc) RETURN n",
           {std::string(distance) + "Parameter(\"p\"), second: Literal(Integer(10)) } }"}},
          {"MATCH (n:Place) WHERE 10 >= point.distance(n.loc, $p) RETURN n",
           {std::string(distance) + "Parameter(\"p\"), second: Literal(Integer(10)) } }"}},
          {"MATCH (n:Place) WHERE point.distance(n.loc, n.other) < 10 RETURN n", {}},
          {"MATCH (n:Place) WHERE point.distance(n.loc, $p) < n.r RETURN n", {}},
          {"MATCH (n:Place) WHERE point.distance(n.loc, $p) = 10 RETURN n", {}},
          {"MATCH (n:Place) WHERE point.distance(n.loc, $p) > 10 RETURN n", {}},
          {"MATCH (n:Place) WHERE 10 < point.distance(n.loc, $p) RETURN n", {}},
          {"MATCH (n:Place) WHERE 1 < point.distance(n.loc, $p) < 10 RETURN n", {}},
          {"MATCH (n:Town) WHERE point.distance(n.loc, $p) < 10 RETURN n", {}},
          {"MATCH (n:Place) WHERE point.distance(n.other, $p) < 10 RETURN n", {}},
          // Nearest points: Limit over an ascending one-key Sort on the distance.
          {"MATCH (n:Place) RETURN n ORDER BY point.distance(n.loc, $p) LIMIT 5",
           {"  Limit { count: Literal(Integer(5)) }", "    Sort {",
            "      NodePointIndexScan { variable: \"n\", label: \"Place\", property: \"loc\", "
            "query: PointQuery { kind: \"knn\", first: Parameter(\"p\"), second: "
            "Literal(Integer(5)) } }"}},
          {"MATCH (n:Place) RETURN n ORDER BY point.distance($p, n.loc) ASC LIMIT $k",
           {"      NodePointIndexScan { variable: \"n\", label: \"Place\", property: \"loc\", "
            "query: PointQuery { kind: \"knn\", first: Parameter(\"p\"), second: "
            "Parameter(\"k\") } }"}},
          {"MATCH (n:Place) RETURN n ORDER BY point.distance(n.loc, $p) DESC LIMIT 5", {}},
          {"MATCH (n:Place) RETURN n ORDER BY point.distance(n.loc, $p), n.x LIMIT 5", {}},
          {"MATCH (n:Place) RETURN n ORDER BY point.distance(n.loc, $p)", {}},
          {"MATCH (n:Place) RETURN n ORDER BY point.distance(n.loc, $p) SKIP 1 LIMIT 5", {}},
          {"MATCH (n:Place) RETURN n ORDER BY point.distance(n.loc, n.loc) LIMIT 5", {}},
          {"MATCH (n:Town) RETURN n ORDER BY point.distance(n.loc, $p) LIMIT 5", {}},
          {"MATCH (n:Place) WITH n.loc AS l RETURN l ORDER BY point.distance(l, $p) LIMIT 5", {}},
      },
      {}, &graph);
}

TEST(OptimizerRules, IndexUnion) {
  const planner::LabelPropertySet hints = {{"P", "x"}, {"Q", "y"}};
  const std::initializer_list<const char*> rules = {"merge_filters",
                                                    "or_equalities_to_index_union"};
  const std::string a_eq =
      "Comparison(Property(Variable(\"a\"), \"x\"), [(Eq, Literal(Integer(1)))])";
  const std::string a_or_b = "BinaryOp(" + a_eq +
                             ", Or, Comparison(Property(Variable(\"b\"), \"y\"), [(Eq, "
                             "Literal(Integer(2)))]))";
  const std::string b_label =
      "FunctionCall { name: \"`has_label\", distinct: false, args: [Variable(\"b\"), "
      "Literal(String(\"Q\"))] }";
  const std::vector<std::string> union_lines = {
      "  Union { all: true }",
      "    Filter { predicate: ",
      "      Expand(All) { from: \"a\", rel: \"`anon_rel_N\", to: \"b\"",
      "        NodeIndexScan { variable: \"a\", label: \"P\", property: \"x\", value: "
      "Literal(Integer(1)) }",
      "    Filter { predicate: BinaryOp(BinaryOp(",
      "      Expand(Into) { from: \"b\", rel: \"`anon_rel_N\", to: \"a\"",
      "        NodeIndexScan { variable: \"b\", label: \"Q\", property: \"y\", value: "
      "Literal(Integer(2)) }"};
  run_rule_cases(
      rules,
      {
          {"MATCH (a:P)-[]->(b:Q) WHERE a.x = 1 OR b.y = 2 RETURN a, b", union_lines},
          {"MATCH (a:P)-[]->(b:Q) WHERE b.y = 2 OR a.x = 1 RETURN a, b", union_lines},
          // A start without x makes the equality null: the exclusion treats it as not equal.
          {"MATCH (a:P)-[]->(b:Q) WHERE a.x = 1 OR b.y = 2 RETURN a, b",
           {std::string("    Filter { predicate: BinaryOp(BinaryOp(BinaryOp(") + b_label +
            ", And, " + a_or_b + "), And, BinaryOp(IsNull(" + a_eq + "), Or, UnaryOp(Not, " + a_eq +
            "))), And, FunctionCall { name: \"`has_label\", distinct: false, args: "
            "[Variable(\"a\"), Literal(String(\"P\"))] }) }"}},
          {"MATCH (a:P)<-[:T]-(b:Q) WHERE a.x = 1 OR b.y = 2 RETURN a, b",
           {"      Expand(Into) { from: \"a\"", "      Expand(All) { from: \"b\""}},
          {"MATCH (a:P)-[:T]-(b:Q) WHERE a.x = 1 OR b.y = 2 RETURN a, b",
           {"      Expand(Both) { from: \"a\"", "      Expand(Both) { from: \"b\""}},
          // Only the first qualifying disjunction is used; the second stays in both filters.
          {"MATCH (a:P)-[]->(b:Q) WHERE (a.x = 1 OR b.y = 2) AND (a.x = 3 OR b.y = 4) RETURN a",
           {"        NodeIndexScan { variable: \"a\", label: \"P\", property: \"x\", value: "
            "Literal(Integer(1)) }",
            "        NodeIndexScan { variable: \"b\", label: \"Q\", property: \"y\", value: "
            "Literal(Integer(2)) }"}},
      },
      hints);
  // Every condition that fails leaves the merged Filter over the expansion.
  const std::vector<std::string> kMerged = {"  Filter", "    Expand"};
  const std::vector<std::string> kNoUnion = {"Union", "NodeIndexScan"};
  run_rule_cases(
      rules,
      {
          {"MATCH (a:P)-[r]->(b:Q) WHERE a.x = 1 OR b.y = 2 RETURN a, b", kMerged, kNoUnion},
          {"MATCH (a)-[]->(b:Q) WHERE a.x = 1 OR b.y = 2 RETURN a, b", kMerged, kNoUnion},
          {"MATCH (a:P)-[]->(b) WHERE a.x = 1 OR b.y = 2 RETURN a, b", kMerged, kNoUnion},
          {"MATCH (a:P)-[]->(b:R) WHERE a.x = 1 OR b.y = 2 RETURN a, b", kMerged, kNoUnion},
          {"MATCH (a:P)-[]->(b:Q) WHERE a.z = 1 OR b.y = 2 RETURN a, b", kMerged, kNoUnion},
          {"MATCH (a:P)-[]->(b:Q) WHERE a.x = b.z OR b.y = 2 RETURN a, b", kMerged, kNoUnion},
          {"MATCH (a:P)-[]->(b:Q) WHERE a.x = 1 OR a.y = 2 RETURN a, b", kMerged, kNoUnion},
          {"MATCH (a:P)-[]->(b:Q) WHERE a.x = 1 OR b.y > 2 RETURN a, b", kMerged, kNoUnion},
          {"MATCH (a:P)-[]->(a) WHERE a.x = 1 OR a.y = 2 RETURN a", kMerged, kNoUnion},
      },
      hints);
}

TEST(OptimizerRules, AggregationPushdown) {
  run_rule_cases(
      {"push_aggregation_into_product"},
      {
          {"MATCH (a) WITH count(a) AS c MATCH (b) RETURN c, count(b)",
           {"Projection { columns: [ProjectionItem { expr: Variable(\"c\"), alias: Some(\"c\"), "
            "source_text: Some(\"c\") }, ProjectionItem { expr: Variable(\"count(b)\"), alias: "
            "Some(\"count(b)\"), source_text: Some(\"count(b)\") }], distinct: false, filter: "
            "None }",
            // The guard: an empty right side yields no row, as the product does.
            "  Filter { predicate: Comparison(Variable(\"`pushdown_rows_N\"), [(Gt, "
            "Literal(Integer(0)))]) }",
            "    CartesianProduct",
            "      EagerAggregation { keys: [], aggregations: [ProjectionItem { expr: FunctionCall "
            "{ name: \"count\", distinct: false, args: [Variable(\"a\")] }, alias: Some(\"c\")",
            "      EagerAggregation { keys: [], aggregations: [ProjectionItem { expr: FunctionCall "
            "{ name: \"count\", distinct: false, args: [Variable(\"b\")] }, alias: None, "
            "source_text: Some(\"count(b)\") }, ProjectionItem { expr: FunctionCall { name: "
            "\"count\", distinct: false, args: [] }, alias: Some(\"`pushdown_rows_N\")",
            "        AllNodesScan { variable: \"b\""}},
          {"MATCH (a) WITH count(a) AS c MATCH (b) RETURN c AS c, count(b)",
           {"    CartesianProduct"}},
          {"MATCH (a) WITH count(a) AS c, max(a.x) AS m MATCH (b) RETURN c, m, sum(b.x) AS s",
           {"Projection", "    CartesianProduct"}},
          {"MATCH (a) WITH count(a) AS c MATCH (b) RETURN c AS total, count(b)", {}},
          {"MATCH (a) WITH count(a) AS c MATCH (b) RETURN c + 1, count(b)", {}},
          {"MATCH (a) WITH count(a) AS c MATCH (b) RETURN c, sum(c * b.x)", {}},
          {"MATCH (a) WITH a.k AS k, count(a) AS c MATCH (b) RETURN c, count(b)", {}},
          {"MATCH (a) MATCH (b) RETURN a, count(b)", {}},
          {"MATCH (a) WITH count(a) AS c MATCH (b) RETURN count(b)", {}},
      });
}

}  // namespace
}  // namespace lumivale::cypher
