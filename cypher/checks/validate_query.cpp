#include "cypher/checks/validate_query.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "cypher/ast/engine_functions.h"
#include "cypher/checks/aggregation.h"
#include "cypher/checks/call_checks.h"
#include "cypher/checks/check_union_columns.h"
#include "cypher/checks/projection_checks.h"
#include "cypher/checks/update_checks.h"
#include "cypher/checks/validate_expr.h"

namespace lumivale::cypher::checks {

using ast::Expr;

namespace {

std::string show_listing_text(ast::ShowKind kind) {
  switch (kind) {
    case ast::ShowKind::Indexes:
      return "SHOW INDEXES";
    case ast::ShowKind::Constraints:
      return "SHOW CONSTRAINTS";
    case ast::ShowKind::Functions:
      return "SHOW FUNCTIONS";
    case ast::ShowKind::Procedures:
      return "SHOW PROCEDURES";
    case ast::ShowKind::Transactions:
      return "SHOW TRANSACTIONS";
    case ast::ShowKind::Settings:
      break;
  }
  return "SHOW SETTINGS";
}

// A copy of `current` into which every entry of `projected` is written over.
VariableScope combined_scope(const VariableScope& current, const VariableScope& projected) {
  VariableScope combined = copy_variable_scope(current);
  for (const auto& [name, kind] : projected.entries()) combined.bind(name, kind);
  combined.strict = true;
  return combined;
}

BindingKind with_item_kind(const Expr& expr, const VariableScope& current) {
  if (const auto* v = expr.as<ast::Variable>()) {
    return string_key_map_get(current, v->name).value_or(BindingKind::Scalar);
  }
  if (is_literal_scalar(expr)) return BindingKind::LiteralScalar;
  if (expr.kind() == Expr::Kind::ListLiteral) return BindingKind::ListScalar;
  if (expr.kind() == Expr::Kind::MapLiteral) return BindingKind::MapScalar;
  return BindingKind::Scalar;
}

VariableScope project_with(const ast::WithClause& with, const VariableScope& current) {
  if (with.items.all) {
    VariableScope copy = copy_variable_scope(current);
    copy.strict = true;
    return copy;
  }
  VariableScope projected;
  projected.strict = true;
  std::unordered_set<std::string_view> seen;
  for (const auto& item : with.items.items) {
    validate_expr(item.expr, current);
    if (contains_pattern_predicate(item.expr, false)) {
      throw check_failure(
          "Pattern expressions are not allowed in a WITH clause (wrap in exists() or use a "
          "boolean context)");
    }
    std::string column;
    if (!item.alias) {
      if (item.expr.kind() != Expr::Kind::Variable && item.expr.kind() != Expr::Kind::Property) {
        throw check_failure("Expression in WITH must be aliased (use AS)");
      }
      column = checks::projection_column_name(item.expr);
    } else {
      column = *item.alias;
      if (!seen.insert(*item.alias).second) {
        throw check_failure("Multiple result columns with the same name are not supported: `" +
                            column + "`");
      }
    }
    projected.bind(std::move(column), with_item_kind(item.expr, current));
  }
  check_projection_grouping(with.items.items);
  return projected;
}

void check_with_order(const ast::WithClause& with, const VariableScope& sort_scope) {
  const auto& items = with.items.items;
  const bool aggregating = !with.items.all && any_item_aggregates(items);
  std::vector<std::string> item_texts;
  if (aggregating) {
    for (const auto& item : items) {
      if (expr_contains_aggregate(item.expr)) item_texts.push_back(checker_expr_text(item.expr));
    }
  }
  std::vector<std::string> names;
  std::optional<std::unordered_set<std::string>> keys;
  for (const auto& sort : *with.order_by) {
    const bool sort_aggregates = expr_contains_aggregate(sort.expr);
    if (!aggregating) {
      check_variables_defined(sort.expr, sort_scope);
      if (sort_aggregates) {
        throw check_failure(
            "In a WITH/RETURN with no aggregation, it is not possible to sort on an aggregation "
            "function");
      }
      // Deeper reads too ("b.c + 1", "[b]"): an unbound name would sort every row as null.
      validate_expr(sort.expr, sort_scope);
    }
    if (!sort_aggregates) continue;
    if (!keys) keys = grouping_variables(items);
    names.clear();
    non_aggregated_variables(sort.expr, names);
    for (const auto& t : names) {
      if (keys->count(t) == 0) throw check_failure("Ambiguous aggregation expression in ORDER BY");
    }
    if (aggregating) {
      std::vector<std::string> calls;
      collect_aggregate_texts(sort.expr, calls);
      for (const auto& call : calls) {
        if (std::find(item_texts.begin(), item_texts.end(), call) == item_texts.end()) {
          throw check_failure("Variable `" + call + "` not defined");
        }
      }
    }
  }
  if (aggregating) check_order_after_aggregation(*with.order_by, items);
}

// Checks a WITH against the scope before it and returns the scope after it.
VariableScope check_with(const ast::WithClause& with, const VariableScope& current) {
  VariableScope projected = project_with(with, current);
  const bool aggregating = !with.items.all && any_item_aggregates(with.items.items);
  std::optional<VariableScope> combined;
  if (with.order_by || (with.where_clause && !aggregating)) {
    combined = combined_scope(current, projected);
  }
  if (with.order_by) check_with_order(with, *combined);
  if (with.skip) check_skip_limit(*with.skip, "SKIP");
  if (with.limit) check_skip_limit(*with.limit, "LIMIT");
  if (with.where_clause) {
    // As after MATCH: an aggregate would otherwise reach the evaluator as an unknown function.
    if (expr_contains_aggregate(*with.where_clause)) {
      throw check_failure("Aggregation functions are not allowed in WHERE");
    }
    validate_expr(*with.where_clause, aggregating ? projected : *combined);
  }
  return projected;
}

void validate_properties(const std::optional<Expr>& properties, const VariableScope& scope) {
  if (properties) validate_expr(*properties, scope);
}

void validate_where_pred(const ast::ExprBox& pred, const VariableScope& scope) {
  if (pred) validate_expr(*pred, scope);
}

void check_hints(const ast::MatchClause& match) {
  for (const auto& hint : match.hints) {
    bool found = false;
    auto visit = [&](const ast::NodePattern& node) {
      if (node.variable != hint.variable) return;
      found = true;
      if (std::find(node.labels.begin(), node.labels.end(), hint.label) == node.labels.end()) {
        throw check_failure("USING hint variable `" + hint.variable + "` is not labelled `" +
                            hint.label + "` in the pattern");
      }
    };
    for (const auto& part : match.pattern.parts) {
      visit(part.element.node);
      for (const auto& step : part.element.chain) visit(step.node);
    }
    if (!found) {
      throw check_failure("USING hint refers to unbound variable `" + hint.variable + "`");
    }
  }
}

void check_match(const ast::MatchClause& match, VariableScope& scope) {
  std::unordered_set<std::string_view> relationships;
  for (const auto& part : match.pattern.parts) {
    if (part.variable) declare_variable(scope, *part.variable, BindingKind::Path);
    if (part.total_cost_var) declare_variable(scope, *part.total_cost_var, BindingKind::Scalar);
    const auto& start = part.element.node;
    if (start.variable) declare_variable(scope, *start.variable, BindingKind::Node);
    validate_properties(start.properties, scope);
    for (const auto& step : part.element.chain) {
      if (step.rel.variable) {
        const std::string& r = *step.rel.variable;
        if (!relationships.insert(r).second) {
          throw check_failure("Cannot use the same relationship variable `" + r +
                              "` for multiple relationships");
        }
        declare_variable(scope, r, BindingKind::Relationship);
      }
      validate_properties(step.rel.properties, scope);
      if (step.rel.qpp_group) {
        const auto& group = *step.rel.qpp_group;
        if (group.start.variable) {
          declare_variable(scope, *group.start.variable, BindingKind::ListScalar);
        }
        validate_properties(group.start.properties, scope);
        if (group.end.variable) {
          declare_variable(scope, *group.end.variable, BindingKind::ListScalar);
        }
        validate_properties(group.end.properties, scope);
      }
      if (step.node.variable) declare_variable(scope, *step.node.variable, BindingKind::Node);
      validate_properties(step.node.properties, scope);
    }
    for (const auto& group : part.qpp_list_groups) {
      declare_variable(scope, group.first, BindingKind::ListScalar);
    }
  }
  for (const auto& part : match.pattern.parts) {
    validate_where_pred(part.element.node.where_pred, scope);
    for (const auto& step : part.element.chain) {
      validate_where_pred(step.rel.where_pred, scope);
      if (step.rel.qpp_group) {
        validate_where_pred(step.rel.qpp_group->start.where_pred, scope);
        validate_where_pred(step.rel.qpp_group->end.where_pred, scope);
      }
      validate_where_pred(step.node.where_pred, scope);
    }
  }
  check_hints(match);
  if (match.search) {
    const auto& search = *match.search;
    if (!string_key_map_contains(scope, search.binding)) {
      throw check_failure("Variable " + search.binding + " not defined");
    }
    validate_expr(search.query_vector, scope);
    validate_expr(search.limit, scope);
    if (search.index_where) validate_expr(*search.index_where, scope);
    if (search.score_alias) scope.bind(*search.score_alias, BindingKind::Scalar);
  }
  if (match.where_clause) {
    const Expr& where = *match.where_clause;
    if (expr_contains_aggregate(where)) {
      throw check_failure("Aggregation functions are not allowed in WHERE");
    }
    if (const auto* v = where.as<ast::Variable>()) {
      const auto kind = string_key_map_get(scope, v->name);
      if (kind == BindingKind::Node || kind == BindingKind::Relationship) {
        throw check_failure("Type mismatch: expected Boolean but got " +
                            std::string(binding_kind_name(*kind)));
      }
    }
    validate_expr(where, scope);
  }
}

bool part_has_inline_predicate(const ast::PatternPart& part) {
  if (part.element.node.where_pred) return true;
  for (const auto& step : part.element.chain) {
    if (step.rel.where_pred || step.node.where_pred) return true;
    if (step.rel.qpp_group &&
        (step.rel.qpp_group->start.where_pred || step.rel.qpp_group->end.where_pred)) {
      return true;
    }
  }
  return false;
}

[[noreturn]] void fail_inline_predicate(const char* clause) {
  throw check_failure(std::string("WHERE and label expressions with |, !, % are not allowed "
                                  "inside ") +
                      clause + " patterns");
}

void check_relationship_types(std::size_t count, const char* clause) {
  if (count == 0) {
    throw check_failure(std::string("Relationships must have exactly one type in ") + clause);
  }
  if (count > 1) {
    throw check_failure(std::string("Relationships must have exactly one type in ") + clause +
                        ", got multiple");
  }
}

// A relationship that CREATE or MERGE makes: its variable must be new; then its properties.
void bind_new_relationship(const ast::RelPattern& rel, VariableScope& scope, const char* clause) {
  if (rel.variable) {
    if (string_key_map_contains(scope, *rel.variable)) {
      throw check_failure("Variable `" + *rel.variable + "` already bound, cannot rebind in " +
                          clause);
    }
    scope.bind(*rel.variable, BindingKind::Relationship);
  }
  validate_properties(rel.properties, scope);
}

void check_create(const ast::CreateClause& create, VariableScope& scope) {
  for (const auto& part : create.pattern.parts) {
    if (part_has_inline_predicate(part)) fail_inline_predicate("CREATE");
    check_create_node(part.element.node, scope, part.element.chain.empty());
    for (const auto& step : part.element.chain) {
      const auto& rel = step.rel;
      check_relationship_types(rel.types.size() + rel.dynamic_types.size(), "CREATE");
      if (rel.direction == ast::PatternDirection::Both) {
        throw check_failure("Only directed relationships are supported in CREATE");
      }
      if (rel.range) {
        throw check_failure("Variable length relationships cannot be used in CREATE");
      }
      bind_new_relationship(rel, scope, "CREATE");
      check_create_node(step.node, scope, false);
    }
    if (part.variable) {
      if (string_key_map_contains(scope, *part.variable)) {
        throw check_failure("Variable `" + *part.variable +
                            "` already bound, cannot rebind in CREATE");
      }
      scope.bind(*part.variable, BindingKind::Path);
    }
  }
}

void check_merge(const ast::MergeClause& merge, VariableScope& scope) {
  for (const auto& part : merge.pattern.parts) {
    if (part.variable) declare_variable(scope, *part.variable, BindingKind::Path);
    if (part_has_inline_predicate(part)) fail_inline_predicate("MERGE");
    const auto& start = part.element.node;
    if (part.element.chain.empty() && start.variable &&
        string_key_map_get(scope, *start.variable) == BindingKind::Node) {
      throw check_failure("Variable `" + *start.variable +
                          "` already bound, cannot use standalone in MERGE");
    }
    check_merge_node(start, scope);
    for (const auto& step : part.element.chain) {
      const auto& rel = step.rel;
      check_relationship_types(rel.types.size(), "MERGE");
      if (rel.range) {
        throw check_failure("Variable length relationships cannot be used in MERGE");
      }
      bind_new_relationship(rel, scope, "MERGE");
      check_merge_node(step.node, scope);
    }
  }
  if (merge.on_create) check_set_items(merge.on_create->items, scope);
  if (merge.on_match) check_set_items(merge.on_match->items, scope);
}

void check_delete(const ast::DeleteClause& del, const VariableScope& scope) {
  for (const auto& target : del.exprs) {
    validate_expr(target, scope);
    if (is_non_deletable_literal(target)) {
      throw check_failure("DELETE requires a node, relationship, or path expression");
    }
    const auto* call = target.as<ast::FunctionCall>();
    if (call != nullptr && call->name == ast::kHasLabelFunction) {
      throw check_failure("Invalid delete of label expression");
    }
  }
}

// The clauses of one single query body, WITHs and RETURN left out, against one scope.
void walk_body_clauses(const ast::SingleQuery& body, VariableScope& scope,
                       const CheckContext& context) {
  for (const auto& part : body.parts) {
    for (const auto& clause : part.clauses) validate_clause(clause, scope, false, context);
  }
  for (const auto& clause : body.final_part.clauses) {
    validate_clause(clause, scope, false, context);
  }
}

void check_call_subquery(const ast::CallSubqueryClause& call, VariableScope& scope,
                         const CheckContext& context) {
  VariableScope inner;
  if (!call.imports) {
    inner = copy_variable_scope(scope);
  } else {
    inner.strict = scope.strict;
    for (const auto& name : *call.imports) {
      if (const auto kind = string_key_map_get(scope, name)) inner.bind(name, *kind);
    }
  }
  const ast::RegularQuery& body = *call.body;
  walk_body_clauses(body.single, inner, context);
  for (const auto& branch : body.unions) {
    VariableScope branch_scope = copy_variable_scope(inner);
    walk_body_clauses(branch.query, branch_scope, context);
  }
  const auto& ret = body.single.final_part.return_clause;
  if (ret && !ret->items.all) {
    for (const auto& item : ret->items.items) {
      const auto* v = item.expr.as<ast::Variable>();
      const BindingKind kind =
          v != nullptr ? string_key_map_get(inner, v->name).value_or(BindingKind::Scalar)
                       : BindingKind::Scalar;
      if (item.alias) {
        scope.bind(*item.alias, kind);
      } else if (v != nullptr) {
        scope.bind(v->name, kind);
      }
    }
  }
  if (call.in_transactions && call.in_transactions->report_status) {
    scope.bind(*call.in_transactions->report_status, BindingKind::Scalar);
  }
}

void check_foreach(const ast::ForEachClause& foreach, const VariableScope& scope,
                   const CheckContext& context) {
  validate_expr(foreach.list, scope);
  VariableScope inner = copy_variable_scope(scope);
  inner.strict = true;
  inner.bind(foreach.variable, BindingKind::Scalar);
  for (const auto& clause : foreach.updates) validate_clause(clause, inner, false, context);
}

bool is_standalone_call(const ast::SingleQuery& query) {
  const auto& final_part = query.final_part;
  return query.parts.empty() && !final_part.return_clause && final_part.clauses.size() == 1 &&
         final_part.clauses.front().kind() == ast::Clause::Kind::Call;
}

}  // namespace

void validate_clause(const ast::Clause& clause, VariableScope& scope, bool standalone,
                     const CheckContext& context) {
  scope.strict = true;
  switch (clause.kind()) {
    case ast::Clause::Kind::Match:
    case ast::Clause::Kind::OptionalMatch:
      check_match(*clause.as_match(), scope);
      return;
    case ast::Clause::Kind::Create:
      check_create(*clause.as<ast::CreateClause>(), scope);
      return;
    case ast::Clause::Kind::Merge:
      check_merge(*clause.as<ast::MergeClause>(), scope);
      return;
    case ast::Clause::Kind::Delete:
      check_delete(*clause.as<ast::DeleteClause>(), scope);
      return;
    case ast::Clause::Kind::Set:
      check_set_items(clause.as<ast::SetClause>()->items, scope);
      return;
    case ast::Clause::Kind::Remove:
      return;
    case ast::Clause::Kind::Unwind: {
      const auto& unwind = *clause.as<ast::UnwindClause>();
      validate_expr(unwind.expr, scope);
      scope.bind(unwind.alias, BindingKind::Scalar);
      return;
    }
    case ast::Clause::Kind::LoadCsv: {
      const auto& load = *clause.as<ast::LoadCsvClause>();
      validate_expr(load.url, scope);
      scope.bind(load.row_alias, BindingKind::Scalar);
      return;
    }
    case ast::Clause::Kind::Call:
      check_call_clause(*clause.as<ast::CallClause>(), scope, standalone, context);
      return;
    case ast::Clause::Kind::CallSubquery:
      check_call_subquery(*clause.as<ast::CallSubqueryClause>(), scope, context);
      return;
    case ast::Clause::Kind::ForEach:
      check_foreach(*clause.as<ast::ForEachClause>(), scope, context);
      return;
  }
}

namespace {

// The context of the query being checked, for the bodies of its subquery expressions, which the
// expression checks reach without one.
thread_local const CheckContext* t_context = nullptr;

void validate_query_from(const ast::SingleQuery& query, VariableScope scope,
                         const CheckContext& context) {
  const CheckContext* const saved = t_context;
  t_context = &context;
  struct Restore {
    const CheckContext* saved;
    ~Restore() { t_context = saved; }
  } restore{saved};
  scope.strict = true;
  const bool standalone = is_standalone_call(query);
  for (const auto& part : query.parts) {
    for (const auto& clause : part.clauses) validate_clause(clause, scope, false, context);
    scope = check_with(part.with, scope);
  }
  for (const auto& clause : query.final_part.clauses) {
    validate_clause(clause, scope, standalone, context);
  }
  if (query.final_part.return_clause) check_return_clause(*query.final_part.return_clause, scope);
}

}  // namespace

void validate_show_query(const ast::ShowQuery& show, const std::vector<std::string_view>& columns) {
  VariableScope scope;
  for (std::string_view column : columns) scope.bind(std::string(column), BindingKind::Scalar);
  scope.strict = true;
  if (show.yield_clause) {
    const ast::WithClause& yield = *show.yield_clause;
    if (!yield.items.all) {
      for (const auto& item : yield.items.items) {
        const auto* column = item.expr.as<ast::Variable>();
        if (column == nullptr || scope.find(column->name)) continue;
        std::string listed;
        for (std::string_view c : columns) {
          if (!listed.empty()) listed += ", ";
          listed += c;
        }
        throw check_failure("`" + column->name + "` is not a column of " +
                            show_listing_text(show.kind) + " (its columns: " + listed + ")");
      }
    }
    scope = check_with(yield, scope);
  } else if (show.where_clause) {
    validate_expr(*show.where_clause, scope);
  }
  if (show.return_clause) check_return_clause(*show.return_clause, scope);
}

void validate_single_query(const ast::SingleQuery& query, const CheckContext& context) {
  validate_query_from(query, VariableScope{}, context);
}

void validate_subquery_match(const ast::MatchClause& match, const VariableScope& outer) {
  VariableScope inner = copy_variable_scope(outer);
  inner.strict = true;
  check_match(match, inner);
}

void validate_subquery_body(const ast::SingleQuery& body, const VariableScope& outer) {
  validate_query_from(body, copy_variable_scope(outer),
                      t_context != nullptr ? *t_context : CheckContext{});
}

}  // namespace lumivale::cypher::checks
