// The scalar function names the checker accepts before planning. The library that evaluates
// calls is not consulted: a function added to it must be added here too.
#pragma once

#include <span>
#include <string_view>

namespace lumivale::cypher::checks {

// True when `name` (lower case, exact bytes) is one of the catalogued scalar functions.
// Aggregate names are not in the catalogue.
bool is_known_function(std::string_view name);

// Every catalogued name, grouped by length.
std::span<const std::string_view> known_function_names();

// Whether a call of `name` passes the checks: apoc. and gds. names, aggregates and catalogued
// functions.
bool is_accepted_function(std::string_view name);

}  // namespace lumivale::cypher::checks
