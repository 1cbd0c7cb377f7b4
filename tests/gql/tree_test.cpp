// The GQL tree's diagnostic text form, one line and multi-line, and deep copies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gql/tree/diagnostic_text.h"
#include "gql/tree/pattern.h"

namespace lumivale::gql {
namespace {

Expr var(std::string name, std::uint64_t start) {
  Span span{start, start + name.size()};
  return Expr{expr::Variable{std::move(name), span}};
}

Expr sum_of_a_and_b() {
  return Expr{expr::Binary{BinaryOp::Add, var("a", 0), var("b", 4), Span{0, 5}}};
}

LabelExpr label(std::string name, std::uint64_t start) {
  return LabelExpr{label::Label{std::move(name), Span{start, start + 1}}};
}

struct Case {
  std::string name;
  std::string one_line;
};

TEST(GqlTree, RecordsRenderFieldsInDeclarationOrder) {
  Expr call{expr::FunctionCall{"f", true, {}, Span{0, 3}}};
  std::get<expr::FunctionCall>(call.node).args.push_back(
      Expr{expr::StringLit{"a\"b\\\n\x01", Span{2, 3}}});
  Expr map{expr::Map{{}, Span{0, 9}}};
  std::get<expr::Map>(map.node).entries.emplace_back("k", Expr{expr::FloatLit{1.5, Span{4, 7}}});
  std::get<expr::Map>(map.node).entries.emplace_back("n", Expr{expr::FloatLit{2.0, Span{8, 9}}});
  Expr case_expr{expr::Case{std::nullopt, {}, Box<Expr>(Expr{expr::NullLit{Span{7, 8}}}), Span{0, 9}}};
  std::get<expr::Case>(case_expr.node).arms.push_back(
      CaseArm{Expr{expr::BoolLit{true, Span{1, 2}}}, Expr{expr::IntegerLit{-1, Span{3, 4}}}, Span{1, 4}});
  Expr union_test{expr::TypePredicate{
      var("x", 0), TypePredicateKind{type_kind::Union{{TypePredicateKind{SimpleType::String},
                                                       TypePredicateKind{SimpleType::Integer}}}},
      true, Span{0, 21}}};
  Expr normalized{expr::TypePredicate{
      var("x", 0), TypePredicateKind{type_kind::Normalized{std::string("NFC")}}, false, Span{0, 2}}};
  LabelExpr neg{label::Negation{label("B", 3), Span{2, 4}}};
  LabelExpr conj{label::Conjunction{{label("A", 0), neg}, Span{0, 4}}};

  NodePattern node{std::string("n"), conj, std::nullopt, Span{0, 6}};
  EdgePattern edge{std::nullopt, std::nullopt, EdgeDirection::Incoming,
                   EdgeQuantifier{1, std::nullopt, Span{9, 12}}, std::nullopt, Span{6, 14}};
  PathPattern path{std::nullopt, node, {}, std::nullopt, Span{0, 20}};
  path.chain.push_back(PathElement{path_element::Step{edge, NodePattern{}, Span{6, 20}}});
  PathElement group{path_element::Group{path, PathQuantifier{2, std::nullopt}, Span{0, 24}}};

  std::vector<std::pair<std::string, std::string>> cases = {
      {diagnostic_text(sum_of_a_and_b()),
       "Binary { op: Add, lhs: Variable { name: \"a\", span: Span { start: 0, end: 1 } }, "
       "rhs: Variable { name: \"b\", span: Span { start: 4, end: 5 } }, "
       "span: Span { start: 0, end: 5 } }"},
      {diagnostic_text(call),
       "FunctionCall { name: \"f\", distinct: true, args: [StringLit { value: "
       "\"a\\\"b\\\\\\n\\u{1}\", span: Span { start: 2, end: 3 } }], "
       "span: Span { start: 0, end: 3 } }"},
      {diagnostic_text(map),
       "Map { entries: [(\"k\", FloatLit { value: 1.5, span: Span { start: 4, end: 7 } }), "
       "(\"n\", FloatLit { value: 2.0, span: Span { start: 8, end: 9 } })], "
       "span: Span { start: 0, end: 9 } }"},
      {diagnostic_text(case_expr),
       "Case { operand: None, arms: [CaseArm { when: BoolLit { value: true, span: Span { start: 1, "
       "end: 2 } }, then: IntegerLit { value: -1, span: Span { start: 3, end: 4 } }, "
       "span: Span { start: 1, end: 4 } }], "
       "else_: Some(NullLit { span: Span { start: 7, end: 8 } }), span: Span { start: 0, end: 9 } }"},
      {diagnostic_text(union_test),
       "TypePredicate { operand: Variable { name: \"x\", span: Span { start: 0, end: 1 } }, "
       "kind: Union([String, Integer]), negated: true, span: Span { start: 0, end: 21 } }"},
      {diagnostic_text(normalized.as<expr::TypePredicate>()->kind), "Normalized(Some(\"NFC\"))"},
      {diagnostic_text(Expr{expr::List{{}, Span{0, 2}}}),
       "List { items: [], span: Span { start: 0, end: 2 } }"},
      {diagnostic_text(PathSelector{PathSelector::Kind::ShortestGroups, 3}), "ShortestGroups(3)"},
      {diagnostic_text(PathSelector{PathSelector::Kind::AnyShortest, 0}), "AnyShortest"},
      {diagnostic_text(group),
       "Group { sub: PathPattern { variable: None, start: NodePattern { variable: Some(\"n\"), "
       "label_expr: Some(Conjunction { operands: [Label { name: \"A\", span: Span { start: 0, "
       "end: 1 } }, Negation { operand: Label { name: \"B\", span: Span { start: 3, end: 4 } }, "
       "span: Span { start: 2, end: 4 } }], span: Span { start: 0, end: 4 } }), properties: None, "
       "span: Span { start: 0, end: 6 } }, chain: [Step { edge: EdgePattern { variable: None, "
       "label_expr: None, direction: Incoming, quantifier: Some(EdgeQuantifier { min: Some(1), "
       "max: None, span: Span { start: 9, end: 12 } }), properties: None, span: Span { start: 6, "
       "end: 14 } }, node: NodePattern { variable: None, label_expr: None, properties: None, "
       "span: Span { start: 0, end: 0 } }, span: Span { start: 6, end: 20 } }], "
       "inner_where: None, span: Span { start: 0, end: 20 } }, quantifier: PathQuantifier { "
       "min: 2, max: None }, span: Span { start: 0, end: 24 } }"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(GqlTree, MultiLineFormIndentsFourSpacesPerLevelWithTrailingCommas) {
  Expr call{expr::FunctionCall{"f", false, {}, Span{0, 6}}};
  std::get<expr::FunctionCall>(call.node).args.push_back(var("x", 2));
  EXPECT_EQ(diagnostic_text(call, true),
            "FunctionCall {\n"
            "    name: \"f\",\n"
            "    distinct: false,\n"
            "    args: [\n"
            "        Variable {\n"
            "            name: \"x\",\n"
            "            span: Span {\n"
            "                start: 2,\n"
            "                end: 3,\n"
            "            },\n"
            "        },\n"
            "    ],\n"
            "    span: Span {\n"
            "        start: 0,\n"
            "        end: 6,\n"
            "    },\n"
            "}");
  EXPECT_EQ(diagnostic_text(Expr{expr::List{{}, Span{0, 2}}}, true),
            "List {\n    items: [],\n    span: Span {\n        start: 0,\n        end: 2,\n    },\n}");
  EXPECT_EQ(diagnostic_text(std::optional<std::string>("a"), true), "Some(\n    \"a\",\n)");
}

TEST(GqlTree, CopiesAreIndependentTrees) {
  Expr original = sum_of_a_and_b();
  Expr copy = original;
  auto& lhs = std::get<expr::Variable>(std::get<expr::Binary>(copy.node).lhs->node);
  lhs.name = "changed";
  EXPECT_EQ(diagnostic_text(original), diagnostic_text(sum_of_a_and_b()));
  EXPECT_NE(diagnostic_text(copy), diagnostic_text(original));
  EXPECT_NE(std::get<expr::Binary>(copy.node).lhs.get(),
            std::get<expr::Binary>(original.node).lhs.get());
}

}  // namespace
}  // namespace lumivale::gql
