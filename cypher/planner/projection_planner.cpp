// Projection planning for WITH and RETURN.
#include "cypher/planner/projection_planner.h"

#include <optional>

#include "cypher/ast/expr_display_name.h"
#include "cypher/ast/expr_to_text.h"
#include "cypher/planner/pattern_predicates.h"
#include "cypher/planner/plan_variables.h"

namespace lumivale::cypher::planner {
namespace {

std::vector<ast::ProjectionItem> clone_items(const std::vector<ast::ProjectionItem>& items) {
  std::vector<ast::ProjectionItem> out;
  out.reserve(items.size());
  for (const ast::ProjectionItem& i : items) out.push_back(ast::clone(i));
  return out;
}

// What WITH and RETURN share: the clause fields the steps read.
struct ProjectionSpec {
  bool distinct;
  const ast::ProjectionItems& items;
  const std::optional<std::vector<ast::SortItem>>& order_by;
  const std::optional<ast::Expr>& skip;
  const std::optional<ast::Expr>& limit;
  const std::optional<ast::Expr>* where;  // null for RETURN
};

struct Shaped {
  LogicalPlan plan;
  bool aggregated = false;
  bool distinct_done = false;
  bool where_used = false;
};

// Steps 1 to 4: aggregation or DISTINCT projection, then Sort, Skip and Limit.
Shaped shape(const ProjectionSpec& spec, LogicalPlan input) {
  Shaped out{std::move(input)};
  const bool explicit_items = !spec.items.all;
  const std::vector<ast::ProjectionItem>& items = spec.items.items;
  bool aggregating = false;
  if (explicit_items) {
    for (const ast::ProjectionItem& i : items)
      aggregating = aggregating || is_aggregating_expr(i.expr);
  }
  const bool has_tail = spec.order_by || spec.skip || spec.limit;
  if (aggregating) {
    EagerAggregation agg{box(std::move(out.plan)), {}, {}};
    for (const ast::ProjectionItem& i : items) {
      (is_aggregating_expr(i.expr) ? agg.aggregations : agg.keys).push_back(ast::clone(i));
    }
    out.plan = std::move(agg);
    out.aggregated = true;
  } else if (spec.distinct) {
    Projection p{box(std::move(out.plan)),
                 explicit_items ? clone_items(items) : std::vector<ast::ProjectionItem>{}, true,
                 std::nullopt};
    // With ORDER BY, SKIP or LIMIT the WHERE is applied after them, as for every other WITH.
    if (spec.where != nullptr && *spec.where && !has_tail) {
      p.filter = (*spec.where)->clone();
      out.where_used = true;
    }
    out.plan = std::move(p);
    out.distinct_done = true;
  }
  if (spec.order_by) {
    Sort sort{box(std::move(out.plan)), {}};
    for (const ast::SortItem& s : *spec.order_by) {
      ast::Expr e = s.expr.clone();
      if (explicit_items) {
        e = substitute_aliases(e, items);
        if (out.aggregated || out.distinct_done) e = substitute_projected_exprs(e, items);
      }
      sort.items.push_back(ast::SortItem{std::move(e), s.ascending});
    }
    out.plan = std::move(sort);
  }
  if (spec.skip) out.plan = Skip{box(std::move(out.plan)), spec.skip->clone()};
  if (spec.limit) out.plan = Limit{box(std::move(out.plan)), spec.limit->clone()};
  return out;
}

ast::Expr rebuild(const ast::Expr& expr,
                  const std::function<std::optional<ast::Expr>(const ast::Expr&)>& replace,
                  bool into_comparisons) {
  if (auto r = replace(expr)) return std::move(*r);
  const auto again = [&](const ast::Expr& e) { return rebuild(e, replace, into_comparisons); };
  if (const auto* p = expr.as<ast::Property>()) {
    return ast::Property{ast::box(again(*p->object)), p->key};
  }
  if (const auto* b = expr.as<ast::BinaryOp>()) {
    return ast::BinaryOp{ast::box(again(*b->left)), b->op, ast::box(again(*b->right))};
  }
  if (const auto* c = expr.as<ast::BinaryChain>()) {
    ast::BinaryChain out{ast::box(again(*c->first)), {}};
    out.rest.reserve(c->rest.size());
    for (const auto& [op, operand] : c->rest) out.rest.emplace_back(op, again(operand));
    return out;
  }
  if (const auto* u = expr.as<ast::UnaryOp>()) {
    return ast::UnaryOp{u->op, ast::box(again(*u->operand))};
  }
  if (const auto* f = expr.as<ast::FunctionCall>()) {
    ast::FunctionCall out{f->name, f->distinct, {}};
    for (const ast::Expr& a : f->args) out.args.push_back(again(a));
    return out;
  }
  if (const auto* c = expr.as<ast::Comparison>(); c && into_comparisons) {
    ast::Comparison out{ast::box(again(*c->first)), {}};
    for (const auto& [op, operand] : c->chain) out.chain.emplace_back(op, again(operand));
    return out;
  }
  return expr.clone();
}

bool any_aggregating(const std::vector<ast::Expr>& list) {
  for (const ast::Expr& e : list) {
    if (is_aggregating_expr(e)) return true;
  }
  return false;
}

}  // namespace

bool is_aggregating_expr(const ast::Expr& expr) {
  return std::visit(
      [](const auto& n) -> bool {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, ast::FunctionCall>) {
          return checks::is_aggregate_function(n.name) || any_aggregating(n.args);
        } else if constexpr (std::is_same_v<T, ast::Property>) {
          return is_aggregating_expr(*n.object);
        } else if constexpr (std::is_same_v<T, ast::BinaryOp>) {
          return is_aggregating_expr(*n.left) || is_aggregating_expr(*n.right);
        } else if constexpr (std::is_same_v<T, ast::In>) {
          return is_aggregating_expr(*n.element) || is_aggregating_expr(*n.list);
        } else if constexpr (std::is_same_v<T, ast::ListIndex>) {
          return is_aggregating_expr(*n.subject) || is_aggregating_expr(*n.index);
        } else if constexpr (std::is_same_v<T, ast::UnaryOp>) {
          return is_aggregating_expr(*n.operand);
        } else if constexpr (std::is_same_v<T, ast::StringOp>) {
          return is_aggregating_expr(*n.left) || is_aggregating_expr(*n.right);
        } else if constexpr (std::is_same_v<T, ast::IsNull> || std::is_same_v<T, ast::IsNotNull>) {
          return is_aggregating_expr(*n.operand);
        } else if constexpr (std::is_same_v<T, ast::IsTyped>) {
          return is_aggregating_expr(*n.expr);
        } else if constexpr (std::is_same_v<T, ast::Comparison>) {
          if (is_aggregating_expr(*n.first)) return true;
          for (const auto& [op, operand] : n.chain) {
            if (is_aggregating_expr(operand)) return true;
          }
          return false;
        } else if constexpr (std::is_same_v<T, ast::BinaryChain>) {
          if (is_aggregating_expr(*n.first)) return true;
          for (const auto& [op, operand] : n.rest) {
            if (is_aggregating_expr(operand)) return true;
          }
          return false;
        } else if constexpr (std::is_same_v<T, ast::ListLiteral>) {
          return any_aggregating(n.elements);
        } else if constexpr (std::is_same_v<T, ast::MapLiteral>) {
          for (const auto& [k, v] : n.entries) {
            if (is_aggregating_expr(v)) return true;
          }
          return false;
        } else if constexpr (std::is_same_v<T, ast::Case>) {
          if (n.operand && is_aggregating_expr(*n.operand)) return true;
          for (const auto& [w, t] : n.whens) {
            if (is_aggregating_expr(w) || is_aggregating_expr(t)) return true;
          }
          return n.else_expr && is_aggregating_expr(*n.else_expr);
        } else if constexpr (std::is_same_v<T, ast::ListSlice>) {
          return is_aggregating_expr(*n.subject) || (n.from && is_aggregating_expr(*n.from)) ||
                 (n.to && is_aggregating_expr(*n.to));
        } else if constexpr (std::is_same_v<T, ast::ListComprehension>) {
          return is_aggregating_expr(*n.list_expr) ||
                 (n.filter && is_aggregating_expr(*n.filter)) ||
                 (n.map_expr && is_aggregating_expr(*n.map_expr));
        } else if constexpr (std::is_same_v<T, ast::QuantifierExpr>) {
          return is_aggregating_expr(*n.list_expr) || is_aggregating_expr(*n.predicate);
        } else {
          return false;
        }
      },
      expr.node);
}

std::string column_name(const ast::ProjectionItem& item) {
  if (item.alias) return *item.alias;
  if (item.source_text) return *item.source_text;
  return ast::expr_to_text(item.expr);
}

ast::Expr substitute_aliases(const ast::Expr& expr, const std::vector<ast::ProjectionItem>& items) {
  return rebuild(
      expr,
      [&](const ast::Expr& e) -> std::optional<ast::Expr> {
        const auto* v = e.as<ast::Variable>();
        if (v == nullptr) return std::nullopt;
        for (const ast::ProjectionItem& i : items) {
          if (i.alias && *i.alias == v->name) return i.expr.clone();
        }
        return std::nullopt;
      },
      /*into_comparisons=*/true);
}

ast::Expr substitute_projected_exprs(const ast::Expr& expr,
                                     const std::vector<ast::ProjectionItem>& items) {
  std::vector<std::string> texts;
  texts.reserve(items.size());
  for (const ast::ProjectionItem& i : items) texts.push_back(ast::expr_display_name(i.expr));
  return rebuild(
      expr,
      [&](const ast::Expr& e) -> std::optional<ast::Expr> {
        const std::string text = ast::expr_display_name(e);
        for (std::size_t k = 0; k < items.size(); ++k) {
          // The column is named as the projection names it, so the sort finds it.
          if (texts[k] == text) return variable_expr(column_name(items[k]));
        }
        return std::nullopt;
      },
      /*into_comparisons=*/false);
}

LogicalPlan plan_with(const ast::WithClause& with, LogicalPlan input) {
  const ProjectionSpec spec{with.distinct, with.items, with.order_by,
                            with.skip,     with.limit, &with.where_clause};
  Shaped s = shape(spec, std::move(input));
  if (!s.aggregated && !s.distinct_done) {
    std::optional<ast::Expr> filter;
    if (with.where_clause) filter = with.where_clause->clone();
    s.plan = Projection{
        box(std::move(s.plan)),
        with.items.all ? std::vector<ast::ProjectionItem>{} : clone_items(with.items.items), false,
        std::move(filter)};
    s.where_used = true;
  }
  if (with.where_clause && !s.where_used) {
    s.plan = Filter{box(std::move(s.plan)), with.where_clause->clone()};
  }
  return std::move(s.plan);
}

LogicalPlan plan_return(const ast::ReturnClause& ret, LogicalPlan input) {
  const ProjectionSpec spec{ret.distinct, ret.items, ret.order_by, ret.skip, ret.limit, nullptr};
  Shaped s = shape(spec, std::move(input));
  if (!s.aggregated && !s.distinct_done) {
    s.plan = Projection{
        box(std::move(s.plan)),
        ret.items.all ? std::vector<ast::ProjectionItem>{} : clone_items(ret.items.items), false,
        std::nullopt};
    return std::move(s.plan);
  }
  if (!s.aggregated) return std::move(s.plan);
  bool seen_aggregate = false;
  bool reordered = false;
  for (const ast::ProjectionItem& i : ret.items.items) {
    const bool agg = is_aggregating_expr(i.expr);
    if (!agg && seen_aggregate) reordered = true;
    seen_aggregate = seen_aggregate || agg;
  }
  if (!reordered) return std::move(s.plan);
  Projection p{box(std::move(s.plan)), {}, false, std::nullopt};
  for (const ast::ProjectionItem& i : ret.items.items) {
    std::string name = column_name(i);
    p.columns.push_back(ast::ProjectionItem{variable_expr(name), name, i.source_text});
  }
  return LogicalPlan(std::move(p));
}

}  // namespace lumivale::cypher::planner
