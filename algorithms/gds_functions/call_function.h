// The entry of the gds.* scalar functions: vector similarities, link-prediction scores between two
// nodes read through the caller's graph, and small utilities.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "cypher/cypher_value.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::algorithms::gds_functions {

using cypher::CypherValue;

// The function `name` (lower case) over evaluated arguments; none when the name is not one of
// the eighteen. An unknown name under "gds.linkprediction." whose two node arguments are valid
// throws the Semantic unknown-function error; graph reads that fail count as nothing.
std::optional<CypherValue> call_function(std::string_view name, std::span<const CypherValue> args,
                                         const core::GraphAccess& graph);

}  // namespace lumivale::algorithms::gds_functions
