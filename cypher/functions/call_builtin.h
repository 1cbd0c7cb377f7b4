// The built-in scalar functions: one call by lower-case name over evaluated arguments, the
// argument-count rule most of them share, and the preparation of arguments that the evaluator
// runs before a call.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "cypher/cypher_value.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::functions {

// The function's value for the arguments. Throws CypherError: Semantic "unknown function: {name}"
// for a name it does not know, Semantic "function not available yet: {name}" for a function whose
// body is not part of the engine yet (after its argument count was checked), Type errors for
// wrong counts and kinds. Never reads the graph.
CypherValue call_builtin(std::string_view name, std::span<const CypherValue> args);

// Throws Type "{name}() expected {n} arguments, got {m}" unless got == expected.
void check_arity(std::string_view name, std::size_t expected, std::size_t got);

// Replaces every node or relationship reference argument by the full value read through the
// graph (a node that cannot be read becomes null; a relationship keeps its ids and type name).
void materialize_call_arguments(std::vector<CypherValue>& args, const core::GraphAccess& graph);

}  // namespace lumivale::cypher::functions
