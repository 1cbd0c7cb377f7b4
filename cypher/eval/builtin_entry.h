// The evaluator's one door to the built-in scalar functions. The function library sits on the
// floor above evaluation (its functions read query state and materialise values), so evaluation
// declares the entry here and cypher/functions/ defines it; the apoc.* and gds.* libraries, above
// the whole engine, install theirs.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "cypher/cypher_value.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::eval {

// Replaces node and relationship references among `args` by their values read through `graph`,
// then returns the built-in function `name` (lower case) over them. Throws what the function
// throws (CypherError).
CypherValue call_builtin_function(std::string_view name, std::vector<CypherValue>& args,
                                  const core::GraphAccess& graph);

// The pure apoc.* function `name` (lower case) over evaluated arguments; none when the name is not
// one of them (the answer depends on the name alone) or while no entry is installed. Throws the
// function's CypherError.
std::optional<CypherValue> call_apoc_function(std::string_view name,
                                              std::span<const CypherValue> args);

// The gds.* function `name` (lower case) over evaluated arguments, reading `graph`; none when the
// name is not one of them or while no entry is installed. Throws only the unknown-function error
// of an unknown gds.linkprediction.* name whose node arguments are valid.
std::optional<CypherValue> call_gds_function(std::string_view name,
                                             std::span<const CypherValue> args,
                                             const core::GraphAccess& graph);

// The apoc.* and gds.* function libraries live above the engine: each installs its entry at
// start-up (libraries/register_libraries), and the two calls above go through it.
using ApocFunctionEntry = std::optional<CypherValue> (*)(std::string_view name,
                                                         std::span<const CypherValue> args);
using GdsFunctionEntry = std::optional<CypherValue> (*)(std::string_view name,
                                                        std::span<const CypherValue> args,
                                                        const core::GraphAccess& graph);
void install_apoc_functions(ApocFunctionEntry entry);
void install_gds_functions(GdsFunctionEntry entry);

// The apoc.* function `name` (lower case) that reads the graph, over arguments as evaluated
// (references stay references); none when no such function exists. Throws only the Semantic
// "invalid JSON: ..." of the JSON-property functions.
std::optional<CypherValue> call_graph_aware_function(std::string_view name,
                                                     const std::vector<CypherValue>& args,
                                                     const core::GraphAccess& graph);

}  // namespace lumivale::cypher::eval
