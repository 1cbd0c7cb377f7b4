// Query, union and clause planning.
#include "cypher/planner/query_planner.h"

#include "cypher/ast/expr_search.h"
#include "cypher/ast/variable_analysis.h"
#include "cypher/cypher_error.h"
#include "cypher/planner/match_planner.h"
#include "cypher/planner/projection_planner.h"
#include "cypher/planner/search_planner.h"
#include "cypher/planner/write_planner.h"
#include "cypher/procedure/procedure_catalog.h"
#include "cypher/statement_deadline.h"

namespace lumivale::cypher::planner {
namespace {

// True when an expression anywhere in `c` may read `name`: a variable of that name, or a
// subquery whose dependencies include it.
bool clause_mentions(const ast::Clause& c, const std::string& name) {
  return ast::any_expr(c, [&](const ast::Expr& e) {
    if (const auto* v = e.as<ast::Variable>()) return v->name == name;
    switch (e.kind()) {
      case ast::Expr::Kind::ExistentialSubquery:
      case ast::Expr::Kind::FullExistentialSubquery:
      case ast::Expr::Kind::PatternPredicate:
      case ast::Expr::Kind::CountSubquery:
      case ast::Expr::Kind::CollectSubquery:
      case ast::Expr::Kind::PatternComprehension:
        return ast::expr_reads_variable(e, name);
      default:
        return false;
    }
  });
}

bool later_clause_reads(const ast::Clause& c, const std::string& v) {
  if (const auto* u = c.as<ast::UnwindClause>()) {
    return ast::expr_reads_variable(u->expr, v) || clause_mentions(c, v);
  }
  const ast::MatchClause* m = c.as_match();
  if (m == nullptr) return true;  // not examined: counts as a read
  for (const std::string& name : ast::pattern_variables(m->pattern.parts)) {
    if (name == v) return true;
  }
  for (const ast::PatternPart& p : m->pattern.parts) {
    if (p.variable == v) return true;
  }
  // Every expression of the clause counts: inline WHEREs, dynamic labels and types, quantified
  // groups and SEARCH included.
  return clause_mentions(c, v);
}

bool items_read(const ast::ProjectionItems& items, const std::string& v) {
  for (const ast::ProjectionItem& i : items.items) {
    if (ast::expr_reads_variable(i.expr, v)) return true;
  }
  return false;
}

template <typename Clause>
bool projection_reads(const Clause& p, const std::string& v) {
  if (p.items.all) return true;
  if (items_read(p.items, v)) return true;
  if (p.order_by) {
    for (const ast::SortItem& s : *p.order_by) {
      if (ast::expr_reads_variable(s.expr, v)) return true;
    }
  }
  if (p.skip && ast::expr_reads_variable(*p.skip, v)) return true;
  return p.limit && ast::expr_reads_variable(*p.limit, v);
}

bool unwind_consumes(const std::vector<ast::Clause>& clauses, std::size_t index,
                     const ProjectionContext& context) {
  const auto& unwind = std::get<ast::UnwindClause>(clauses[index].node);
  const auto* var = unwind.expr.as<ast::Variable>();
  if (var == nullptr || var->name == unwind.alias) return false;
  const std::string& v = var->name;
  for (std::size_t i = index + 1; i < clauses.size(); ++i) {
    if (later_clause_reads(clauses[i], v)) return false;
  }
  switch (context.kind) {
    case ProjectionContext::Kind::None:
      return false;
    case ProjectionContext::Kind::Return:
      return context.ret == nullptr || !projection_reads(*context.ret, v);
    case ProjectionContext::Kind::With:
      if (projection_reads(*context.with, v)) return false;
      return !(context.with->where_clause &&
               ast::expr_reads_variable(*context.with->where_clause, v));
  }
  return false;
}

void check_index_hints(const ast::MatchClause& m, const LabelPropertySet& hints) {
  for (const ast::MatchHint& h : m.hints) {
    if (h.kind != ast::MatchHint::Kind::Index) continue;
    if (!hints.contains({h.label, h.property})) {
      throw CypherError::syntax(
          "USING INDEX hint refers to a non-existent index `" + h.label + "(" + h.property + ")`",
          0);
    }
  }
}

// The pattern (or SEARCH) of a MATCH over `input`, with its WHERE.
LogicalPlan plan_match_body(const ast::MatchClause& m, LogicalPlan input, const BoundSet& bound,
                            const LabelPropertySet& hints) {
  LogicalPlan plan{EmptyRow{}};
  if (m.search) {
    plan = plan_search(m.pattern.parts, *m.search, std::move(input));
  } else {
    plan = plan_match_pattern(reanchor_pattern_parts(m.pattern.parts, bound), std::move(input),
                              bound, hints);
  }
  if (m.where_clause) plan = Filter{box(std::move(plan)), m.where_clause->clone()};
  return plan;
}

std::vector<std::string> match_variables(const ast::MatchClause& m) {
  std::vector<std::string> vars = ast::pattern_variables(m.pattern.parts);
  if (m.search && m.search->score_alias) vars.push_back(*m.search->score_alias);
  return vars;
}

std::vector<std::string> subquery_columns(const ast::RegularQuery& body) {
  std::vector<std::string> out;
  const auto& ret = body.single.final_part.return_clause;
  if (!ret || ret->items.all) return out;
  for (const ast::ProjectionItem& i : ret->items.items) {
    if (i.alias) {
      out.push_back(*i.alias);
    } else if (const auto* v = i.expr.as<ast::Variable>()) {
      out.push_back(v->name);
    }
  }
  return out;
}

// The clauses that never hold a query body of their own: no planning recursion passes through
// here, so the plan nodes built in this frame cost nothing per nesting level.
[[gnu::noinline]] void plan_flat_clause(const std::vector<ast::Clause>& clauses, std::size_t index,
                                        LogicalPlan& plan, BoundSet& bound,
                                        const LabelPropertySet& hints,
                                        const ProjectionContext& context) {
  const ast::Clause& clause = clauses[index];
  LogicalPlan input = std::move(plan);
  using K = ast::Clause::Kind;
  switch (clause.kind()) {
    case K::Match: {
      const ast::MatchClause& m = *clause.as_match();
      check_index_hints(m, hints);
      plan = plan_match_body(m, std::move(input), bound, hints);
      for (std::string& v : match_variables(m)) bound.insert(std::move(v));
      return;
    }
    case K::OptionalMatch: {
      const ast::MatchClause& m = *clause.as_match();
      static const LabelPropertySet kNoHints;
      LogicalPlan inner = plan_match_body(m, EmptyRow{}, bound, kNoHints);
      std::vector<std::string> vars = match_variables(m);
      bound.insert(vars.begin(), vars.end());
      plan = OptionalExpand{box(std::move(input)), box(std::move(inner)), std::move(vars)};
      return;
    }
    case K::Create:
      plan = plan_create(std::get<ast::CreateClause>(clause.node).pattern.parts, std::move(input),
                         bound);
      return;
    case K::Merge:
      plan = plan_merge(std::get<ast::MergeClause>(clause.node), std::move(input), bound);
      return;
    case K::Delete:
      plan = plan_delete(std::get<ast::DeleteClause>(clause.node), std::move(input));
      return;
    case K::Set:
      plan = plan_set(std::get<ast::SetClause>(clause.node), std::move(input));
      return;
    case K::Remove:
      plan = plan_remove(std::get<ast::RemoveClause>(clause.node), std::move(input));
      return;
    case K::Unwind: {
      const auto& u = std::get<ast::UnwindClause>(clause.node);
      const bool consume = unwind_consumes(clauses, index, context);
      bound.insert(u.alias);
      plan = Unwind{box(std::move(input)), u.expr.clone(), u.alias, consume};
      return;
    }
    case K::LoadCsv: {
      const auto& l = std::get<ast::LoadCsvClause>(clause.node);
      bound.insert(l.row_alias);
      plan = LoadCsv{box(std::move(input)), l.url.clone(), l.row_alias, l.with_headers,
                     l.field_terminator};
      return;
    }
    case K::Call: {
      const auto& c = std::get<ast::CallClause>(clause.node);
      ProcedureCall call{box(std::move(input)), c.procedure_name, std::nullopt, {}};
      if (c.args) call.arguments = ast::clone(*c.args);
      if (c.yield_items && !c.yield_items->all) {
        for (const ast::YieldItem& y : c.yield_items->items) {
          call.yields.emplace_back(y.name, y.alias.value_or(y.name));
          bound.insert(call.yields.back().second);
        }
      } else {
        // Without YIELD (or with YIELD *) the procedure's own columns are the result columns and
        // bind variables of their names.
        for (const std::string& column : procedure::default_yield_columns(c.procedure_name)) {
          bound.insert(column);
          call.yields.emplace_back(column, column);
        }
      }
      plan = std::move(call);
      return;
    }
    case K::CallSubquery:
    case K::ForEach:
      break;  // planned by the callers below
  }
  plan = std::move(input);
}

// ---- The recursive spine ----
// A subquery body or FOREACH body is planned by the same functions as the whole query, so
// their frames repeat once per nesting level. They build their plans in place in heap boxes and
// leave every plan node temporary to the noinline helpers, keeping a level to a few hundred bytes
// of stack.

[[gnu::noinline]] PlanBox empty_plan_box() { return box(LogicalPlan{EmptyRow{}}); }

[[gnu::noinline]] void wrap_call_subquery(LogicalPlan& plan, PlanBox body,
                                          const ast::CallSubqueryClause& c, BoundSet& bound) {
  std::vector<std::string> columns = subquery_columns(*c.body);
  bound.insert(columns.begin(), columns.end());
  if (!c.in_transactions) {
    plan = CallSubquery{box(std::move(plan)), c.imports, std::move(body), std::move(columns)};
    return;
  }
  const ast::InTransactions& t = *c.in_transactions;
  if (t.report_status) bound.insert(*t.report_status);
  std::optional<ast::Expr> batch;
  if (t.batch_size) batch = t.batch_size->clone();
  plan = CallInTransactions{box(std::move(plan)), std::move(body),
                            std::move(batch),     static_cast<OnErrorMode>(t.on_error),
                            t.report_status,      std::move(columns)};
}

[[gnu::noinline]] void wrap_foreach(LogicalPlan& plan, PlanBox body, const ast::ForEachClause& f) {
  plan = ForEach{box(std::move(plan)), f.variable, f.list.clone(), std::move(body)};
}

[[gnu::noinline]] void wrap_union(LogicalPlan& plan, PlanBox right, bool all) {
  plan = Union{box(std::move(plan)), std::move(right), all};
}

void rebind_from_with(const ast::WithClause& with, BoundSet& bound) {
  if (with.items.all) return;
  bound.clear();
  for (const ast::ProjectionItem& i : with.items.items) {
    if (i.alias) {
      bound.insert(*i.alias);
    } else if (const auto* v = i.expr.as<ast::Variable>()) {
      bound.insert(v->name);
    }
  }
}

[[gnu::noinline]] void apply_with(const ast::WithClause& with, LogicalPlan& plan, BoundSet& bound) {
  plan = plan_with(with, std::move(plan));
  rebind_from_with(with, bound);
}

[[gnu::noinline]] void apply_return(const ast::ReturnClause& ret, LogicalPlan& plan) {
  plan = plan_return(ret, std::move(plan));
}

void plan_regular_into(const ast::RegularQuery& query, const LabelPropertySet& hints,
                       LogicalPlan& plan, const BoundSet& outer);
void plan_clauses_into(const std::vector<ast::Clause>& clauses, LogicalPlan& plan, BoundSet& bound,
                       const LabelPropertySet& hints, const ProjectionContext& context);

void plan_clause_into(const std::vector<ast::Clause>& clauses, std::size_t index, LogicalPlan& plan,
                      BoundSet& bound, const LabelPropertySet& hints,
                      const ProjectionContext& context) {
  check_statement_deadline();
  const ast::Clause& clause = clauses[index];
  if (const auto* c = std::get_if<ast::CallSubqueryClause>(&clause.node)) {
    // The body starts from the outer row: what it imports is bound there (all of it without a
    // scope clause, where an importing WITH picks).
    auto imported = c->imports ? std::make_unique<BoundSet>(c->imports->begin(), c->imports->end())
                               : std::make_unique<BoundSet>(bound);
    PlanBox body = empty_plan_box();
    plan_regular_into(*c->body, hints, *body, *imported);
    wrap_call_subquery(plan, std::move(body), *c, bound);
  } else if (const auto* f = std::get_if<ast::ForEachClause>(&clause.node)) {
    // The body sees the rows' variables and the loop variable; what it binds stays inside.
    auto body_bound = std::make_unique<BoundSet>(bound);
    body_bound->insert(f->variable);
    PlanBox body = empty_plan_box();
    plan_clauses_into(f->updates, *body, *body_bound, hints, ProjectionContext{});
    wrap_foreach(plan, std::move(body), *f);
  } else {
    plan_flat_clause(clauses, index, plan, bound, hints, context);
  }
}

void plan_clauses_into(const std::vector<ast::Clause>& clauses, LogicalPlan& plan, BoundSet& bound,
                       const LabelPropertySet& hints, const ProjectionContext& context) {
  for (std::size_t i = 0; i < clauses.size(); ++i) {
    plan_clause_into(clauses, i, plan, bound, hints, context);
  }
}

// `plan` is an EmptyRow on entry, whose row holds `outer`.
void plan_single_query_into(const ast::SingleQuery& query, const LabelPropertySet& hints,
                            LogicalPlan& plan, const BoundSet& outer) {
  BoundSet bound = outer;
  for (const ast::QueryPart& part : query.parts) {
    const ProjectionContext context{ProjectionContext::Kind::With, &part.with, nullptr};
    plan_clauses_into(part.clauses, plan, bound, hints, context);
    apply_with(part.with, plan, bound);
  }
  const auto& ret = query.final_part.return_clause;
  const ProjectionContext context{ProjectionContext::Kind::Return, nullptr, ret ? &*ret : nullptr};
  plan_clauses_into(query.final_part.clauses, plan, bound, hints, context);
  if (ret) apply_return(*ret, plan);
}

// `plan` is an EmptyRow on entry, whose row holds `outer`.
void plan_regular_into(const ast::RegularQuery& query, const LabelPropertySet& hints,
                       LogicalPlan& plan, const BoundSet& outer) {
  plan_single_query_into(query.single, hints, plan, outer);
  for (const ast::Union& u : query.unions) {
    PlanBox right = empty_plan_box();
    plan_single_query_into(u.query, hints, *right, outer);
    wrap_union(plan, std::move(right), u.all);
  }
}

}  // namespace

LogicalPlan plan_clauses(const std::vector<ast::Clause>& clauses, LogicalPlan input,
                         BoundSet& bound, const LabelPropertySet& hints,
                         const ProjectionContext& context) {
  LogicalPlan plan = std::move(input);
  plan_clauses_into(clauses, plan, bound, hints, context);
  return plan;
}

LogicalPlan plan_single_query(const ast::SingleQuery& query, const LabelPropertySet& hints,
                              const BoundSet& bound) {
  LogicalPlan plan = EmptyRow{};
  plan_single_query_into(query, hints, plan, bound);
  return plan;
}

LogicalPlan plan_match_clause(const ast::MatchClause& match, const BoundSet& bound,
                              const LabelPropertySet& hints) {
  check_index_hints(match, hints);
  return plan_match_body(match, EmptyRow{}, bound, hints);
}

LogicalPlan plan_query(const ast::RegularQuery& query, const LabelPropertySet& hints) {
  LogicalPlan plan = EmptyRow{};
  plan_regular_into(query, hints, plan, BoundSet{});
  check_plan_depth(plan);
  return plan;
}

}  // namespace lumivale::cypher::planner
