// The cartesian-product analysis: how many disconnected groups the MATCH patterns of a query
// form, pattern parts being joined by the variable names they share.
#pragma once

#include <cstdint>
#include <string_view>

#include "cypher/ast/query.h"

namespace lumivale::server::notification {

// For one single query: the pattern parts of its MATCH and OPTIONAL MATCH clauses (every query
// part and the final part) joined through shared variable names (path, node and relationship
// variables) and through WITH renames (`x AS y` joins y to x). With zero or one part, that
// count; otherwise the number of groups, an anonymous part being a group of its own.
std::uint64_t disconnected_pattern_groups(const cypher::ast::SingleQuery& query);

// The largest count over the first branch and every UNION branch.
std::uint64_t disconnected_pattern_groups(const cypher::ast::RegularQuery& query);

// Parses `text`: the count of a regular query; 0 for any other statement kind and for a text
// that does not parse. Never throws.
std::uint64_t disconnected_pattern_groups(std::string_view text);

}  // namespace lumivale::server::notification
