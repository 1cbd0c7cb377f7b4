// Statements and query bodies: the flat GQL clause list cut into Cypher query parts wherever a
// projection is needed (WITH, FILTER, each LET binding), with the scope LET carries across.
#include <algorithm>

#include "cypher/ast/generated_name.h"
#include "gql/lower/lower.h"

namespace lumivale::gql::lower {
namespace {

constexpr const char* kCatalog =
    "graph catalog statements (CREATE/DROP GRAPH, GRAPH TYPE, SCHEMA, USE) are not yet wired "
    "through to the executor";
constexpr const char* kTransaction =
    "explicit transaction blocks (START TRANSACTION … COMMIT) are not yet wired through to the "
    "executor — the harness dispatches them directly";
constexpr const char* kConditional =
    "ISO §15.4 `WHEN cond THEN stmt [ELSE stmt]` conditional statements aren't wired through "
    "the lowering bridge — the harness evaluates the condition and dispatches to the chosen "
    "branch directly.";

struct Scope {
  std::vector<std::string> names;
  void add(const std::string& name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
};

std::optional<std::string> output_name(const ReturnItem& item) {
  if (item.alias) return item.alias;
  if (const auto* v = item.expr.as<expr::Variable>()) return v->name;
  return std::nullopt;
}

std::optional<std::string> output_name(const ast::ProjectionItem& item) {
  if (item.alias) return item.alias;
  if (const auto* v = item.expr.as<ast::Variable>()) return v->name;
  return std::nullopt;
}

ast::ReturnClause lower_return(const ReturnClause& r) {
  ast::ReturnClause out;
  out.items = ast::ProjectionItems::list(lower_return_items(r.items));
  if (!r.order_by.empty()) out.order_by = lower_order_items(r.order_by);
  out.skip = lower_optional_expr(r.skip);
  out.limit = lower_optional_expr(r.limit);
  out.distinct = r.distinct;
  return out;
}

ast::Clause lower_match(const MatchClause& m) {
  std::optional<std::uint64_t> limit;
  std::optional<ast::ShortestPathKind> shortest;
  const std::uint64_t count = m.path_selector.count == 0 ? 1 : m.path_selector.count;
  switch (m.path_selector.kind) {
    case PathSelector::Kind::All: break;
    case PathSelector::Kind::Any: limit = 1; break;
    case PathSelector::Kind::AnyN: limit = count; break;
    case PathSelector::Kind::Shortest:
    case PathSelector::Kind::AnyShortest: shortest = ast::ShortestPathKind::single(); break;
    case PathSelector::Kind::AllShortest: shortest = ast::ShortestPathKind::all(); break;
    case PathSelector::Kind::ShortestN: shortest = ast::ShortestPathKind::counted(count); break;
    case PathSelector::Kind::ShortestGroups:
      shortest = ast::ShortestPathKind::counted_groups(count);
      break;
  }
  ast::PathMode mode = ast::PathMode::Trail;
  if (m.path_mode == PathMode::Walk) mode = ast::PathMode::Walk;
  if (m.path_mode == PathMode::Acyclic) mode = ast::PathMode::Acyclic;
  ast::MatchClause out;
  out.pattern.parts = lower_path_patterns(m.patterns);
  for (ast::PatternPart& part : out.pattern.parts) {
    part.path_selector_limit = limit;
    if (shortest) part.shortest_path = *shortest;
    part.path_mode = mode;
  }
  out.where_clause = lower_optional_expr(m.where_clause);
  for (const PathPattern& p : m.patterns) {
    if (!p.inner_where) continue;
    ast::Expr inner = lower_expr(*p.inner_where);
    if (!out.where_clause) {
      out.where_clause = std::move(inner);
    } else {
      out.where_clause =
          make_binary_op(std::move(*out.where_clause), ast::BinaryOperator::And, std::move(inner));
    }
  }
  return ast::Clause::match(std::move(out), m.optional);
}

ast::WithClause star_with(ast::Expr where) {
  ast::WithClause w;
  w.items = ast::ProjectionItems::star();
  w.where_clause = std::move(where);
  return w;
}

std::vector<std::string> match_variables(const MatchClause& m) {
  std::vector<std::string> names;
  for (const PathPattern& p : m.patterns) {
    if (p.variable) names.push_back(*p.variable);
    collect_pattern_variables(p, names);
  }
  return names;
}

// A MATCH whose groups have ranges of counts, as one subquery joining a MATCH per count by UNION
// ALL: the clauses after it (aggregates, DISTINCT, ORDER BY, SKIP, LIMIT, WITH) then see the rows
// of every count together, and what comes before it runs once. Each branch returns the variables
// the written MATCH binds anew; a group variable of a count-0 branch is the empty list.
ast::CallSubqueryClause ranged_match_call(const MatchClause& m,
                                          const std::vector<MatchClause>& variants, Scope& scope) {
  std::vector<std::string> returned;
  for (const std::string& name : match_variables(m)) {
    const bool known = std::find(scope.names.begin(), scope.names.end(), name) != scope.names.end();
    if (!known && std::find(returned.begin(), returned.end(), name) == returned.end()) {
      returned.push_back(name);
    }
  }
  auto body = std::make_unique<ast::RegularQuery>();
  const auto add_branch = [&](ast::SingleQuery query) {
    if (body->single.final_part.return_clause) {
      body->unions.push_back(ast::Union{true, std::move(query)});
    } else {
      body->single = std::move(query);
    }
  };
  // OPTIONAL holds for the counts together: the branches match plainly, and one more branch gives
  // the row of nulls only when no count matches.
  std::optional<ast::Expr> none_matches;
  for (const MatchClause& variant : variants) {
    if (!m.optional) break;
    MatchClause plain = variant;
    plain.optional = false;
    ast::SingleQuery probe;
    probe.final_part.clauses.push_back(lower_match(plain));
    ast::Expr absent{ast::UnaryOp{
        ast::UnaryOperator::Not,
        ast::box(ast::Expr{ast::FullExistentialSubquery{ast::box(std::move(probe))}})}};
    none_matches = none_matches ? make_binary_op(std::move(*none_matches), ast::BinaryOperator::And,
                                                 std::move(absent))
                                : std::move(absent);
  }
  for (std::size_t i = 0; i < variants.size(); ++i) {
    const std::vector<std::string> bound = match_variables(variants[i]);
    std::vector<ast::ProjectionItem> items;
    for (const std::string& name : returned) {
      const bool present = std::find(bound.begin(), bound.end(), name) != bound.end();
      ast::Expr value = present ? ast::Expr{ast::Variable{name}} : ast::Expr{ast::ListLiteral{}};
      items.push_back(ast::ProjectionItem{std::move(value), name, std::nullopt});
    }
    // A RETURN needs an item: a hidden one when the MATCH binds nothing new.
    if (items.empty()) {
      items.push_back(ast::ProjectionItem{ast::Expr{ast::Literal{ast::Literal::integer(1)}},
                                          ast::generated_name("qpp_row"), std::nullopt});
    }
    MatchClause plain = variants[i];
    plain.optional = false;
    ast::SingleQuery query;
    query.final_part.clauses.push_back(lower_match(plain));
    ast::ReturnClause ret;
    ret.items = ast::ProjectionItems::list(std::move(items));
    query.final_part.return_clause = std::move(ret);
    add_branch(std::move(query));
  }
  if (none_matches) {
    std::vector<ast::ProjectionItem> items;
    for (const std::string& name : returned) {
      items.push_back(ast::ProjectionItem{ast::Expr{ast::Literal::null()}, name, std::nullopt});
    }
    if (items.empty()) {
      items.push_back(ast::ProjectionItem{ast::Expr{ast::Literal{ast::Literal::integer(1)}},
                                          ast::generated_name("qpp_row"), std::nullopt});
    }
    ast::SingleQuery query;
    query.parts.push_back(ast::QueryPart{{}, star_with(std::move(*none_matches))});
    ast::ReturnClause ret;
    ret.items = ast::ProjectionItems::list(std::move(items));
    query.final_part.return_clause = std::move(ret);
    add_branch(std::move(query));
  }
  for (const std::string& name : returned) scope.add(name);
  ast::CallSubqueryClause out;
  out.body = std::move(body);
  return out;
}

}  // namespace

void collect_pattern_variables(const PathPattern& pattern, std::vector<std::string>& names) {
  if (pattern.start.variable) names.push_back(*pattern.start.variable);
  for (const PathElement& el : pattern.chain) {
    if (const auto* step = std::get_if<path_element::Step>(&el.node)) {
      if (step->edge.variable) names.push_back(*step->edge.variable);
      if (step->node.variable) names.push_back(*step->node.variable);
    } else {
      collect_pattern_variables(*std::get<path_element::Group>(el.node).sub, names);
    }
  }
}

ast::WithClause lower_with_clause(const WithClause& with) {
  ast::WithClause out;
  out.items = ast::ProjectionItems::list(lower_return_items(with.items));
  if (!with.order_by.empty()) out.order_by = lower_order_items(with.order_by);
  out.skip = lower_optional_expr(with.skip);
  out.limit = lower_optional_expr(with.limit);
  out.where_clause = lower_optional_expr(with.where_clause);
  out.distinct = with.distinct;
  return out;
}

ast::SingleQuery lower_query_body(const QueryBody& body) {
  ast::SingleQuery query;
  std::vector<ast::Clause> current;
  Scope scope;
  // The row limit of ANY selectors is put on the RETURN by a pass that sees only the query's own
  // MATCH clauses; a ranged MATCH sits in a subquery, so its limit is put here, with the others.
  std::optional<std::uint64_t> selector_limit;
  bool limit_hidden = false;
  const auto end_part = [&](ast::WithClause with) {
    query.parts.push_back(ast::QueryPart{std::move(current), std::move(with)});
    current.clear();
  };
  for (const Clause& clause : body.clauses) {
    if (const auto* m = clause.as<MatchClause>()) {
      const PathSelector::Kind selector = m->path_selector.kind;
      if (selector == PathSelector::Kind::Any || selector == PathSelector::Kind::AnyN) {
        const std::uint64_t k = selector == PathSelector::Kind::Any || m->path_selector.count == 0
                                    ? 1
                                    : m->path_selector.count;
        selector_limit = std::min(selector_limit.value_or(k), k);
      }
      if (std::vector<MatchClause> variants = expand_ranged_match(*m, expansion_budget());
          !variants.empty()) {
        current.push_back(ranged_match_call(*m, variants, scope));
        if (selector == PathSelector::Kind::Any || selector == PathSelector::Kind::AnyN) {
          limit_hidden = true;
        }
        continue;
      }
      std::vector<std::string> bound;
      for (const PathPattern& p : m->patterns) {
        if (p.variable) bound.push_back(*p.variable);
        collect_pattern_variables(p, bound);
      }
      current.push_back(lower_match(*m));
      for (const std::string& name : bound) scope.add(name);
    } else if (const auto* u = clause.as<UnwindClause>()) {
      current.push_back(ast::UnwindClause{lower_expr(u->expr), u->alias});
      scope.add(u->alias);
    } else if (const auto* f = clause.as<ForClause>()) {
      current.push_back(ast::UnwindClause{lower_expr(f->list), f->variable});
      scope.add(f->variable);
    } else if (const auto* filter = clause.as<FilterClause>()) {
      end_part(star_with(lower_expr(filter->predicate)));
    } else if (const auto* let = clause.as<LetClause>()) {
      for (const auto& [name, value] : let->bindings) {
        ast::Expr lowered = lower_expr(value);
        std::vector<ast::ProjectionItem> items;
        for (const std::string& s : scope.names) {
          items.push_back(ast::ProjectionItem{ast::Expr{ast::Variable{s}}, std::nullopt, std::nullopt});
        }
        items.push_back(ast::ProjectionItem{std::move(lowered), name, std::nullopt});
        ast::WithClause w;
        w.items = ast::ProjectionItems::list(std::move(items));
        end_part(std::move(w));
        scope.add(name);
      }
    } else if (const auto* with = clause.as<WithClause>()) {
      end_part(lower_with_clause(*with));
      Scope next;
      for (const ReturnItem& item : with->items) {
        if (auto name = output_name(item)) next.add(*name);
      }
      scope = std::move(next);
    } else if (const auto* insert = clause.as<InsertClause>()) {
      current.push_back(ast::CreateClause{ast::Pattern{lower_path_patterns(insert->patterns)}});
    } else if (const auto* set = clause.as<SetClause>()) {
      ast::SetClause out;
      for (const SetItem& item : set->items) out.items.push_back(lower_set_item(item));
      current.push_back(std::move(out));
    } else if (const auto* remove = clause.as<RemoveClause>()) {
      current.push_back(ast::RemoveClause{lower_remove_items(remove->items)});
    } else if (const auto* del = clause.as<DeleteClause>()) {
      current.push_back(ast::DeleteClause{del->detach, lower_exprs(del->targets)});
    } else if (const auto* call = clause.as<CallClause>()) {
      for (const YieldItem& y : call->yields) scope.add(y.alias ? *y.alias : y.field);
      current.push_back(lower_call_clause(*call));
    } else if (const auto* sub = clause.as<CallSubqueryClause>()) {
      ast::SingleQuery inner = lower_query_body(*sub->body);
      if (inner.final_part.return_clause) {
        for (const ast::ProjectionItem& item : inner.final_part.return_clause->items.items) {
          if (auto name = output_name(item)) scope.add(*name);
        }
      }
      ast::CallSubqueryClause out;
      out.body = std::make_unique<ast::RegularQuery>();
      out.body->single = std::move(inner);
      out.imports = sub->imports;
      current.push_back(std::move(out));
    } else if (const auto* ret = clause.as<ReturnClause>()) {
      query.final_part.return_clause = lower_return(*ret);
      if (limit_hidden && !query.final_part.return_clause->limit) {
        query.final_part.return_clause->limit =
            ast::Expr{ast::Literal::integer(static_cast<std::int64_t>(*selector_limit))};
      }
      break;
    } else {
      break;  // FINISH
    }
  }
  query.final_part.clauses = std::move(current);
  return query;
}

ast::Statement lower_statement(const GqlStatement& statement) {
  return std::visit(
      [&](const auto& s) -> ast::Statement {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, CompositeQuery>) {
          ast::RegularQuery q;
          q.single = lower_query_body(s.body);
          for (const UnionBranch& branch : s.unions) {
            q.unions.push_back(ast::Union{branch.all, lower_query_body(branch.body)});
          }
          return ast::Statement{std::move(q)};
        } else if constexpr (std::is_same_v<T, CreateIndexStatement>) {
          ast::CreateIndex out;
          out.name = s.name ? *s.name : "idx_" + s.label + "_" + s.property;
          out.label = s.label;
          out.property = s.property;
          return ast::Statement{std::move(out)};
        } else if constexpr (std::is_same_v<T, statement::DropIndex>) {
          return ast::Statement{ast::DropIndex{s.name, false}};
        } else if constexpr (std::is_same_v<T, CreateConstraintStatement>) {
          ast::CreateConstraint out;
          out.name = s.name ? *s.name : "cons_" + s.label + "_" + s.property;
          out.label = s.label;
          out.property = s.property;
          out.kind = s.kind == ConstraintKind::Unique ? "UNIQUE" : "NOT NULL";
          return ast::Statement{std::move(out)};
        } else if constexpr (std::is_same_v<T, statement::DropConstraint>) {
          return ast::Statement{ast::DropConstraint{s.name, false}};
        } else if constexpr (std::is_same_v<T, TransactionBlock>) {
          refuse(s.span, kTransaction);
        } else if constexpr (std::is_same_v<T, Conditional>) {
          refuse(s.span, kConditional);
        } else {
          refuse(s.span, kCatalog);
        }
      },
      statement.node);
}

}  // namespace lumivale::gql::lower
