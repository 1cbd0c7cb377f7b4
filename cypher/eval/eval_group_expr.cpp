#include "cypher/eval/eval_group_expr.h"

#include <string>

#include "cypher/ast/generated_name.h"
#include "cypher/checks/aggregate_functions.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/frame/value_map.h"

namespace lumivale::cypher::eval {
namespace {

struct Substitution {
  const AggregateValue& value_of;
  std::size_t& counter;
  BindingMap& values;

  ast::ExprBox box(const ast::ExprBox& e) { return e ? ast::box(run(*e)) : nullptr; }

  std::vector<ast::Expr> all(const std::vector<ast::Expr>& items) {
    std::vector<ast::Expr> out;
    out.reserve(items.size());
    for (const auto& e : items) out.push_back(run(e));
    return out;
  }

  ast::Expr run(const ast::Expr& e) {
    using K = ast::Expr::Kind;
    switch (e.kind()) {
      case K::FunctionCall: {
        const auto& f = *e.as<ast::FunctionCall>();
        if (checks::is_aggregate_function(f.name)) {
          std::string name = aggregate_placeholder(counter++);
          values[name] = value_of(f);
          return ast::Expr(ast::Variable{std::move(name)});
        }
        return ast::Expr(ast::FunctionCall{f.name, f.distinct, all(f.args)});
      }
      case K::Property: {
        const auto& p = *e.as<ast::Property>();
        return ast::Expr(ast::Property{box(p.object), p.key});
      }
      case K::BinaryOp: {
        const auto& b = *e.as<ast::BinaryOp>();
        auto left = box(b.left);
        return ast::Expr(ast::BinaryOp{std::move(left), b.op, box(b.right)});
      }
      case K::BinaryChain: {
        const auto& c = *e.as<ast::BinaryChain>();
        ast::BinaryChain out{box(c.first), {}};
        out.rest.reserve(c.rest.size());
        for (const auto& [op, operand] : c.rest) out.rest.emplace_back(op, run(operand));
        return ast::Expr(std::move(out));
      }
      case K::StringOp: {
        const auto& s = *e.as<ast::StringOp>();
        auto left = box(s.left);
        return ast::Expr(ast::StringOp{std::move(left), s.op, box(s.right)});
      }
      case K::UnaryOp: {
        const auto& u = *e.as<ast::UnaryOp>();
        return ast::Expr(ast::UnaryOp{u.op, box(u.operand)});
      }
      case K::Comparison: {
        const auto& c = *e.as<ast::Comparison>();
        ast::Comparison out{box(c.first), {}};
        for (const auto& [op, operand] : c.chain) out.chain.emplace_back(op, run(operand));
        return ast::Expr(std::move(out));
      }
      case K::ListLiteral:
        return ast::Expr(ast::ListLiteral{all(e.as<ast::ListLiteral>()->elements)});
      case K::MapLiteral: {
        ast::MapLiteral out;
        for (const auto& [key, value] : e.as<ast::MapLiteral>()->entries) {
          out.entries.emplace_back(key, run(value));
        }
        return ast::Expr(std::move(out));
      }
      case K::Case: {
        const auto& c = *e.as<ast::Case>();
        ast::Case out;
        out.operand = box(c.operand);
        for (const auto& [when, then] : c.whens) {
          auto w = run(when);
          out.whens.emplace_back(std::move(w), run(then));
        }
        out.else_expr = box(c.else_expr);
        return ast::Expr(std::move(out));
      }
      case K::In: {
        const auto& in = *e.as<ast::In>();
        auto element = box(in.element);
        return ast::Expr(ast::In{std::move(element), box(in.list)});
      }
      case K::IsNull:
        return ast::Expr(ast::IsNull{box(e.as<ast::IsNull>()->operand)});
      case K::IsNotNull:
        return ast::Expr(ast::IsNotNull{box(e.as<ast::IsNotNull>()->operand)});
      case K::IsTyped: {
        const auto& t = *e.as<ast::IsTyped>();
        return ast::Expr(ast::IsTyped{box(t.expr), t.type_name, t.negated, t.not_null});
      }
      case K::ListIndex: {
        const auto& li = *e.as<ast::ListIndex>();
        auto subject = box(li.subject);
        return ast::Expr(ast::ListIndex{std::move(subject), box(li.index)});
      }
      case K::ListSlice: {
        const auto& ls = *e.as<ast::ListSlice>();
        auto subject = box(ls.subject);
        auto from = box(ls.from);
        return ast::Expr(ast::ListSlice{std::move(subject), std::move(from), box(ls.to)});
      }
      case K::ListComprehension: {
        const auto& lc = *e.as<ast::ListComprehension>();
        auto list = box(lc.list_expr);
        auto filter = box(lc.filter);
        return ast::Expr(ast::ListComprehension{lc.variable, std::move(list), std::move(filter),
                                                box(lc.map_expr)});
      }
      case K::QuantifierExpr: {
        const auto& q = *e.as<ast::QuantifierExpr>();
        auto list = box(q.list_expr);
        return ast::Expr(
            ast::QuantifierExpr{q.kind, q.variable, std::move(list), box(q.predicate)});
      }
      default:
        return e.clone();
    }
  }
};

}  // namespace

std::string aggregate_placeholder(std::size_t n) {
  return ast::generated_name("agg_") + std::to_string(n);
}

ast::Expr substitute_aggregates(const ast::Expr& expr, GroupRows rows,
                                const core::GraphAccess& graph, const frame::FrameLayout& layout,
                                std::size_t& counter, BindingMap& values) {
  const AggregateValue value_of = [&](const ast::FunctionCall& call) {
    return compute_aggregate(call, rows, graph, layout);
  };
  return Substitution{value_of, counter, values}.run(expr);
}

ast::Expr substitute_aggregate_calls(const ast::Expr& expr, const AggregateValue& value_of,
                                     std::size_t& counter, BindingMap& values) {
  return Substitution{value_of, counter, values}.run(expr);
}

CypherValue eval_group_expr(const ast::Expr& expr, GroupRows rows, const core::GraphAccess& graph,
                            const frame::FrameLayout& layout) {
  std::size_t counter = 0;
  BindingMap aggregates;
  ast::Expr rewritten = substitute_aggregates(expr, rows, graph, layout, counter, aggregates);
  if (counter == 0) {
    if (rows.empty()) return CypherValue::null();
    return eval_expr(expr, *rows.front(), graph, layout);
  }
  BindingMap env;
  if (!rows.empty()) env = frame::row_to_value_map(*rows.front(), layout.names());
  for (auto& [name, value] : aggregates) env[name] = std::move(value);
  return eval_expr_in_env(rewritten, env, graph);
}

}  // namespace lumivale::cypher::eval
