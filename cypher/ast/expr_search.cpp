#include "cypher/ast/expr_search.h"

#include <type_traits>
#include <variant>

namespace lumivale::cypher::ast {
namespace {

class Search {
 public:
  explicit Search(const ExprTest& test) : test_(test) {}

  bool expr(const Expr& e) const {
    if (test_(e)) return true;
    return std::visit([this](const auto& node) { return children(node); }, e.node);
  }
  bool box(const ExprBox& e) const { return e && expr(*e); }
  bool opt(const std::optional<Expr>& e) const { return e && expr(*e); }
  bool list(const std::vector<Expr>& list) const {
    for (const Expr& e : list) {
      if (expr(e)) return true;
    }
    return false;
  }
  bool entries(const std::vector<std::pair<std::string, Expr>>& entries) const {
    for (const auto& entry : entries) {
      if (expr(entry.second)) return true;
    }
    return false;
  }

  bool node(const NodePattern& n) const {
    return list(n.dynamic_labels) || opt(n.properties) || box(n.where_pred);
  }
  bool rel(const RelPattern& r) const {
    return list(r.dynamic_types) || opt(r.properties) || box(r.where_pred) ||
           (r.qpp_group && (node(r.qpp_group->start) || node(r.qpp_group->end)));
  }
  bool pattern(const Pattern& p) const {
    for (const PatternPart& part : p.parts) {
      if (node(part.element.node)) return true;
      for (const PatternChain& step : part.element.chain) {
        if (rel(step.rel) || node(step.node)) return true;
      }
    }
    return false;
  }
  bool match(const MatchClause& m) const {
    return pattern(m.pattern) || opt(m.where_clause) ||
           (m.search &&
            (expr(m.search->query_vector) || opt(m.search->index_where) || expr(m.search->limit)));
  }

  bool projection(const ProjectionItems& items, const std::optional<std::vector<SortItem>>& order,
                  const std::optional<Expr>& skip, const std::optional<Expr>& limit) const {
    for (const ProjectionItem& item : items.items) {
      if (expr(item.expr)) return true;
    }
    if (order) {
      for (const SortItem& s : *order) {
        if (expr(s.expr)) return true;
      }
    }
    return opt(skip) || opt(limit);
  }
  bool with(const WithClause& w) const {
    return projection(w.items, w.order_by, w.skip, w.limit) || opt(w.where_clause);
  }

  bool set_item(const SetItem& item) const {
    return std::visit(
        [this](const auto& i) {
          using T = std::decay_t<decltype(i)>;
          if constexpr (std::is_same_v<T, SetProperty>) return expr(i.value);
          if constexpr (std::is_same_v<T, SetAllProperties> ||
                        std::is_same_v<T, SetMergeProperties>) {
            return expr(i.map);
          }
          if constexpr (std::is_same_v<T, LabelUpdate>) return list(i.dynamic_labels);
          if constexpr (std::is_same_v<T, SetDynamicProperty>) return expr(i.key) || expr(i.value);
        },
        item.node);
  }
  bool set(const SetClause& s) const {
    for (const SetItem& item : s.items) {
      if (set_item(item)) return true;
    }
    return false;
  }

  bool clause(const Clause& c) const {
    if (const MatchClause* m = c.as_match()) return match(*m);
    return std::visit(
        [this](const auto& payload) {
          using T = std::decay_t<decltype(payload)>;
          if constexpr (std::is_same_v<T, MatchClause>) {
            return match(payload);
          } else if constexpr (std::is_same_v<T, CreateClause>) {
            return pattern(payload.pattern);
          } else if constexpr (std::is_same_v<T, MergeClause>) {
            return pattern(payload.pattern) || (payload.on_create && set(*payload.on_create)) ||
                   (payload.on_match && set(*payload.on_match));
          } else if constexpr (std::is_same_v<T, DeleteClause>) {
            return list(payload.exprs);
          } else if constexpr (std::is_same_v<T, SetClause>) {
            return set(payload);
          } else if constexpr (std::is_same_v<T, RemoveClause>) {
            for (const RemoveItem& item : payload.items) {
              if (const auto* labels = std::get_if<LabelUpdate>(&item.node);
                  labels && list(labels->dynamic_labels)) {
                return true;
              }
            }
            return false;
          } else if constexpr (std::is_same_v<T, UnwindClause>) {
            return expr(payload.expr);
          } else if constexpr (std::is_same_v<T, LoadCsvClause>) {
            return expr(payload.url);
          } else if constexpr (std::is_same_v<T, CallClause>) {
            return payload.args && list(*payload.args);
          } else if constexpr (std::is_same_v<T, CallSubqueryClause>) {
            if (!payload.body) return false;
            if (query(payload.body->single)) return true;
            for (const Union& u : payload.body->unions) {
              if (query(u.query)) return true;
            }
            return false;
          } else {
            static_assert(std::is_same_v<T, ForEachClause>);
            if (expr(payload.list)) return true;
            for (const Clause& update : payload.updates) {
              if (clause(update)) return true;
            }
            return false;
          }
        },
        c.node);
  }

  bool query(const SingleQuery& q) const {
    for (const QueryPart& part : q.parts) {
      for (const Clause& c : part.clauses) {
        if (clause(c)) return true;
      }
      if (with(part.with)) return true;
    }
    for (const Clause& c : q.final_part.clauses) {
      if (clause(c)) return true;
    }
    const std::optional<ReturnClause>& ret = q.final_part.return_clause;
    return ret && projection(ret->items, ret->order_by, ret->skip, ret->limit);
  }

 private:
  bool children(const Literal&) const { return false; }
  bool children(const Variable&) const { return false; }
  bool children(const Parameter&) const { return false; }
  bool children(const Property& e) const { return box(e.object); }
  bool children(const BinaryOp& e) const { return box(e.left) || box(e.right); }
  bool children(const UnaryOp& e) const { return box(e.operand); }
  bool children(const Comparison& e) const {
    if (box(e.first)) return true;
    for (const auto& link : e.chain) {
      if (expr(link.second)) return true;
    }
    return false;
  }
  bool children(const BinaryChain& e) const {
    if (box(e.first)) return true;
    for (const auto& link : e.rest) {
      if (expr(link.second)) return true;
    }
    return false;
  }
  bool children(const FunctionCall& e) const { return list(e.args); }
  bool children(const ListLiteral& e) const { return list(e.elements); }
  bool children(const MapLiteral& e) const { return entries(e.entries); }
  bool children(const Case& e) const {
    if (box(e.operand) || box(e.else_expr)) return true;
    for (const auto& when : e.whens) {
      if (expr(when.first) || expr(when.second)) return true;
    }
    return false;
  }
  bool children(const In& e) const { return box(e.element) || box(e.list); }
  bool children(const IsNull& e) const { return box(e.operand); }
  bool children(const IsNotNull& e) const { return box(e.operand); }
  bool children(const IsTyped& e) const { return box(e.expr); }
  bool children(const StringOp& e) const { return box(e.left) || box(e.right); }
  bool children(const ListIndex& e) const { return box(e.subject) || box(e.index); }
  bool children(const ListSlice& e) const { return box(e.subject) || box(e.from) || box(e.to); }
  bool children(const ListComprehension& e) const {
    return box(e.list_expr) || box(e.filter) || box(e.map_expr);
  }
  bool children(const ExistentialSubquery& e) const { return e.match && match(*e.match); }
  bool children(const FullExistentialSubquery& e) const { return e.query && query(*e.query); }
  bool children(const PatternPredicate& e) const { return e.match && match(*e.match); }
  bool children(const CountSubquery& e) const { return e.match && match(*e.match); }
  bool children(const CollectSubquery& e) const { return e.query && query(*e.query); }
  bool children(const QuantifierExpr& e) const { return box(e.list_expr) || box(e.predicate); }
  bool children(const PatternComprehension& e) const {
    return (e.match_clause && match(*e.match_clause)) || box(e.projection);
  }
  bool children(const Reduce& e) const {
    return box(e.initial) || box(e.list_expr) || box(e.update_expr);
  }
  bool children(const MapProjection& e) const { return box(e.expr) || entries(e.literal_entries); }

  const ExprTest& test_;
};

}  // namespace

bool any_expr(const Expr& e, const ExprTest& test) { return Search(test).expr(e); }
bool any_expr(const Clause& c, const ExprTest& test) { return Search(test).clause(c); }
bool any_expr(const SingleQuery& q, const ExprTest& test) { return Search(test).query(q); }

}  // namespace lumivale::cypher::ast
