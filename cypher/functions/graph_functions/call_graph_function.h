// The apoc.* functions that read the graph of the running query: entity accessors and
// conversions, JSON properties, degrees and relationship existence, fingerprints and schema
// existence.
// Kept in the engine (not apoc/): they read entity references the evaluator still holds.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "cypher/cypher_value.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::functions {

// The function `name` (lower case, matched exactly) over the evaluated arguments, reading through
// `graph`; none when the name is not one of these functions. The argument count is never checked:
// a missing or wrong argument gives Null (false or 0 where a function says so). The only error is
// the Semantic "invalid JSON: ..." of the two JSON-property functions.
std::optional<CypherValue> call_graph_function(std::string_view name,
                                               std::span<const CypherValue> args,
                                               const core::GraphAccess& graph);

}  // namespace lumivale::cypher::functions
