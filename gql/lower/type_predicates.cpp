// IS predicates as tests over the value's run-time type name, its labels or its normal form.
// Every use of the operand is lowered afresh, so no two places of the tree share a node.
#include "gql/lower/lower.h"

namespace lumivale::gql::lower {
namespace {

ast::Expr call(std::string name, std::vector<ast::Expr> args) {
  count_lowered_node();
  return ast::Expr{ast::FunctionCall{std::move(name), false, std::move(args)}};
}

ast::Expr one_arg(std::string name, ast::Expr arg) {
  std::vector<ast::Expr> args;
  args.push_back(std::move(arg));
  return call(std::move(name), std::move(args));
}

ast::Expr not_of(ast::Expr e) {
  return ast::Expr{ast::UnaryOp{ast::UnaryOperator::Not, ast::box(std::move(e))}};
}

// typename(operand) = name, over a fresh lowering of the operand.
ast::Expr type_test(const Expr& operand, const char* type_name) {
  return make_comparison(one_arg("typename", lower_expr(operand)), ast::ComparisonOperator::Eq,
                         ast::Expr{ast::Literal::string(type_name)});
}

// Each leaf of a label test reads its own labels(x), built by `labels`; building every copy by
// lowering (never by cloning) keeps the node count of a program an honest measure of its size.
template <class MakeLabels>
ast::Expr label_test(const MakeLabels& labels, const LabelExpr& label_expr) {
  count_lowered_node();
  return std::visit(
      [&](const auto& n) -> ast::Expr {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, label::Label>) {
          return ast::Expr{
              ast::In{ast::box(ast::Expr{ast::Literal::string(n.name)}), ast::box(labels())}};
        } else if constexpr (std::is_same_v<T, label::Wildcard>) {
          return make_comparison(one_arg("size", labels()), ast::ComparisonOperator::Gt,
                                 ast::Expr{ast::Literal::integer(0)});
        } else if constexpr (std::is_same_v<T, label::Negation>) {
          return not_of(label_test(labels, *n.operand));
        } else {
          constexpr bool conj = std::is_same_v<T, label::Conjunction>;
          if (n.operands.empty()) return ast::Expr{ast::Literal::boolean(conj)};
          ast::Expr out = label_test(labels, n.operands.front());
          for (std::size_t i = 1; i < n.operands.size(); ++i) {
            out = make_binary_op(std::move(out),
                                 conj ? ast::BinaryOperator::And : ast::BinaryOperator::Or,
                                 label_test(labels, n.operands[i]));
          }
          return out;
        }
      },
      label_expr.node);
}

const char* simple_type_name(SimpleType t) {
  switch (t) {
    case SimpleType::Boolean: return "BOOLEAN";
    case SimpleType::String: return "STRING";
    case SimpleType::Integer: return "INTEGER";
    case SimpleType::Float: return "FLOAT";
    case SimpleType::Node: return "NODE";
    case SimpleType::Edge: return "RELATIONSHIP";
    case SimpleType::Path: return "PATH";
    case SimpleType::List: return "LIST";
    case SimpleType::Map: return "MAP";
    case SimpleType::Date: return "DATE";
    case SimpleType::LocalTime: return "LOCAL_TIME";
    case SimpleType::ZonedTime: return "TIME";
    case SimpleType::LocalDatetime: return "LOCAL_DATE_TIME";
    case SimpleType::ZonedDatetime: return "DATE_TIME";
    case SimpleType::Duration: return "DURATION";
    default: return nullptr;
  }
}

ast::Expr lower_positive(const Expr& operand, const TypePredicateKind& kind) {
  if (const auto* u = std::get_if<type_kind::Union>(&kind.node)) {
    if (u->members.empty()) return ast::Expr{ast::Literal::boolean(false)};
    ast::Expr out = lower_positive(operand, u->members.front());
    for (std::size_t i = 1; i < u->members.size(); ++i) {
      out = make_binary_op(std::move(out), ast::BinaryOperator::Or,
                           lower_positive(operand, u->members[i]));
    }
    return out;
  }
  if (const auto* simple = std::get_if<SimpleType>(&kind.node)) {
    switch (*simple) {
      case SimpleType::Number:
        return make_binary_op(type_test(operand, "INTEGER"), ast::BinaryOperator::Or,
                              type_test(operand, "FLOAT"));
      case SimpleType::Any: return ast::Expr{ast::IsNotNull{ast::box(lower_expr(operand))}};
      case SimpleType::Nothing: return ast::Expr{ast::IsNull{ast::box(lower_expr(operand))}};
      default: return type_test(operand, simple_type_name(*simple));
    }
  }
  if (const auto* labeled = std::get_if<type_kind::Labeled>(&kind.node)) {
    const auto labels = [&operand] { return one_arg("labels", lower_expr(operand)); };
    std::vector<ast::Expr> args;
    args.push_back(label_test(labels, labeled->expr));
    args.push_back(ast::Expr{ast::Literal::boolean(false)});
    return call("coalesce", std::move(args));
  }
  const auto& normalized = std::get<type_kind::Normalized>(kind.node);
  std::vector<ast::Expr> args;
  args.push_back(lower_expr(operand));
  if (normalized.form) args.push_back(ast::Expr{ast::Literal::string(*normalized.form)});
  return call("gql_is_normalized", std::move(args));
}

}  // namespace

ast::Expr lower_type_predicate(const Expr& operand, const TypePredicateKind& kind, bool negated) {
  ast::Expr out = lower_positive(operand, kind);
  return negated ? not_of(std::move(out)) : std::move(out);
}

}  // namespace lumivale::gql::lower
