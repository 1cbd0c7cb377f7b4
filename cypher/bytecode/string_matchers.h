// Recognisers of predicates that test one property of one variable against a few strings:
// v.k = 'a' OR v.k = 'b', NOT v.k IN ['a', 'b'] and v.k IN ['a', 'b'] (strings may be string
// parameters). They read parameters of the calling thread's statement, never rows.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/ast/expr.h"

namespace lumivale::cypher::bytecode {

struct StringPredicateMatch {
  std::string_view variable;        // borrowed from the expression
  std::string_view key;             // borrowed from the expression
  std::vector<std::string> values;  // in written order, repeats kept
};

// The operands of a tree of ORs (AND for flatten_and), left to right; any other expression
// alone.
std::vector<const ast::Expr*> flatten_or(const ast::Expr& expr);
std::vector<const ast::Expr*> flatten_and(const ast::Expr& expr);

// Two or more disjuncts v.k = s, all on the same variable and key, each s a string literal or a
// string parameter (the property on the left).
std::optional<StringPredicateMatch> match_string_equality_disjunction(const ast::Expr& expr);

// NOT v.k IN [s, ...] over a list literal of strings (an empty list matches with no values).
std::optional<StringPredicateMatch> match_negated_in_string_list(const ast::Expr& expr);

// v.k IN [s, ...] over a list literal of strings (an empty list matches with no values).
std::optional<StringPredicateMatch> match_string_in_list(const ast::Expr& expr);

}  // namespace lumivale::cypher::bytecode
