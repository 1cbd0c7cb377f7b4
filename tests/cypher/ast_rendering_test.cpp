// The one-line debug rendering, deep copies, subquery plan keys, and the three float texts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cypher/ast/expression_text.h"
#include "cypher/ast/render.h"
#include "cypher/lexer/token.h"

namespace lumivale::cypher::ast {
namespace {

Expr var(std::string name) { return Variable{std::move(name)}; }
Expr lit(std::int64_t i) { return Literal::integer(i); }
Expr flt(double d) { return Literal::floating(d); }
Expr str(std::string s) { return Literal::string(std::move(s)); }

Expr call(std::string name, std::vector<Expr> args, bool distinct = false) {
  return FunctionCall{std::move(name), distinct, std::move(args)};
}

template <typename... E>
std::vector<Expr> exprs(E... e) {
  std::vector<Expr> out;
  (out.push_back(std::move(e)), ...);
  return out;
}

NodePattern node(std::string variable, std::vector<std::string> labels = {}) {
  NodePattern n;
  n.variable = std::move(variable);
  n.labels = std::move(labels);
  return n;
}

MatchClause match_of(NodePattern a, RelPattern r, NodePattern b) {
  PatternPart part;
  part.element.node = std::move(a);
  part.element.chain.push_back(PatternChain{std::move(r), std::move(b)});
  MatchClause m;
  m.pattern.parts.push_back(std::move(part));
  return m;
}

MatchClause simple_match() {
  RelPattern r;
  r.types = {"KNOWS"};
  return match_of(node("a"), std::move(r), node("b", {"Person"}));
}

SingleQuery return_query(Expr e, std::string alias) {
  SingleQuery q;
  ReturnClause ret;
  std::vector<ProjectionItem> items;
  items.push_back(ProjectionItem{std::move(e), std::move(alias), std::nullopt});
  ret.items = ProjectionItems::list(std::move(items));
  q.final_part.return_clause = std::move(ret);
  return q;
}

struct ExprCase {
  const char* name;
  Expr (*build)();
  const char* rendering;
};

TEST(AstRenderingExpr, VariantsRenderInTheirFixedForm) {
  const ExprCase cases[] = {
      {"property",
       [] {
         return Expr(Property{box(var("n")), "name"});
       },
       R"(Property(Variable("n"), "name"))"},
      {"add",
       [] {
         return Expr(BinaryOp{box(lit(1)), BinaryOperator::Add, box(Parameter{"x"})});
       },
       R"(BinaryOp(Literal(Integer(1)), Add, Parameter("x")))"},
      {"not",
       [] {
         return Expr(UnaryOp{UnaryOperator::Not, box(var("x"))});
       },
       R"(UnaryOp(Not, Variable("x")))"},
      {"neg",
       [] {
         return Expr(UnaryOp{UnaryOperator::Neg, box(var("x"))});
       },
       R"(UnaryOp(Neg, Variable("x")))"},
      {"chain",
       [] {
         Comparison c{box(var("a")), {}};
         c.chain.emplace_back(ComparisonOperator::Lt, var("b"));
         c.chain.emplace_back(ComparisonOperator::Lte, var("c"));
         return Expr(std::move(c));
       },
       R"(Comparison(Variable("a"), [(Lt, Variable("b")), (Lte, Variable("c"))]))"},
      {"count distinct", [] { return call("count", exprs(var("n")), true); },
       R"(FunctionCall { name: "count", distinct: true, args: [Variable("n")] })"},
      {"count star", [] { return call("count", {}); },
       R"(FunctionCall { name: "count", distinct: false, args: [] })"},
      {"null", [] { return Expr(Literal::null()); }, "Literal(Null)"},
      {"bool", [] { return Expr(Literal::boolean(false)); }, "Literal(Bool(false))"},
      {"min int", [] { return lit(std::numeric_limits<std::int64_t>::min()); },
       "Literal(Integer(-9223372036854775808))"},
      {"empty list", [] { return Expr(ListLiteral{}); }, "ListLiteral([])"},
      {"map",
       [] {
         MapLiteral m;
         m.entries.emplace_back("k", lit(1));
         m.entries.emplace_back("with space", str("v"));
         return Expr(std::move(m));
       },
       R"(MapLiteral([("k", Literal(Integer(1))), ("with space", Literal(String("v")))]))"},
      {"searched case",
       [] {
         Case c;
         c.whens.emplace_back(var("c"), lit(1));
         return Expr(std::move(c));
       },
       R"(Case { operand: None, whens: [(Variable("c"), Literal(Integer(1)))], else_expr: None })"},
      {"simple case",
       [] {
         Case c;
         c.operand = box(var("x"));
         c.whens.emplace_back(lit(1), str("one"));
         c.else_expr = box(Literal::null());
         return Expr(std::move(c));
       },
       R"(Case { operand: Some(Variable("x")), whens: [(Literal(Integer(1)), Literal(String("one")))], else_expr: Some(Literal(Null)) })"},
      {"in",
       [] {
         return Expr(In{box(var("x")), box(ListLiteral{exprs(lit(1))})});
       },
       R"(In(Variable("x"), ListLiteral([Literal(Integer(1))])))"},
      {"is null", [] { return Expr(IsNull{box(var("x"))}); }, R"(IsNull(Variable("x")))"},
      {"is not null", [] { return Expr(IsNotNull{box(var("x"))}); }, R"(IsNotNull(Variable("x")))"},
      {"is typed",
       [] {
         return Expr(IsTyped{box(var("x")), "INTEGER", true, true});
       },
       R"(IsTyped { expr: Variable("x"), type_name: "INTEGER", negated: true, not_null: true })"},
      {"starts with",
       [] {
         return Expr(StringOp{box(var("s")), StringOperator::StartsWith, box(str("a"))});
       },
       R"(StringOp(Variable("s"), StartsWith, Literal(String("a"))))"},
      {"regex",
       [] {
         return Expr(StringOp{box(var("s")), StringOperator::Regex, box(str(".*"))});
       },
       R"(StringOp(Variable("s"), Regex, Literal(String(".*"))))"},
      {"index",
       [] {
         return Expr(ListIndex{box(var("l")), box(lit(0))});
       },
       R"(ListIndex(Variable("l"), Literal(Integer(0))))"},
      {"slice from",
       [] {
         return Expr(ListSlice{box(var("x")), box(lit(1)), nullptr});
       },
       R"(ListSlice(Variable("x"), Some(Literal(Integer(1))), None))"},
      {"slice to",
       [] {
         return Expr(ListSlice{box(var("x")), nullptr, box(lit(2))});
       },
       R"(ListSlice(Variable("x"), None, Some(Literal(Integer(2)))))"},
      {"list comprehension",
       [] {
         return Expr(ListComprehension{"x", box(var("l")), box(var("p")), nullptr});
       },
       R"(ListComprehension { variable: "x", list_expr: Variable("l"), filter: Some(Variable("p")), map_expr: None })"},
      {"quantifier",
       [] {
         return Expr(QuantifierExpr{QuantifierKind::None, "x", box(var("l")), box(var("x"))});
       },
       R"(QuantifierExpr { kind: None, variable: "x", list_expr: Variable("l"), predicate: Variable("x") })"},
      {"reduce",
       [] {
         return Expr(Reduce{"acc", box(lit(0)), "x", box(var("l")),
                            box(BinaryOp{box(var("acc")), BinaryOperator::Add, box(var("x"))})});
       },
       R"(Reduce { accumulator: "acc", initial: Literal(Integer(0)), variable: "x", list_expr: Variable("l"), update_expr: BinaryOp(Variable("acc"), Add, Variable("x")) })"},
      {"map projection",
       [] {
         MapProjection m{box(var("n")), {"a"}, true, {}};
         m.literal_entries.emplace_back("b", var("b"));
         return Expr(std::move(m));
       },
       R"(MapProjection { expr: Variable("n"), properties: ["a"], all_properties: true, literal_entries: [("b", Variable("b"))] })"},
      {"string escapes", [] { return str("say \"hi\"\n\t\\\r"); },
       R"(Literal(String("say \"hi\"\n\t\\\r")))"},
      {"nul and controls", [] { return str(std::string("a\0b\x01\x7f", 5)); },
       R"(Literal(String("a\0b\u{1}\u{7f}")))"},
      {"single quote unchanged", [] { return str("it's"); }, R"(Literal(String("it's")))"},
      {"combining mark escaped", [] { return str("e\xCC\x81"); }, R"(Literal(String("e\u{301}")))"},
      {"printable non-ASCII kept", [] { return str("\xC3\xA9\xE4\xB8\xAD"); },
       "Literal(String(\"\xC3\xA9\xE4\xB8\xAD\"))"},
      {"line separator escaped", [] { return str("\xE2\x80\xA8"); },
       R"(Literal(String("\u{2028}")))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render(c.build()), c.rendering) << c.name;
  }
}

TEST(AstRenderingExpr, SubqueryVariantsWrapTheirBodies) {
  EXPECT_EQ(render(Expr(ExistentialSubquery{box(MatchClause{})})),
            "ExistentialSubquery(MatchClause { pattern: Pattern { parts: [] }, where_clause: None, "
            "hints: [], search: None })");
  EXPECT_EQ(
      render(Expr(CollectSubquery{box(return_query(var("x"), "x"))})),
      R"(CollectSubquery(SingleQuery { parts: [], final_part: FinalPart { clauses: [], return_clause: Some(ReturnClause { distinct: false, items: Explicit([ProjectionItem { expr: Variable("x"), alias: Some("x"), source_text: None }]), order_by: None, skip: None, limit: None }) } }))");
  PatternComprehension pc{std::string("p"), box(MatchClause{}), box(var("p"))};
  EXPECT_EQ(
      render(Expr(std::move(pc))),
      R"(PatternComprehension { variable: Some("p"), match_clause: MatchClause { pattern: Pattern { parts: [] }, where_clause: None, hints: [], search: None }, projection: Variable("p") })");
}

// Zero and 1e-4 <= |x| < 1e16 are positional with a fraction; everything else is scientific.
// The token text form uses the same digits; float_to_string is always positional.
TEST(AstRenderingFloat, ThreeFloatTextsAgreeWithTheirRules) {
  struct FloatCase {
    double value;
    const char* rendering;
    const char* column_text;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const FloatCase cases[] = {
      {1.0, "1.0", "1"},
      {0.5, "0.5", "0.5"},
      {100.25, "100.25", "100.25"},
      {0.0, "0.0", "0"},
      {-0.0, "-0.0", "-0"},
      {0.0001, "0.0001", "0.0001"},
      {0.00001, "1e-5", "0.00001"},
      {1.5e-5, "1.5e-5", "0.000015"},
      {1e-7, "1e-7", "0.0000001"},
      {9999999999999998.0, "9999999999999998.0", "9999999999999998"},
      {1e16, "1e16", "10000000000000000"},
      {1e20, "1e20", "100000000000000000000"},
      {1.2345678901234568e17, "1.2345678901234568e17", "123456789012345680"},
      {-2.5, "-2.5", "-2.5"},
      {-1e-5, "-1e-5", "-0.00001"},
      {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
      {5e-324, "5e-324", nullptr},
      {std::nan(""), "NaN", "NaN"},
      {inf, "inf", "inf"},
      {-inf, "-inf", "-inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render(flt(c.value)), std::string("Literal(Float(") + c.rendering + "))")
        << c.rendering;
    if (c.column_text) {
      EXPECT_EQ(ast::float_to_string(c.value), c.column_text) << c.rendering;
      EXPECT_EQ(ast::expression_text(flt(c.value)), c.column_text) << c.rendering;
    }
    // Lexed floats are never negative, NaN or infinite.
    if (std::isfinite(c.value) && !std::signbit(c.value)) {
      EXPECT_EQ(token_text(Token::number(c.value)), std::string("Float(") + c.rendering + ")")
          << c.rendering;
    }
  }
  const std::string tiny = ast::float_to_string(5e-324);
  EXPECT_EQ(tiny.substr(0, 4), "0.00");
  EXPECT_EQ(tiny.back(), '5');
  EXPECT_EQ(tiny.size(), 2u + 323u + 1u);
}

TEST(AstRenderingPattern, NodesRelationshipsAndParts) {
  EXPECT_EQ(
      render(node("a", {"Person"})),
      R"(NodePattern { variable: Some("a"), labels: ["Person"], dynamic_labels: [], properties: None, where_pred: None })");

  RelPattern r;
  r.direction = PatternDirection::Incoming;
  r.range = HopRange{2, std::nullopt};
  EXPECT_EQ(
      render(r),
      R"(RelPattern { variable: None, direction: Incoming, types: [], dynamic_types: [], range: Some((Some(2), None)), properties: None, wshortest_weight: None, wshortest_cost_var: None, where_pred: None, qpp_group: None })");

  RelPattern q;
  q.direction = PatternDirection::Both;
  q.types = {"R"};
  q.range = HopRange{1, 3};
  q.qpp_group = std::make_unique<QppGroupInner>(QppGroupInner{node("a"), NodePattern{}});
  q.where_pred = box(Literal::boolean(true));
  EXPECT_EQ(
      render(q),
      R"(RelPattern { variable: None, direction: Both, types: ["R"], dynamic_types: [], range: Some((Some(1), Some(3))), properties: None, wshortest_weight: None, wshortest_cost_var: None, where_pred: Some(Literal(Bool(true))), qpp_group: Some(QppGroupInner { start: NodePattern { variable: Some("a"), labels: [], dynamic_labels: [], properties: None, where_pred: None }, end: NodePattern { variable: None, labels: [], dynamic_labels: [], properties: None, where_pred: None } }) })");

  PatternPart part;
  part.variable = "p";
  part.shortest_path = ShortestPathKind::counted(3);
  part.path_mode = PathMode::Acyclic;
  part.qpp_list_groups.emplace_back("g", std::vector<std::string>{"a", "b"});
  part.path_selector_limit = 2;
  EXPECT_EQ(
      render(part),
      R"(PatternPart { variable: Some("p"), element: PatternElement { node: NodePattern { variable: None, labels: [], dynamic_labels: [], properties: None, where_pred: None }, chain: [] }, shortest_path: Counted(3), weight_property: None, total_cost_var: None, path_mode: Acyclic, qpp_list_groups: [("g", ["a", "b"])], path_selector_limit: Some(2) })");

  const std::pair<ShortestPathKind, const char*> selectors[] = {
      {ShortestPathKind::none(), "None"},
      {ShortestPathKind::single(), "Single"},
      {ShortestPathKind::all(), "All"},
      {ShortestPathKind::weighted_single(), "WeightedSingle"},
      {ShortestPathKind::counted_groups(7), "CountedGroups(7)"},
  };
  for (const auto& [selector, text] : selectors) {
    PatternPart p;
    p.shortest_path = selector;
    const std::string out = render(p);
    EXPECT_NE(out.find(std::string("shortest_path: ") + text + ", weight"), std::string::npos)
        << out;
  }
}

TEST(AstRenderingClause, ClausePayloadsAndItems) {
  MatchClause m = simple_match();
  m.hints.push_back(MatchHint{MatchHint::Kind::Index, "a", "Person", "name"});
  m.hints.push_back(MatchHint{MatchHint::Kind::Scan, "b", "Person", ""});
  const std::string match_text = render(Clause::match(std::move(m), true));
  EXPECT_EQ(
      match_text.rfind("OptionalMatch(MatchClause { pattern: Pattern { parts: [PatternPart {", 0),
      0u);
  EXPECT_NE(
      match_text.find(
          R"(hints: [Index { variable: "a", label: "Person", property: "name" }, Scan { variable: "b", label: "Person" }], search: None }))"),
      std::string::npos)
      << match_text;

  SetClause set;
  set.items.push_back(SetItem{SetProperty{PropertyAccess{"n", "x"}, lit(1)}});
  set.items.push_back(SetItem{SetAllProperties{"n", Expr(MapLiteral{})}});
  set.items.push_back(SetItem{SetMergeProperties{"n", var("m")}});
  set.items.push_back(SetItem{LabelUpdate{"n", {"A", "B"}, exprs(var("l"))}});
  set.items.push_back(SetItem{SetDynamicProperty{"n", str("k"), lit(2)}});
  EXPECT_EQ(
      render(Clause(std::move(set))),
      R"(Set(SetClause { items: [Property(PropertyAccess { expr_or_var: "n", key: "x" }, Literal(Integer(1))), AllProperties("n", MapLiteral([])), MergeProperties("n", Variable("m")), Label("n", ["A", "B"], [Variable("l")]), DynamicProperty { variable: "n", key: Literal(String("k")), value: Literal(Integer(2)) }] }))");

  RemoveClause remove;
  remove.items.push_back(RemoveItem{PropertyAccess{"n", "x"}});
  remove.items.push_back(RemoveItem{LabelUpdate{"n", {"A"}, {}}});
  EXPECT_EQ(
      render(Clause(std::move(remove))),
      R"(Remove(RemoveClause { items: [Property(PropertyAccess { expr_or_var: "n", key: "x" }), Label("n", ["A"], [])] }))");

  LoadCsvClause load{true, str("file:///a.csv"), "row", U'\''};
  EXPECT_EQ(
      render(Clause(std::move(load))),
      R"(LoadCsv(LoadCsvClause { with_headers: true, url: Literal(String("file:///a.csv")), row_alias: "row", field_terminator: Some('\'') }))");
  LoadCsvClause tab{false, str("f"), "r", U'\t'};
  EXPECT_NE(render(Clause(std::move(tab))).find(R"(field_terminator: Some('\t'))"),
            std::string::npos);

  EXPECT_EQ(render(Clause(CallClause{"db.labels", std::nullopt, std::nullopt})),
            R"(Call(CallClause { procedure_name: "db.labels", args: None, yield_items: None }))");
  CallClause call_yield{"db.labels", std::vector<Expr>{}, YieldItems{false, {{"label", "l"}}}};
  EXPECT_EQ(
      render(Clause(std::move(call_yield))),
      R"(Call(CallClause { procedure_name: "db.labels", args: Some([]), yield_items: Some(Explicit([YieldItem { name: "label", alias: Some("l") }])) }))");

  MergeClause merge;
  merge.on_create = SetClause{};
  EXPECT_EQ(
      render(Clause(std::move(merge))),
      R"(Merge(MergeClause { pattern: Pattern { parts: [] }, on_create: Some(SetClause { items: [] }), on_match: None }))");

  EXPECT_EQ(render(Clause(DeleteClause{true, exprs(var("n"))})),
            R"(Delete(DeleteClause { detach: true, exprs: [Variable("n")] }))");

  CallSubqueryClause sub{std::vector<std::string>{"a"}, std::make_unique<RegularQuery>(),
                         InTransactions{lit(10), OnErrorAction::Continue, std::string("s")}};
  EXPECT_EQ(
      render(Clause(std::move(sub))),
      R"(CallSubquery(CallSubqueryClause { imports: Some(["a"]), body: RegularQuery { single: SingleQuery { parts: [], final_part: FinalPart { clauses: [], return_clause: None } }, unions: [] }, in_transactions: Some(InTransactions { batch_size: Some(Literal(Integer(10))), on_error: Continue, report_status: Some("s") }) }))");

  ForEachClause each{"x", var("l"), {}};
  each.updates.push_back(Clause(CreateClause{}));
  EXPECT_EQ(
      render(Clause(std::move(each))),
      R"(ForEach(ForEachClause { variable: "x", list: Variable("l"), updates: [Create(CreateClause { pattern: Pattern { parts: [] } })] }))");
}

TEST(AstRenderingQuery, ProjectionsQueriesAndStatements) {
  WithClause with;
  with.items = ProjectionItems::star();
  with.where_clause = var("x");
  std::vector<SortItem> order;
  order.push_back(SortItem{var("x"), false});
  with.order_by = std::move(order);
  with.skip = lit(1);
  EXPECT_EQ(
      render(with),
      R"(WithClause { distinct: false, items: All, order_by: Some([SortItem { expr: Variable("x"), ascending: false }]), skip: Some(Literal(Integer(1))), limit: None, where_clause: Some(Variable("x")) })");

  RegularQuery query{return_query(lit(1), "x"), {}};
  query.unions.push_back(Union{true, SingleQuery{}});
  ParsedStatement parsed{Statement{std::move(query)}, StatementMode::Explain};
  EXPECT_EQ(
      render(parsed),
      R"(ParsedStatement { statement: Query(RegularQuery { single: SingleQuery { parts: [], final_part: FinalPart { clauses: [], return_clause: Some(ReturnClause { distinct: false, items: Explicit([ProjectionItem { expr: Literal(Integer(1)), alias: Some("x"), source_text: None }]), order_by: None, skip: None, limit: None }) } }, unions: [Union { all: true, query: SingleQuery { parts: [], final_part: FinalPart { clauses: [], return_clause: None } } }] }), mode: Explain })");

  const std::pair<Statement, const char*> statements[] = {
      {Statement{ShowIndexes{}}, "ShowIndexes"},
      {Statement{ShowSettings{}}, "ShowSettings"},
      {Statement{DropIndex{"i"}}, R"(DropIndex { name: "i", if_exists: false })"},
      {Statement{CreateIndex{"idx_L_p", "L", "p", {"q"}}},
       R"(CreateIndex { name: "idx_L_p", label: "L", property: "p", extra_properties: ["q"], if_not_exists: false })"},
      {Statement{CreateVectorIndex{"v", "L", "e", 3, "cosine", std::nullopt}},
       R"(CreateVectorIndex { name: "v", label: "L", property: "e", dimensions: Some(3), similarity: "cosine", quantization: None, if_not_exists: false })"},
      {Statement{CreateEdgeIndex{"eidx_T", "T", {}, std::nullopt}},
       R"(CreateEdgeIndex { name: "eidx_T", rel_type: "T", extra_properties: [], property: None, if_not_exists: false })"},
      {Statement{CreateConstraint{"c", "L", "p", {}, "NOT NULL", false, true}},
       R"(CreateConstraint { name: "c", label: "L", property: "p", extra_properties: [], kind: "NOT NULL", is_relationship: false, if_not_exists: true })"},
      {Statement{AnalyzeGraph{{"A"}}}, R"(AnalyzeGraph { labels: ["A"] })"},
      {Statement{
           ShowQuery{ShowKind::Functions, std::nullopt, var("w"), std::nullopt, std::nullopt}},
       R"(ShowQuery { kind: Functions, yield_clause: None, where_clause: Some(Variable("w")), return_clause: None, type_filter: None })"},
  };
  for (const auto& [statement, text] : statements) {
    EXPECT_EQ(render(statement), text);
    EXPECT_EQ(render(clone(statement)), text);
  }
}

// A copy renders exactly like its source, and stays whole when the source is dropped.
TEST(AstRenderingCopy, DeepCopiesAreIndependentAtEveryDepth) {
  // COLLECT { MATCH ... FOREACH (x IN l | CALL { RETURN [1] AS x }) RETURN x }
  SingleQuery inner = return_query(Expr(ListLiteral{exprs(lit(1))}), "x");
  auto body = std::make_unique<RegularQuery>(RegularQuery{std::move(inner), {}});
  ForEachClause each{"x", var("l"), {}};
  each.updates.push_back(Clause(CallSubqueryClause{std::nullopt, std::move(body), std::nullopt}));
  SingleQuery outer = return_query(var("x"), "x");
  outer.final_part.clauses.push_back(Clause::match(simple_match()));
  outer.final_part.clauses.push_back(Clause(std::move(each)));
  auto original = std::make_unique<Expr>(CollectSubquery{box(std::move(outer))});

  const std::string before = render(*original);
  Expr copy = original->clone();
  EXPECT_EQ(render(copy), before);

  // Mutate the source deep inside: the copy must not see it.
  auto& src_each =
      std::get<ForEachClause>(original->as<CollectSubquery>()->query->final_part.clauses[1].node);
  auto& src_inner = std::get<CallSubqueryClause>(src_each.updates[0].node);
  src_inner.body->single.final_part.return_clause->items.items[0].alias = "changed";
  EXPECT_NE(render(*original), before);
  EXPECT_EQ(render(copy), before);

  original.reset();
  EXPECT_EQ(render(copy), before);

  // Every expression variant survives a copy.
  std::vector<Expr> all;
  all.push_back(Expr(ExistentialSubquery{box(simple_match())}));
  all.push_back(Expr(FullExistentialSubquery{box(return_query(var("y"), "y"))}));
  all.push_back(Expr(PatternPredicate{box(simple_match())}));
  all.push_back(Expr(CountSubquery{box(simple_match())}));
  all.push_back(Expr(PatternComprehension{std::nullopt, box(simple_match()), box(var("b"))}));
  all.push_back(Expr(IsTyped{box(var("x")), "STRING", false, true}));
  all.push_back(Expr(ListSlice{box(var("x")), nullptr, box(lit(3))}));
  all.push_back(Expr(MapProjection{box(var("n")), {"a"}, false, {}}));
  const ListLiteral list{std::move(all)};
  const Expr whole{ListLiteral{clone(list.elements)}};
  EXPECT_EQ(render(whole.clone()), render(whole));
}

TEST(AstRenderingPlanKey, KeysCompareKindAndFullText) {
  const Expr exists{ExistentialSubquery{box(simple_match())}};
  const Expr count{CountSubquery{box(simple_match())}};
  const Expr pred{PatternPredicate{box(simple_match())}};
  const Expr comp_none{PatternComprehension{std::nullopt, box(simple_match()), box(var("b"))}};
  const Expr comp_p{PatternComprehension{std::string("p"), box(simple_match()), box(var("b"))}};
  const Expr comp_q{PatternComprehension{std::string("q"), box(simple_match()), box(var("b"))}};

  const auto k_exists = *subquery_plan_key(exists);
  EXPECT_EQ(k_exists.kind, 1);
  EXPECT_EQ(k_exists.text, render(simple_match()));
  EXPECT_EQ(k_exists, *subquery_plan_key(count));
  EXPECT_EQ(k_exists, *subquery_plan_key(pred));

  const auto k_none = *subquery_plan_key(comp_none);
  const auto k_p = *subquery_plan_key(comp_p);
  const auto k_q = *subquery_plan_key(comp_q);
  EXPECT_EQ(k_none.kind, 3);
  EXPECT_TRUE(k_none.text.ends_with("|None"));
  EXPECT_TRUE(k_p.text.ends_with("|Some(\"p\")"));
  EXPECT_TRUE(k_q.text.ends_with("|Some(\"q\")"));
  EXPECT_FALSE(k_p == k_q);
  EXPECT_FALSE(k_none == k_exists);

  const Expr collect{CollectSubquery{box(return_query(var("x"), "x"))}};
  EXPECT_EQ(subquery_plan_key(collect)->kind, 2);
  EXPECT_FALSE(subquery_plan_key(var("x")).has_value());

  // Equal hashes alone never make equal keys: a hit needs the text too.
  SubqueryPlanKey forged = subquery_plan_key(1, "other body");
  forged.hash = k_exists.hash;
  EXPECT_FALSE(forged == k_exists);
  EXPECT_FALSE(subquery_plan_key(1, "x") == subquery_plan_key(2, "x"));

  // Parameters render by name only, so different names give different keys.
  MatchClause with_x = simple_match();
  with_x.where_clause = Expr(Parameter{"x"});
  MatchClause with_y = simple_match();
  with_y.where_clause = Expr(Parameter{"y"});
  EXPECT_FALSE(*subquery_plan_key(Expr(CountSubquery{box(std::move(with_x))})) ==
               *subquery_plan_key(Expr(CountSubquery{box(std::move(with_y))})));
}

TEST(AstRenderingExpressionText, ColumnNames) {
  auto bin = [](Expr l, BinaryOperator op, Expr r) {
    return Expr(BinaryOp{box(std::move(l)), op, box(std::move(r))});
  };
  Comparison chain{box(lit(1)), {}};
  chain.chain.emplace_back(ComparisonOperator::Lt, var("x"));
  chain.chain.emplace_back(ComparisonOperator::Lte, lit(5));

  const std::pair<Expr, const char*> cases[] = {
      {Expr(Property{box(var("n")), "name"}), "n.name"},
      {call("count", {}), "count(*)"},
      {call("rand", {}), "rand(*)"},
      {call("count", {}, true), "count(DISTINCT *)"},
      {call("count", exprs(var("x")), true), "count(DISTINCT x)"},
      {call("coalesce", exprs(var("a"), Expr(Literal::null()))), "coalesce(a, null)"},
      {Expr(UnaryOp{UnaryOperator::Neg, box(var("x"))}), "- x"},
      {Expr(UnaryOp{UnaryOperator::Not, box(var("flag"))}), "NOT flag"},
      {bin(var("a"), BinaryOperator::Add, bin(var("b"), BinaryOperator::Mul, var("c"))),
       "a + b * c"},
      {bin(bin(var("a"), BinaryOperator::Add, var("b")), BinaryOperator::Mul, var("c")),
       "a + b * c"},
      {bin(var("a"), BinaryOperator::Concat, var("b")), "a || b"},
      {bin(var("a"), BinaryOperator::Xor, Expr(Literal::boolean(true))), "a XOR true"},
      {Expr(std::move(chain)), "1 < x <= 5"},
      {str("say \"hi\""), "\"say \"hi\"\""},
      {lit(-7), "-7"},
      {Expr(IsNull{box(var("x"))}), "x IS NULL"},
      {Expr(IsNotNull{box(var("x"))}), "x IS NOT NULL"},
      {Expr(Parameter{"p"}), "expr"},
      {Expr(ListLiteral{}), "expr"},
      {Expr(Case{}), "expr"},
  };
  for (const auto& [e, text] : cases) {
    EXPECT_EQ(ast::expression_text(e), text);
  }
}

}  // namespace
}  // namespace lumivale::cypher::ast
