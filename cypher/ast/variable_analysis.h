// Which variables expressions, patterns and clauses read: the planner places predicates and
// decides UNWIND liveness with these, and the rewrite rules compare them with what plans bind.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "cypher/ast/query.h"

namespace lumivale::cypher::ast {

using NameSet = std::unordered_set<std::string>;

// Inserts every name `expr` depends on. Over-approximates: names bound inside the expression
// (comprehension and reduce variables, subquery pattern variables) are included; quantifier
// variables and path variables are not. Never removes names.
void expr_dependencies(const ast::Expr& expr, NameSet& set);

// The node, relationship and quantified-group variables of the parts in pattern order (path
// variables excluded), then each part's list-group names. Names may repeat.
std::vector<std::string> pattern_variables(const std::vector<ast::PatternPart>& parts);

// Match/OptionalMatch: pattern variables and WHERE; Unwind: its list; nothing for other clauses.
void clause_dependencies(const ast::Clause& clause, NameSet& set);

// The conjuncts of nested ANDs, left first, by reference; a non-AND is its own single conjunct.
std::vector<const ast::Expr*> and_conjunct_refs(const ast::Expr& expr);
// The disjuncts of nested ORs in the same way (a long run of them is one chain).
std::vector<const ast::Expr*> or_disjunct_refs(const ast::Expr& expr);
// Whether every link of `chain` is AND (a long run of conjuncts).
bool is_and_chain(const ast::BinaryChain& chain);

// True when `name` is among the dependencies of `expr`.
bool expr_reads_variable(const ast::Expr& expr, std::string_view name);

}  // namespace lumivale::cypher::ast
