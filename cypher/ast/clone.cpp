// Deep copies of the query tree. Written per type so that every field is visibly copied; a
// field added to a node must be added here too (the rendering tests compare copies field by
// field through their text).
#include "cypher/ast/statement.h"

namespace lumivale::cypher::ast {

template <>
void NodeDelete<MatchClause>::operator()(MatchClause* node) const noexcept {
  std::default_delete<MatchClause>()(node);
}
template <>
void NodeDelete<SingleQuery>::operator()(SingleQuery* node) const noexcept {
  std::default_delete<SingleQuery>()(node);
}

template <>
MatchClause* copy_payload(const MatchClause& node) {
  return std::make_unique<MatchClause>(clone(node)).release();
}
template <>
SingleQuery* copy_payload(const SingleQuery& node) {
  return std::make_unique<SingleQuery>(clone(node)).release();
}

Box<MatchClause> box(MatchClause m) {
  return Box<MatchClause>(std::make_unique<MatchClause>(std::move(m)).release());
}
Box<SingleQuery> box(SingleQuery q) {
  return Box<SingleQuery>(std::make_unique<SingleQuery>(std::move(q)).release());
}

namespace {

ExprBox clone_box(const ExprBox& e) { return e ? box(clone(*e)) : nullptr; }

std::optional<Expr> clone_opt(const std::optional<Expr>& e) {
  if (!e) return std::nullopt;
  return clone(*e);
}

template <typename T>
std::vector<T> clone_list(const std::vector<T>& list) {
  std::vector<T> out;
  out.reserve(list.size());
  for (const T& item : list) out.push_back(clone(item));
  return out;
}

template <typename K>
std::vector<std::pair<K, Expr>> clone_keyed(const std::vector<std::pair<K, Expr>>& list) {
  std::vector<std::pair<K, Expr>> out;
  out.reserve(list.size());
  for (const auto& [key, value] : list) out.emplace_back(key, clone(value));
  return out;
}

// ---- In-place copies on the recursive path ----
// A subquery inside an expression holds clauses holding expressions, so a deep statement is
// copied through its subquery nodes once per nesting level. These fill a node already placed in
// its heap box or vector field by field, so a level costs a few small frames rather than whole
// clause and query temporaries.
void clone_into(const MatchClause& m, MatchClause& out);
void clone_into(const SingleQuery& s, SingleQuery& out);

Expr clone_node(const Literal& l) { return l; }
Expr clone_node(const Variable& v) { return v; }
Expr clone_node(const Parameter& p) { return p; }
Expr clone_node(const Property& p) { return Property{clone_box(p.object), p.key}; }
Expr clone_node(const BinaryOp& b) { return BinaryOp{clone_box(b.left), b.op, clone_box(b.right)}; }
Expr clone_node(const UnaryOp& u) { return UnaryOp{u.op, clone_box(u.operand)}; }
Expr clone_node(const Comparison& c) {
  return Comparison{clone_box(c.first), clone_keyed(c.chain)};
}
Expr clone_node(const BinaryChain& c) {
  return BinaryChain{clone_box(c.first), clone_keyed(c.rest)};
}
Expr clone_node(const FunctionCall& f) {
  return FunctionCall{f.name, f.distinct, clone_list(f.args)};
}
Expr clone_node(const ListLiteral& l) { return ListLiteral{clone_list(l.elements)}; }
Expr clone_node(const MapLiteral& m) { return MapLiteral{clone_keyed(m.entries)}; }
Expr clone_node(const Case& c) {
  std::vector<std::pair<Expr, Expr>> whens;
  whens.reserve(c.whens.size());
  for (const auto& [cond, result] : c.whens) whens.emplace_back(clone(cond), clone(result));
  return Case{clone_box(c.operand), std::move(whens), clone_box(c.else_expr)};
}
Expr clone_node(const In& i) { return In{clone_box(i.element), clone_box(i.list)}; }
Expr clone_node(const IsNull& i) { return IsNull{clone_box(i.operand)}; }
Expr clone_node(const IsNotNull& i) { return IsNotNull{clone_box(i.operand)}; }
Expr clone_node(const IsTyped& t) {
  return IsTyped{clone_box(t.expr), t.type_name, t.negated, t.not_null};
}
Expr clone_node(const StringOp& s) { return StringOp{clone_box(s.left), s.op, clone_box(s.right)}; }
Expr clone_node(const ListIndex& l) { return ListIndex{clone_box(l.subject), clone_box(l.index)}; }
Expr clone_node(const ListSlice& l) {
  return ListSlice{clone_box(l.subject), clone_box(l.from), clone_box(l.to)};
}
Expr clone_node(const ListComprehension& l) {
  return ListComprehension{l.variable, clone_box(l.list_expr), clone_box(l.filter),
                           clone_box(l.map_expr)};
}
// Subquery bodies are shared, copied by the first owner that changes one (Box).
Expr clone_node(const ExistentialSubquery& s) {
  return ExistentialSubquery{s.match.share(), s.outer_scope};
}
Expr clone_node(const FullExistentialSubquery& s) {
  return FullExistentialSubquery{s.query.share(), s.outer_scope};
}
Expr clone_node(const PatternPredicate& s) {
  return PatternPredicate{s.match.share(), s.outer_scope};
}
Expr clone_node(const CountSubquery& s) { return CountSubquery{s.match.share(), s.outer_scope}; }
Expr clone_node(const CollectSubquery& s) {
  return CollectSubquery{s.query.share(), s.outer_scope};
}
Expr clone_node(const QuantifierExpr& q) {
  return QuantifierExpr{q.kind, q.variable, clone_box(q.list_expr), clone_box(q.predicate)};
}
Expr clone_node(const PatternComprehension& p) {
  return PatternComprehension{p.variable, p.match_clause.share(), clone_box(p.projection),
                              p.outer_scope};
}
Expr clone_node(const Reduce& r) {
  return Reduce{r.accumulator, clone_box(r.initial), r.variable, clone_box(r.list_expr),
                clone_box(r.update_expr)};
}
Expr clone_node(const MapProjection& m) {
  return MapProjection{clone_box(m.expr), m.properties, m.all_properties,
                       clone_keyed(m.literal_entries)};
}

}  // namespace

Expr clone(const Expr& e) {
  return std::visit([](const auto& node) { return clone_node(node); }, e.node);
}
Expr Expr::clone() const { return ast::clone(*this); }
Literal clone(const Literal& l) { return l; }

std::vector<Expr> clone(const std::vector<Expr>& list) { return clone_list(list); }
std::vector<Clause> clone(const std::vector<Clause>& list) { return clone_list(list); }
std::vector<QueryPart> clone(const std::vector<QueryPart>& list) { return clone_list(list); }

// ---- Patterns ----

NodePattern clone(const NodePattern& n) {
  return NodePattern{n.variable, n.labels, clone_list(n.dynamic_labels), clone_opt(n.properties),
                     clone_box(n.where_pred)};
}

RelPattern clone(const RelPattern& r) {
  return RelPattern{r.variable,
                    r.direction,
                    r.types,
                    clone_list(r.dynamic_types),
                    r.range,
                    clone_opt(r.properties),
                    r.wshortest_weight,
                    r.wshortest_cost_var,
                    clone_box(r.where_pred),
                    r.qpp_group ? std::make_unique<QppGroupInner>(clone(*r.qpp_group)) : nullptr};
}

QppGroupInner clone(const QppGroupInner& q) { return QppGroupInner{clone(q.start), clone(q.end)}; }
PatternChain clone(const PatternChain& c) { return PatternChain{clone(c.rel), clone(c.node)}; }
PatternElement clone(const PatternElement& e) {
  return PatternElement{clone(e.node), clone_list(e.chain)};
}

PatternPart clone(const PatternPart& p) {
  return PatternPart{p.variable,        clone(p.element),      p.shortest_path,
                     p.weight_property, p.total_cost_var,      p.path_mode,
                     p.qpp_list_groups, p.path_selector_limit, p.walked_backwards};
}

Pattern clone(const Pattern& p) { return Pattern{clone_list(p.parts)}; }

// ---- Projections ----

ProjectionItem clone(const ProjectionItem& i) {
  return ProjectionItem{clone(i.expr), i.alias, i.source_text};
}
ProjectionItems clone(const ProjectionItems& i) {
  return ProjectionItems{i.all, clone_list(i.items)};
}
SortItem clone(const SortItem& s) { return SortItem{clone(s.expr), s.ascending}; }

namespace {
std::optional<std::vector<SortItem>> clone_order(const std::optional<std::vector<SortItem>>& o) {
  if (!o) return std::nullopt;
  return clone_list(*o);
}
}  // namespace

WithClause clone(const WithClause& w) {
  return WithClause{w.distinct,        clone(w.items),     clone_order(w.order_by),
                    clone_opt(w.skip), clone_opt(w.limit), clone_opt(w.where_clause)};
}
ReturnClause clone(const ReturnClause& r) {
  return ReturnClause{r.distinct, clone(r.items), clone_order(r.order_by), clone_opt(r.skip),
                      clone_opt(r.limit)};
}

// ---- Clauses ----

MatchHint clone(const MatchHint& h) { return h; }

SearchClause clone(const SearchClause& s) {
  return SearchClause{s.binding,      s.index_name, clone(s.query_vector), clone_opt(s.index_where),
                      clone(s.limit), s.score_alias};
}

namespace {

[[gnu::noinline]] void clone_search_into(const SearchClause& s, std::optional<SearchClause>& out) {
  out = clone(s);
}

[[gnu::noinline]] MatchClause& append_match(std::vector<Clause>& out, bool optional) {
  out.push_back(Clause::match(MatchClause{}, optional));
  Clause::Node& node = out.back().node;
  return optional ? std::get<1>(node) : std::get<0>(node);
}

[[gnu::noinline]] void append_clause(std::vector<Clause>& out, const Clause& c) {
  out.push_back(clone(c));
}

void clone_clauses_into(const std::vector<Clause>& clauses, std::vector<Clause>& out) {
  out.reserve(clauses.size());
  for (const Clause& c : clauses) {
    if (const MatchClause* m = c.as_match()) {
      clone_into(*m, append_match(out, c.kind() == Clause::Kind::OptionalMatch));
    } else {
      append_clause(out, c);
    }
  }
}

void clone_opt_into(const std::optional<Expr>& e, std::optional<Expr>& out) {
  if (e) out.emplace(clone(*e));
}

void clone_items_into(const ProjectionItems& items, ProjectionItems& out) {
  out.all = items.all;
  out.items.reserve(items.items.size());
  for (const ProjectionItem& i : items.items) {
    out.items.push_back(ProjectionItem{clone(i.expr), i.alias, i.source_text});
  }
}

void clone_order_into(const std::optional<std::vector<SortItem>>& o,
                      std::optional<std::vector<SortItem>>& out) {
  if (!o) return;
  out.emplace().reserve(o->size());
  for (const SortItem& s : *o) out->push_back(SortItem{clone(s.expr), s.ascending});
}

template <typename Projection>
void clone_projection_into(const Projection& p, Projection& out) {
  out.distinct = p.distinct;
  clone_items_into(p.items, out.items);
  clone_order_into(p.order_by, out.order_by);
  clone_opt_into(p.skip, out.skip);
  clone_opt_into(p.limit, out.limit);
}

void clone_into(const MatchClause& m, MatchClause& out) {
  out.pattern = clone(m.pattern);
  clone_opt_into(m.where_clause, out.where_clause);
  out.hints = m.hints;
  if (m.search) clone_search_into(*m.search, out.search);
}

void clone_into(const SingleQuery& s, SingleQuery& out) {
  out.parts.reserve(s.parts.size());
  for (const QueryPart& part : s.parts) {
    QueryPart& copy = out.parts.emplace_back();
    clone_clauses_into(part.clauses, copy.clauses);
    clone_projection_into(part.with, copy.with);
    clone_opt_into(part.with.where_clause, copy.with.where_clause);
  }
  clone_clauses_into(s.final_part.clauses, out.final_part.clauses);
  if (s.final_part.return_clause) {
    clone_projection_into(*s.final_part.return_clause, out.final_part.return_clause.emplace());
  }
}

}  // namespace

MatchClause clone(const MatchClause& m) {
  MatchClause out;
  clone_into(m, out);
  return out;
}

CreateClause clone(const CreateClause& c) { return CreateClause{clone(c.pattern)}; }
PropertyAccess clone(const PropertyAccess& p) { return p; }

SetItem clone(const SetItem& s) {
  struct Copy {
    SetItem::Node operator()(const SetProperty& p) const {
      return SetProperty{p.target, clone(p.value)};
    }
    SetItem::Node operator()(const SetAllProperties& p) const {
      return SetAllProperties{p.variable, clone(p.map)};
    }
    SetItem::Node operator()(const SetMergeProperties& p) const {
      return SetMergeProperties{p.variable, clone(p.map)};
    }
    SetItem::Node operator()(const LabelUpdate& l) const {
      return LabelUpdate{l.variable, l.labels, clone_list(l.dynamic_labels)};
    }
    SetItem::Node operator()(const SetDynamicProperty& d) const {
      return SetDynamicProperty{d.variable, clone(d.key), clone(d.value)};
    }
  };
  return SetItem{std::visit(Copy{}, s.node)};
}

RemoveItem clone(const RemoveItem& r) {
  if (const auto* p = std::get_if<PropertyAccess>(&r.node)) return RemoveItem{*p};
  const auto& l = std::get<LabelUpdate>(r.node);
  return RemoveItem{LabelUpdate{l.variable, l.labels, clone_list(l.dynamic_labels)}};
}

SetClause clone(const SetClause& s) { return SetClause{clone_list(s.items)}; }
RemoveClause clone(const RemoveClause& r) { return RemoveClause{clone_list(r.items)}; }

MergeClause clone(const MergeClause& m) {
  std::optional<SetClause> on_create, on_match;
  if (m.on_create) on_create = clone(*m.on_create);
  if (m.on_match) on_match = clone(*m.on_match);
  return MergeClause{clone(m.pattern), std::move(on_create), std::move(on_match)};
}

DeleteClause clone(const DeleteClause& d) { return DeleteClause{d.detach, clone_list(d.exprs)}; }
UnwindClause clone(const UnwindClause& u) { return UnwindClause{clone(u.expr), u.alias}; }
LoadCsvClause clone(const LoadCsvClause& l) {
  return LoadCsvClause{l.with_headers, clone(l.url), l.row_alias, l.field_terminator};
}
YieldItem clone(const YieldItem& y) { return y; }
YieldItems clone(const YieldItems& y) { return y; }

CallClause clone(const CallClause& c) {
  std::optional<std::vector<Expr>> args;
  if (c.args) args = clone_list(*c.args);
  return CallClause{c.procedure_name, std::move(args), c.yield_items};
}

InTransactions clone(const InTransactions& t) {
  return InTransactions{clone_opt(t.batch_size), t.on_error, t.report_status};
}

CallSubqueryClause clone(const CallSubqueryClause& c) {
  std::optional<InTransactions> in_tx;
  if (c.in_transactions) in_tx = clone(*c.in_transactions);
  return CallSubqueryClause{c.imports, std::make_unique<RegularQuery>(clone(*c.body)),
                            std::move(in_tx)};
}

ForEachClause clone(const ForEachClause& f) {
  return ForEachClause{f.variable, clone(f.list), clone_list(f.updates)};
}

Clause clone(const Clause& c) {
  if (const MatchClause* m = c.as_match()) {
    return Clause::match(clone(*m), c.kind() == Clause::Kind::OptionalMatch);
  }
  return std::visit(
      [](const auto& payload) -> Clause {
        if constexpr (std::is_same_v<std::decay_t<decltype(payload)>, MatchClause>) {
          return Clause::match(clone(payload));  // not reached: handled above
        } else {
          return Clause(clone(payload));
        }
      },
      c.node);
}

// ---- Queries ----

QueryPart clone(const QueryPart& q) { return QueryPart{clone_list(q.clauses), clone(q.with)}; }

FinalPart clone(const FinalPart& f) {
  std::optional<ReturnClause> ret;
  if (f.return_clause) ret = clone(*f.return_clause);
  return FinalPart{clone_list(f.clauses), std::move(ret)};
}

SingleQuery clone(const SingleQuery& s) {
  SingleQuery out;
  clone_into(s, out);
  return out;
}
Union clone(const Union& u) { return Union{u.all, clone(u.query)}; }
RegularQuery clone(const RegularQuery& r) {
  return RegularQuery{clone(r.single), clone_list(r.unions)};
}

// ---- Statements ----

Statement clone(const Statement& s) {
  return std::visit(
      [](const auto& payload) -> Statement {
        using T = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<T, RegularQuery>) {
          return Statement{clone(payload)};
        } else if constexpr (std::is_same_v<T, ShowQuery>) {
          std::optional<WithClause> yield;
          if (payload.yield_clause) yield = clone(*payload.yield_clause);
          std::optional<ReturnClause> ret;
          if (payload.return_clause) ret = clone(*payload.return_clause);
          return Statement{ShowQuery{payload.kind, std::move(yield),
                                     clone_opt(payload.where_clause), std::move(ret),
                                     clone_opt(payload.type_filter)}};
        } else if constexpr (std::is_same_v<T, ShowTransactions>) {
          if (!payload.terminate) return Statement{ShowTransactions{}};
          std::vector<Expr> ids;
          for (const Expr& id : *payload.terminate) ids.push_back(id.clone());
          return Statement{ShowTransactions{std::move(ids)}};
        } else {
          return Statement{payload};  // plain data: texts, lists of texts, numbers
        }
      },
      s.node);
}

ParsedStatement clone(const ParsedStatement& p) {
  return ParsedStatement{clone(p.statement), p.mode};
}

}  // namespace lumivale::cypher::ast
