// Small pieces the rewrite rules share: what a rule may read besides its node, and the
// expression shapes (single comparisons, property reads, conjunctions) several rules match.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cypher/ast/expr.h"
#include "cypher/ast/variable_analysis.h"
#include "cypher/planner/logical_plan.h"
#include "cypher/planner/pattern_part_planner.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::optimizer {

// Read-only context borrowed for one optimization: the graph view and the index-hint set.
struct RuleContext {
  const core::GraphAccess& graph;
  const planner::LabelPropertySet& hints;
};

// The shared fields of an Expand(All), Expand(Into) or Expand(Both) node, else null.
// `names` in an order that is the same every time a statement is planned: numbers inside names
// compare by value, so generated names keep the order they were made in whatever the counter
// stood at.
std::vector<std::string> ordered_names(const std::unordered_set<std::string>& names);

planner::ExpandFields* expand_fields(planner::LogicalPlan& plan);
const planner::ExpandFields* expand_fields(const planner::LogicalPlan& plan);

// Expand(All), Expand(Into) or Expand(Both) by `kind` over `fields`; any other kind gives
// Expand(Both).
planner::LogicalPlan make_expand(planner::LogicalPlan::Kind kind, planner::ExpandFields fields);

// The expansion kind that follows the same relationships from the other end: All and Into
// exchanged, Both kept.
planner::LogicalPlan::Kind reversed_expand_kind(planner::LogicalPlan::Kind kind);

// The one (operator, operand) pair of a comparison with exactly one pair, else null.
const std::pair<ast::ComparisonOperator, ast::Expr>* single_pair(const ast::Comparison& c);

// The key of `expr` when it reads `variable.key` directly from the named variable.
std::optional<std::string_view> property_key_of(const ast::Expr& expr, std::string_view variable);


// (variable, label) when `expr` is `has_label(variable, 'label') with a literal label name.
std::optional<std::pair<std::string, std::string>> label_test_parts(const ast::Expr& expr);

bool is_bool_literal(const ast::Expr& expr, bool value);

// left AND right.
ast::Expr make_and(ast::Expr left, ast::Expr right);

// Moves the conjuncts of nested ANDs into `out`, left operand first.
void take_conjunctions(ast::Expr expr, std::vector<ast::Expr>& out);

// Joins conjuncts with AND nested to the left in list order; `parts` must not be empty.
ast::Expr join_conjuncts(std::vector<ast::Expr> parts);

// Filter{predicate, input}.
planner::LogicalPlan make_filter(ast::Expr predicate, planner::LogicalPlan input);

// The variables a plan binds and those an expression reads, in fresh sets.
bool expr_within_plan(const ast::Expr& expr, const planner::LogicalPlan& plan);

// Inserts the names `plan` may bind to something other than one node or relationship: a value a
// projection, an UNWIND, a procedure or an aggregation computes, a variable-length hop's list,
// whatever an operator not listed here binds. Scans, seeks and single hops bind entities; a name
// bound by nothing in `plan` (an outer row's, seeded where a body starts) is read as the entity
// an outer pattern binds, as the body's own pins of outer values read it.
void computed_names(const planner::LogicalPlan& plan, ast::NameSet& out);

// Whether evaluating `expr` over the rows of `input` may raise an error: arithmetic (division
// or modulo by zero, operands of the wrong kind), a conversion or a function that refuses its
// argument, property or list access on a value whose kind `input` does not fix, IN over a value
// that may not be a list, a regular expression that may not compile, a subquery. Such a
// predicate is tested only where it was written: moved lower it would meet candidates the rows
// it was written for leave out (another hop of the pattern, the other side of a product), and
// raise for a row the query never produces. Comparisons, label tests, null tests and string
// tests of literals, parameters and properties of the variables `input` does not compute (its
// nodes and relationships) never raise.
bool may_raise(const ast::Expr& expr, const planner::LogicalPlan& input);

// `parts` joined with AND, those that may raise over `input` after all the others (each group
// in list order), so that a row another part rejects never reaches them; `parts` must not be
// empty.
ast::Expr join_safe_first(std::vector<ast::Expr> parts, const planner::LogicalPlan& input);

}  // namespace lumivale::cypher::optimizer
