// EXPLAIN's plan description: each plan kind's operator name, its details with their presence
// rules and text forms, and its children in order.
#include <gtest/gtest.h>

#include <set>

#include "cypher/debug_text.h"
#include "cypher/executor/describe_plan.h"
#include "eval_test_util.h"

using namespace lumivale;
using namespace lumivale::cypher;
using namespace lumivale::cypher::planner;
using cypher::testing::parse_expr;

namespace {

std::string described(const LogicalPlan& plan) {
  return debug_value_text(executor::describe_plan(plan));
}

PlanBox empty() { return box(LogicalPlan(EmptyRow{})); }

constexpr const char* kEmpty = "{args: {}, children: [], operatorType: 'EmptyRow'}";

std::string unary(const std::string& name, const std::string& args) {
  return "{args: {" + args + "}, children: [" + kEmpty + "], operatorType: '" + name + "'}";
}

std::string leaf(const std::string& name, const std::string& args) {
  return "{args: {" + args + "}, children: [], operatorType: '" + name + "'}";
}

TEST(PlanDescription, KindsDetailsAndChildren) {
  struct Case {
    LogicalPlan plan;
    std::string expected;
  };
  std::vector<Case> cases;
  cases.push_back({LogicalPlan(EmptyRow{}), kEmpty});
  cases.push_back({LogicalPlan(AllNodesScan{"n", std::string("L")}),
                   leaf("AllNodesScan", "label: 'L', variable: 'n'")});
  cases.push_back(
      {LogicalPlan(AllNodesScan{"n", std::nullopt}), leaf("AllNodesScan", "variable: 'n'")});
  {
    ExpandAll e;
    e.input = empty();
    e.from = "a";
    e.to = "b";
    e.types = {"A", "B"};
    cases.push_back(
        {LogicalPlan(std::move(e)), unary("Expand(All)", "from: 'a', to: 'b', types: 'A|B'")});
  }
  {
    ExpandBoth e;
    e.input = empty();
    e.from = "a";
    e.rel = "r";
    e.to = "b";
    cases.push_back(
        {LogicalPlan(std::move(e)), unary("Expand(Both)", "from: 'a', rel: 'r', to: 'b'")});
  }
  {
    DistinctExpand d;
    d.input = empty();
    d.from = "a";
    d.to = "b";
    d.min_hops = 0;
    d.max_hops = 3;
    d.direction = Direction::Both;
    d.global_dedup = true;
    d.target_filter = parse_expr("true");
    cases.push_back({LogicalPlan(std::move(d)),
                     unary("DistinctExpand",
                           "direction: 'Both', from: 'a', global_dedup: 'true', max_hops: 3, "
                           "min_hops: 0, target_filter: 'true', to: 'b'")});
  }
  {
    Filter f;
    f.input = empty();
    f.predicate = parse_expr("n.v > 1");
    cases.push_back({LogicalPlan(std::move(f)),
                     unary("Filter",
                           "predicate: 'Comparison(Property(Variable(\"n\"), \"v\"), [(Gt, "
                           "Literal(Integer(1)))])'")});
  }
  {
    Projection p;
    p.input = empty();
    p.columns.push_back({parse_expr("n"), std::nullopt, std::string("n")});
    p.columns.push_back({parse_expr("n.v"), std::string("v"), std::nullopt});
    cases.push_back({LogicalPlan(std::move(p)), unary("Projection", "columns: 'n, v'")});
  }
  {
    Sort s;
    s.input = empty();
    s.items.push_back({parse_expr("x"), true});
    cases.push_back({LogicalPlan(std::move(s)), unary("Sort", "")});
  }
  {
    Limit l;
    l.input = empty();
    l.count = parse_expr("3");
    cases.push_back({LogicalPlan(std::move(l)), unary("Limit", "")});
  }
  {
    Union u;
    u.left = empty();
    u.right = box(LogicalPlan(AllNodesScan{"n", std::nullopt}));
    u.all = false;
    cases.push_back({LogicalPlan(std::move(u)),
                     std::string("{args: {all: false}, children: [") + kEmpty + ", " +
                         leaf("AllNodesScan", "variable: 'n'") + "], operatorType: 'Union'}"});
  }
  {
    Unwind u;
    u.input = empty();
    u.alias = "x";
    cases.push_back({LogicalPlan(std::move(u)), unary("Unwind", "alias: 'x'")});
  }
  {
    CreateNode c;
    c.input = empty();
    c.labels = {"A", "B"};
    cases.push_back({LogicalPlan(std::move(c)), unary("CreateNode", "labels: 'A:B'")});
  }
  {
    Delete d;
    d.input = empty();
    cases.push_back({LogicalPlan(std::move(d)), unary("Delete", "")});
  }
  {
    NodeByIdRangeScan r;
    r.variable = "n";
    r.upper = parse_expr("5");
    cases.push_back({LogicalPlan(std::move(r)),
                     leaf("NodeByIdRangeScan",
                          "lower: '-\u221e', upper: 'Literal(Integer(5))', variable: 'n'")});
  }
  {
    EdgeTypeScan e;
    e.from = "a";
    e.to = "b";
    cases.push_back(
        {LogicalPlan(std::move(e)), leaf("EdgeTypeScan",
                                         "direction: 'Outgoing', edge_types: '', from: 'a', "
                                         "to: 'b'")});
  }
  {
    CreateConstraint c;
    c.name = "c";
    c.label = "T";
    c.property = "p";
    c.extra_properties = {"q"};
    c.kind = "UNIQUE";
    c.on_relationship = true;
    cases.push_back({LogicalPlan(std::move(c)),
                     leaf("CreateConstraint",
                          "name: 'c', property: 'p, q', relationshipType: 'T', type: 'UNIQUE'")});
  }
  {
    CallSubquery c;
    c.input = empty();
    c.body = empty();
    c.imports = std::vector<std::string>{};
    cases.push_back({LogicalPlan(std::move(c)), std::string("{args: {imports: []}, children: [") +
                                                    kEmpty + ", " + kEmpty +
                                                    "], operatorType: 'CallSubquery'}"});
  }
  {
    ShortestPath s;
    s.input = empty();
    s.from = "a";
    s.to = "b";
    s.all = true;
    cases.push_back(
        {LogicalPlan(std::move(s)), unary("AllShortestPaths", "all: true, from: 'a', to: 'b'")});
  }
  cases.push_back({LogicalPlan(ShowIndexes{}), leaf("ShowIndexes", "")});
  for (const Case& c : cases) EXPECT_EQ(described(c.plan), c.expected);
}

}  // namespace

namespace {

// Every plan kind against its description built by hand: the operator name, each detail with
// its exact value kind (a String "true" differs from a Boolean true, an Integer from a text),
// the presence rules, and the children in order. Compared through the kind-naming debug text.
CypherValue S(std::string s) { return CypherValue::string(std::move(s)); }
CypherValue B(bool b) { return CypherValue::boolean(b); }
CypherValue I(std::int64_t i) { return CypherValue::integer(i); }
CypherValue SL(std::vector<std::string> items) {
  CypherValue::List out;
  for (auto& s : items) out.push_back(S(std::move(s)));
  return CypherValue::list(std::move(out));
}

CypherValue described_node(std::string op, std::vector<std::pair<std::string, CypherValue>> args,
                           std::vector<CypherValue> children) {
  CypherValue::Map a;
  for (auto& [k, v] : args) EXPECT_TRUE(a.emplace(k, std::move(v)).second) << "detail " << k;
  CypherValue::Map node;
  node.emplace("operatorType", S(std::move(op)));
  node.emplace("args", CypherValue::map(std::move(a)));
  node.emplace("children", CypherValue::list(std::move(children)));
  return CypherValue::map(std::move(node));
}

// The two distinct children used wherever order matters: first EmptyRow, second a scan of m.
PlanBox scan_m() { return box(LogicalPlan(AllNodesScan{"m", std::nullopt})); }
CypherValue empty_described() { return described_node("EmptyRow", {}, {}); }
CypherValue scan_m_described() {
  return described_node("AllNodesScan", {{"variable", S("m")}}, {});
}

template <typename T, typename Fill>
LogicalPlan make(Fill fill) {
  T node{};
  fill(node);
  return LogicalPlan(std::move(node));
}

ast::ProjectionItem item(const char* expr, std::optional<std::string> alias,
                         std::optional<std::string> source) {
  return {parse_expr(expr), std::move(alias), std::move(source)};
}

TEST(PlanDescription, EveryKindMatchesItsExpectedMap) {
  struct Case {
    LogicalPlan plan;
    CypherValue expected;
  };
  std::vector<Case> cases;
  auto add = [&](LogicalPlan plan, std::string op,
                 std::vector<std::pair<std::string, CypherValue>> args,
                 std::vector<CypherValue> children) {
    cases.push_back(
        {std::move(plan), described_node(std::move(op), std::move(args), std::move(children))});
  };
  // Most kinds take one input: an EmptyRow.
  auto unary_case = [&](LogicalPlan plan, std::string op,
                        std::vector<std::pair<std::string, CypherValue>> args) {
    std::vector<CypherValue> children;
    children.push_back(empty_described());
    add(std::move(plan), std::move(op), std::move(args), std::move(children));
  };
  auto two_children = [] {
    std::vector<CypherValue> c;
    c.push_back(empty_described());
    c.push_back(scan_m_described());
    return c;
  };
  const char* kFive = "Literal(Integer(5))";

  // 0
  add(LogicalPlan(AllNodesScan{"n", std::string("L")}), "AllNodesScan",
      {{"variable", S("n")}, {"label", S("L")}}, {});
  add(LogicalPlan(AllNodesScan{"n", std::nullopt}), "AllNodesScan", {{"variable", S("n")}}, {});
  // 1
  add(make<ScanFilterProject>([](ScanFilterProject& p) {
        p.variable = "n";
        p.label = "L";
        p.filter = parse_expr("n.v > 1");
        p.columns.push_back(item("n.v", "v", std::nullopt));
        p.columns.push_back(item("n", std::nullopt, "n"));
        p.columns.push_back(item("count(*)", std::nullopt, std::nullopt));
        p.distinct = true;
        p.limit = 5;
      }),
      "ScanFilterProject",
      {{"variable", S("n")},
       {"label", S("L")},
       {"columns", S("v, n, count(*)")},
       {"distinct", B(true)},
       {"has_filter", B(true)},
       {"limit", I(5)}},
      {});
  add(make<ScanFilterProject>([](ScanFilterProject& p) { p.variable = "n"; }), "ScanFilterProject",
      {{"variable", S("n")}, {"columns", S("")}}, {});
  // 2, 3, 4
  unary_case(make<ExpandAll>([](ExpandAll& e) {
               e.input = empty();
               e.from = "a";
               e.rel = "r";
               e.to = "b";
               e.types = {"A", "B"};
             }),
             "Expand(All)",
             {{"from", S("a")}, {"rel", S("r")}, {"to", S("b")}, {"types", S("A|B")}});
  unary_case(make<ExpandInto>([](ExpandInto& e) {
               e.input = empty();
               e.from = "a";
               e.to = "b";
             }),
             "Expand(Into)", {{"from", S("a")}, {"to", S("b")}});
  unary_case(make<ExpandBoth>([](ExpandBoth& e) {
               e.input = empty();
               e.from = "a";
               e.rel = "r";
               e.to = "b";
               e.types = {"T"};
             }),
             "Expand(Both)",
             {{"from", S("a")}, {"rel", S("r")}, {"to", S("b")}, {"types", S("T")}});
  // 5
  unary_case(make<DistinctExpand>([](DistinctExpand& d) {
               d.input = empty();
               d.from = "a";
               d.to = "b";
               d.min_hops = 0;
               d.max_hops = 3;
               d.direction = Direction::Incoming;
               d.types = {"X", "Y"};
               d.target_label = "P";
               d.global_dedup = true;
               d.target_filter = parse_expr("b.ok");
             }),
             "DistinctExpand",
             {{"from", S("a")},
              {"to", S("b")},
              {"min_hops", I(0)},
              {"max_hops", I(3)},
              {"direction", S("Incoming")},
              {"types", S("X|Y")},
              {"target_label", S("P")},
              {"global_dedup", S("true")},
              {"target_filter", S("true")}});
  unary_case(make<DistinctExpand>([](DistinctExpand& d) {
               d.input = empty();
               d.from = "a";
               d.to = "b";
             }),
             "DistinctExpand",
             {{"from", S("a")},
              {"to", S("b")},
              {"min_hops", I(1)},
              {"max_hops", I(1)},
              {"direction", S("Outgoing")}});
  // 6, 7
  unary_case(make<Filter>([](Filter& f) {
               f.input = empty();
               f.predicate = parse_expr("n");
             }),
             "Filter", {{"predicate", S("Variable(\"n\")")}});
  unary_case(make<Projection>([](Projection& p) {
               p.input = empty();
               p.columns.push_back(item("n", std::nullopt, "n"));
               p.columns.push_back(item("n.v", "v", std::nullopt));
               p.distinct = true;
             }),
             "Projection", {{"columns", S("n, v")}, {"distinct", B(true)}});
  unary_case(make<Projection>([](Projection& p) {
               p.input = empty();
               p.columns.push_back(item("1", "x", std::nullopt));
               p.filter = parse_expr("x > 0");
             }),
             "Projection", {{"columns", S("x")}});
  // 8, 9, 10: sort keys and counts are not shown.
  unary_case(make<Sort>([](Sort& s) {
               s.input = empty();
               s.items.push_back({parse_expr("x"), false});
             }),
             "Sort", {});
  unary_case(make<Limit>([](Limit& l) {
               l.input = empty();
               l.count = parse_expr("3");
             }),
             "Limit", {});
  unary_case(make<Skip>([](Skip& s) {
               s.input = empty();
               s.count = parse_expr("3");
             }),
             "Skip", {});
  // 11
  unary_case(make<EagerAggregation>([](EagerAggregation& a) {
               a.input = empty();
               a.keys.push_back(item("n.k", std::nullopt, "n.k"));
               a.keys.push_back(item("n", "m", std::nullopt));
               a.aggregations.push_back(item("count(*)", "c", std::nullopt));
               a.aggregations.push_back(item("sum(n.v)", std::nullopt, "sum(n.v)"));
             }),
             "EagerAggregation", {{"keys", S("n.k, m")}, {"aggregations", S("c, sum(n.v)")}});
  unary_case(make<EagerAggregation>([](EagerAggregation& a) {
               a.input = empty();
               a.aggregations.push_back(item("count(*)", "c", std::nullopt));
             }),
             "EagerAggregation", {{"keys", S("")}, {"aggregations", S("c")}});
  // 12
  add(make<Union>([](Union& u) {
        u.left = empty();
        u.right = scan_m();
        u.all = true;
      }),
      "Union", {{"all", B(true)}}, two_children());
  // 13, 14
  unary_case(make<Unwind>([](Unwind& u) {
               u.input = empty();
               u.list = parse_expr("xs");
               u.alias = "x";
             }),
             "Unwind", {{"alias", S("x")}});
  add(make<ForEach>([](ForEach& f) {
        f.input = empty();
        f.variable = "x";
        f.list = parse_expr("xs");
        f.body = scan_m();
      }),
      "ForEach", {{"variable", S("x")}, {"list", S("Variable(\"xs\")")}}, two_children());
  // 15, 16, 17
  add(make<SeededRows>([](SeededRows& s) {
        s.rows.push_back(frame::acquire_row(1));
        s.rows.push_back(frame::acquire_row(1));
      }),
      "SeededRows", {{"rows", I(2)}}, {});
  add(LogicalPlan(ContextSeed{}), "ContextSeed", {}, {});
  unary_case(make<LoadCsv>([](LoadCsv& l) {
               l.input = empty();
               l.url = parse_expr("'file:///x.csv'");
               l.row_alias = "row";
             }),
             "LoadCsv", {{"row_alias", S("row")}, {"with_headers", B(false)}});
  // 18, 19
  unary_case(make<CreateNode>([](CreateNode& c) {
               c.input = empty();
               c.variable = "n";
               c.labels = {"A", "B", "C"};
             }),
             "CreateNode", {{"variable", S("n")}, {"labels", S("A:B:C")}});
  unary_case(make<CreateNode>([](CreateNode& c) { c.input = empty(); }), "CreateNode", {});
  unary_case(make<CreateRelationship>([](CreateRelationship& c) {
               c.input = empty();
               c.variable = "r";
               c.from = "a";
               c.to = "b";
               c.rel_type = "T";
             }),
             "CreateRelationship", {{"from", S("a")}, {"to", S("b")}, {"type", S("T")}});
  // 20 to 23
  unary_case(make<SetProperty>([](SetProperty& s) { s.input = empty(); }), "SetProperty", {});
  unary_case(make<Remove>([](Remove& r) { r.input = empty(); }), "Remove", {});
  unary_case(make<Delete>([](Delete& d) {
               d.input = empty();
               d.detach = true;
             }),
             "Delete", {{"detach", B(true)}});
  unary_case(make<Delete>([](Delete& d) { d.input = empty(); }), "Delete", {});
  unary_case(make<Merge>([](Merge& m) { m.input = empty(); }), "Merge", {});
  // 24, 25, 26
  add(make<OptionalExpand>([](OptionalExpand& o) {
        o.input = empty();
        o.inner = scan_m();
      }),
      "OptionalExpand", {}, two_children());
  add(make<CartesianProduct>([](CartesianProduct& c) {
        c.left = empty();
        c.right = scan_m();
      }),
      "CartesianProduct", {}, two_children());
  add(make<HashJoin>([](HashJoin& h) {
        h.left = empty();
        h.right = scan_m();
        h.left_keys.push_back(parse_expr("a.k"));
        h.left_keys.push_back(parse_expr("b"));
        h.right_keys.push_back(parse_expr("c"));
      }),
      "HashJoin",
      {{"left_keys", S("Property(Variable(\"a\"), \"k\"), Variable(\"b\")")},
       {"right_keys", S("Variable(\"c\")")}},
      two_children());
  // 27 to 31
  unary_case(make<BindPath>([](BindPath& b) {
               b.input = empty();
               b.variable = "p";
               b.nodes = {"a", "b"};
               b.rels = {"r"};
             }),
             "BindPath", {{"variable", S("p")}});
  unary_case(make<BindVarLists>([](BindVarLists& b) {
               b.input = empty();
               b.vars = {{"r", {"r1"}}, {"s", {"s1", "s2"}}};
             }),
             "BindVarLists", {{"vars", S("r, s")}});
  unary_case(make<BindQppGroups>([](BindQppGroups& b) {
               b.input = empty();
               b.from = "a";
               b.rel = "r";
               b.src = "s";
               b.dst = "d";
             }),
             "BindQppGroups", {{"src", S("s")}, {"dst", S("d")}});
  unary_case(make<BindQppGroups>([](BindQppGroups& b) { b.input = empty(); }), "BindQppGroups", {});
  unary_case(make<BindPathEndpoints>([](BindPathEndpoints& b) {
               b.input = empty();
               b.rel = "r";
               b.from = "a";
               b.to = "b";
             }),
             "BindPathEndpoints", {{"rel", S("r")}, {"from", S("a")}, {"to", S("b")}});
  unary_case(make<BindEdgeEndpoints>([](BindEdgeEndpoints& b) {
               b.input = empty();
               b.edge = "e";
               b.from = "a";
               b.to = "b";
               b.types = {"T", "U"};
               b.direction = Direction::Both;
             }),
             "BindEdgeEndpoints",
             {{"edge", S("e")},
              {"from", S("a")},
              {"to", S("b")},
              {"direction", S("Both")},
              {"types", S("T|U")}});
  // 32, 33
  unary_case(make<ProcedureCall>([](ProcedureCall& p) {
               p.input = empty();
               p.procedure = "db.labels";
             }),
             "ProcedureCall", {{"procedure", S("db.labels")}});
  add(LogicalPlan(EmptyRow{}), "EmptyRow", {}, {});
  // 34 to 42
  add(make<NodeIndexScan>([](NodeIndexScan& s) {
        s.variable = "n";
        s.label = "L";
        s.property = "p";
        s.value = parse_expr("5");
      }),
      "NodeIndexScan",
      {{"variable", S("n")}, {"label", S("L")}, {"property", S("p")}, {"value", S(kFive)}}, {});
  unary_case(make<NodeIndexLookupJoin>([](NodeIndexLookupJoin& j) {
               j.input = empty();
               j.variable = "n";
               j.label = "L";
               j.property = "p";
               j.key = parse_expr("a.k");
             }),
             "NodeIndexLookupJoin",
             {{"variable", S("n")},
              {"label", S("L")},
              {"property", S("p")},
              {"key", S("Property(Variable(\"a\"), \"k\")")}});
  add(make<NodeByIdRangeScan>([](NodeByIdRangeScan& r) {
        r.variable = "n";
        r.label = "L";
        r.lower = parse_expr("5");
      }),
      "NodeByIdRangeScan",
      {{"variable", S("n")}, {"label", S("L")}, {"lower", S(kFive)}, {"upper", S("+\xe2\x88\x9e")}},
      {});
  add(make<NodeByIdRangeScan>([](NodeByIdRangeScan& r) { r.variable = "n"; }), "NodeByIdRangeScan",
      {{"variable", S("n")}, {"lower", S("-\xe2\x88\x9e")}, {"upper", S("+\xe2\x88\x9e")}}, {});
  add(make<EdgeTypeScan>([](EdgeTypeScan& e) {
        e.from = "a";
        e.rel = "r";
        e.to = "b";
        e.edge_types = {"T", "U"};
        e.direction = Direction::Incoming;
      }),
      "EdgeTypeScan",
      {{"from", S("a")},
       {"rel", S("r")},
       {"to", S("b")},
       {"edge_types", S("T|U")},
       {"direction", S("Incoming")}},
      {});
  add(make<NodeByIdSeek>([](NodeByIdSeek& s) {
        s.variable = "n";
        s.label = "L";
        s.id_expr = parse_expr("5");
      }),
      "NodeByIdSeek", {{"variable", S("n")}, {"label", S("L")}, {"id_expr", S(kFive)}}, {});
  add(make<NodeIndexRangeScan>([](NodeIndexRangeScan& s) {
        s.variable = "n";
        s.label = "L";
        s.property = "p";
        s.value = parse_expr("5");
        s.op = ast::ComparisonOperator::Gte;
      }),
      "NodeIndexRangeScan",
      {{"variable", S("n")},
       {"label", S("L")},
       {"property", S("p")},
       {"op", S("Gte")},
       {"value", S(kFive)}},
      {});
  unary_case(make<VectorSearch>([](VectorSearch& v) {
               v.input = empty();
               v.variable = "n";
               v.index = "idx";
               v.query_vector = parse_expr("[1.0]");
               v.filter = parse_expr("n.ok");
               v.limit = parse_expr("5");
               v.score = "s";
             }),
             "VectorSearch",
             {{"variable", S("n")},
              {"index", S("idx")},
              {"limit", S(kFive)},
              {"filtered", B(true)},
              {"score", S("s")}});
  unary_case(make<VectorSearch>([](VectorSearch& v) {
               v.input = empty();
               v.variable = "n";
               v.index = "idx";
               v.limit = parse_expr("5");
             }),
             "VectorSearch", {{"variable", S("n")}, {"index", S("idx")}, {"limit", S(kFive)}});
  add(make<NodeTextIndexScan>([](NodeTextIndexScan& s) {
        s.variable = "n";
        s.label = "L";
        s.property = "p";
        s.predicate = TextPredicate::EndsWith;
      }),
      "NodeTextIndexScan",
      {{"variable", S("n")}, {"label", S("L")}, {"property", S("p")}, {"predicate", S("EndsWith")}},
      {});
  add(make<NodePointIndexScan>([](NodePointIndexScan& s) {
        s.variable = "n";
        s.label = "L";
        s.property = "p";
        s.query.kind = PointQuery::Kind::Knn;
      }),
      "NodePointIndexScan",
      {{"variable", S("n")}, {"label", S("L")}, {"property", S("p")}, {"query", S("knn")}}, {});
  // 43 to 53
  add(make<CreateIndex>([](CreateIndex& c) {
        c.name = "i";
        c.label = "L";
        c.property = "p";
        c.extra_properties = {"q"};
      }),
      "CreateIndex", {{"name", S("i")}, {"label", S("L")}, {"property", S("p")}}, {});
  add(make<CreateVectorIndex>([](CreateVectorIndex& c) {
        c.name = "v";
        c.label = "L";
        c.property = "e";
        c.dimensions = 3;
        c.similarity = "cosine";
        c.quantization = false;
      }),
      "CreateVectorIndex",
      {{"name", S("v")},
       {"label", S("L")},
       {"property", S("e")},
       {"dimensions", I(3)},
       {"similarity", S("cosine")},
       {"quantization", B(false)}},
      {});
  add(make<CreateVectorIndex>([](CreateVectorIndex& c) {
        c.name = "v";
        c.label = "L";
        c.property = "e";
        c.similarity = "euclidean";
      }),
      "CreateVectorIndex",
      {{"name", S("v")}, {"label", S("L")}, {"property", S("e")}, {"similarity", S("euclidean")}},
      {});
  add(make<CreateFulltextIndex>([](CreateFulltextIndex& c) {
        c.name = "f";
        c.labels = {"A", "B"};
        c.properties = {"x", "y"};
        c.analyzer = "english";
      }),
      "CreateFulltextIndex",
      {{"name", S("f")},
       {"labels", SL({"A", "B"})},
       {"properties", SL({"x", "y"})},
       {"analyzer", S("english")}},
      {});
  add(make<CreateFulltextIndex>([](CreateFulltextIndex& c) { c.name = "f"; }),
      "CreateFulltextIndex", {{"name", S("f")}, {"labels", SL({})}, {"properties", SL({})}}, {});
  add(make<CreatePointIndex>([](CreatePointIndex& c) {
        c.name = "pt";
        c.label = "L";
        c.property = "loc";
      }),
      "CreatePointIndex", {{"name", S("pt")}, {"label", S("L")}, {"property", S("loc")}}, {});
  add(make<CreateTextIndex>([](CreateTextIndex& c) {
        c.name = "t";
        c.label = "L";
        c.property = "s";
      }),
      "CreateTextIndex", {{"name", S("t")}, {"label", S("L")}, {"property", S("s")}}, {});
  add(make<DropIndex>([](DropIndex& d) { d.name = "i"; }), "DropIndex", {{"name", S("i")}}, {});
  add(make<AnalyzeGraph>([](AnalyzeGraph& a) {
        a.labels = {"A", "B"};
      }),
      "AnalyzeGraph", {{"labels", S("A, B")}}, {});
  add(LogicalPlan(AnalyzeGraph{}), "AnalyzeGraph", {}, {});
  add(make<CreateConstraint>([](CreateConstraint& c) {
        c.name = "c";
        c.label = "L";
        c.property = "p";
        c.kind = "UNIQUE";
      }),
      "CreateConstraint",
      {{"name", S("c")}, {"label", S("L")}, {"property", S("p")}, {"type", S("UNIQUE")}}, {});
  add(make<CreateConstraint>([](CreateConstraint& c) {
        c.name = "k";
        c.label = "T";
        c.property = "a";
        c.extra_properties = {"b", "c"};
        c.kind = "NODE KEY";
        c.on_relationship = true;
      }),
      "CreateConstraint",
      {{"name", S("k")},
       {"relationshipType", S("T")},
       {"property", S("a, b, c")},
       {"type", S("NODE KEY")}},
      {});
  add(make<DropConstraint>([](DropConstraint& d) { d.name = "c"; }), "DropConstraint",
      {{"name", S("c")}}, {});
  add(make<CreateEdgeIndex>([](CreateEdgeIndex& c) {
        c.name = "e";
        c.edge_type = "T";
        c.property = "w";
      }),
      "CreateEdgeIndex", {{"name", S("e")}, {"edgeType", S("T")}, {"property", S("w")}}, {});
  add(make<CreateEdgeIndex>([](CreateEdgeIndex& c) {
        c.name = "e";
        c.edge_type = "T";
      }),
      "CreateEdgeIndex", {{"name", S("e")}, {"edgeType", S("T")}}, {});
  add(make<DropEdgeIndex>([](DropEdgeIndex& d) { d.name = "e"; }), "DropEdgeIndex",
      {{"name", S("e")}}, {});
  // 54 to 59
  add(LogicalPlan(ShowIndexes{}), "ShowIndexes", {}, {});
  add(LogicalPlan(ShowConstraints{}), "ShowConstraints", {}, {});
  add(LogicalPlan(ShowFunctions{}), "ShowFunctions", {}, {});
  add(LogicalPlan(ShowProcedures{}), "ShowProcedures", {}, {});
  add(LogicalPlan(ShowTransactions{}), "ShowTransactions", {}, {});
  add(LogicalPlan(ShowSettings{}), "ShowSettings", {}, {});
  // 60 to 63
  unary_case(make<WeightedShortestPath>([](WeightedShortestPath& w) {
               w.input = empty();
               w.from = "a";
               w.to = "b";
             }),
             "WeightedShortestPath", {{"from", S("a")}, {"to", S("b")}, {"weight", S("")}});
  unary_case(make<ShortestPath>([](ShortestPath& s) {
               s.input = empty();
               s.from = "a";
               s.to = "b";
             }),
             "ShortestPath", {{"from", S("a")}, {"to", S("b")}, {"all", B(false)}});
  unary_case(make<ShortestPath>([](ShortestPath& s) {
               s.input = empty();
               s.from = "a";
               s.to = "b";
               s.all = true;
             }),
             "AllShortestPaths", {{"from", S("a")}, {"to", S("b")}, {"all", B(true)}});
  add(make<CallSubquery>([](CallSubquery& c) {
        c.input = empty();
        c.body = scan_m();
        c.yields = {"x", "y"};
      }),
      "CallSubquery", {{"yields", SL({"x", "y"})}}, two_children());
  add(make<CallSubquery>([](CallSubquery& c) {
        c.input = empty();
        c.body = scan_m();
        c.imports = std::vector<std::string>{"a"};
      }),
      "CallSubquery", {{"imports", SL({"a"})}}, two_children());
  add(make<CallInTransactions>([](CallInTransactions& c) {
        c.input = empty();
        c.body = scan_m();
        c.report_status = "st";
      }),
      "CallInTransactions", {{"reportStatus", S("st")}}, two_children());
  add(make<CallInTransactions>([](CallInTransactions& c) {
        c.input = empty();
        c.body = scan_m();
      }),
      "CallInTransactions", {}, two_children());

  std::set<int> kinds;
  for (const Case& c : cases) {
    kinds.insert(static_cast<int>(c.plan.kind()));
    const CypherValue got = executor::describe_plan(c.plan);
    EXPECT_EQ(fmt_debug_cypher_value(got), fmt_debug_cypher_value(c.expected))
        << "kind " << static_cast<int>(c.plan.kind());
    // The same plan describes alike every time (PROFILE repeats EXPLAIN's description).
    EXPECT_EQ(fmt_debug_cypher_value(executor::describe_plan(c.plan.clone())),
              fmt_debug_cypher_value(got));
  }
  EXPECT_EQ(kinds.size(), 64u) << "every plan kind has a case";
}

}  // namespace
