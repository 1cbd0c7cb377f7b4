// The entry of the pure apoc.* scalar functions: those that read only their arguments.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "cypher/cypher_value.h"

namespace lumivale::apoc::functions {

using cypher::CypherValue;

// The text apoc.version answers.
inline constexpr std::string_view kVersion = "lumivale-0.8.2";

// The function `name` (lower case, matched exactly) over the evaluated arguments; none when the
// name is not one of the table's. Whether a name is handled depends on the name alone. Throws the
// function's CypherError; a known name whose body is not written yet throws the Semantic
// "function not available yet: <name>".
std::optional<CypherValue> call_function(std::string_view name, std::span<const CypherValue> args);

}  // namespace lumivale::apoc::functions
