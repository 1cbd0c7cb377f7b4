// The tests a pattern implies (labels, inline properties, relationship types, inline WHEREs) as
// ordinary expressions, for Filter nodes and for the MATCH planner's residual predicates.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cypher/ast/query.h"

namespace lumivale::cypher::planner {

ast::Expr variable_expr(std::string_view name);
// name.key
ast::Expr property_expr(std::string_view name, std::string_view key);
// left = right
ast::Expr equals_expr(ast::Expr left, ast::Expr right);
// id(Variable(a)) = id(Variable(b)): two names hold the same entity.
ast::Expr identity_predicate(std::string_view a, std::string_view b);
ast::Expr true_expr();
bool is_true_literal(const ast::Expr& e);

// `has_label(name, 'label')
ast::Expr label_predicate(std::string_view name, std::string_view label);
// `has_label(name, expr)
ast::Expr dynamic_label_predicate(std::string_view name, ast::Expr label);

// Inline properties of `name` as (local, deferred) conjunctions of name.key = value: an entry
// whose value reads only `name` (or nothing) is local. Either side is the literal true when
// empty, both when `properties` is not a map literal.
std::pair<ast::Expr, ast::Expr> split_property_map(std::string_view name,
                                                   const ast::Expr& properties);

// name.key = value for every entry whose key differs from `chosen_key`, in written order.
std::vector<ast::Expr> entry_predicates(
    std::string_view name, const std::vector<std::pair<std::string, ast::Expr>>& entries,
    std::string_view chosen_key);

// type(r) = 'T' for each static type, then type(r) = x for each dynamic type, ORed to the left.
// Throws when there is no alternative (an invariant of the callers).
ast::Expr type_alternatives(std::string_view rel, const std::vector<std::string>& static_types,
                            const std::vector<ast::Expr>& dynamic_types);

// The inline WHERE predicates of an element, copied, in pattern order; those of variable-length
// relationships and quantified inner nodes with a variable are wrapped in all_over_self.
std::vector<ast::Expr> collect_where(const ast::PatternElement& element);

// all(name IN name WHERE predicate)
ast::Expr all_over_self(std::string_view name, ast::Expr predicate);
// all(element IN list WHERE predicate)
ast::Expr all_over(std::string_view list_name, std::string_view element_name, ast::Expr predicate);

// True when every variable `expr` reads is in `known` (true when it reads none).
bool reads_only(const ast::Expr& expr, const std::unordered_set<std::string>& known);

// AND of the parts, nested to the left; the literal true for none.
ast::Expr and_all(std::vector<ast::Expr> parts);

}  // namespace lumivale::cypher::planner
