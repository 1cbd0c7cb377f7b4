// Optional arguments whose evaluation errors count as absence: the configuration maps, result
// counts and prefixes of the procedures that reach outside the graph.
#pragma once

#include <cstddef>
#include <optional>

#include "core/graph/graph_error.h"
#include "apoc/chain/frame.h"
#include "cypher/cypher_error.h"

namespace lumivale::apoc {

using cypher::CypherError;
using cypher::CypherValue;

// Argument `index` evaluated against `row`; none when the call does not have it or when its
// evaluation fails (the error is dropped).
inline std::optional<CypherValue> lenient_optional_argument(
    const cypher::procedure::FamilyCall& call, std::size_t index, const cypher::frame::Row& row) {
  try {
    return eval_optional_argument(call, index, row);
  } catch (const CypherError&) {
    return std::nullopt;
  } catch (const core::GraphError&) {
    return std::nullopt;
  }
}

}  // namespace lumivale::apoc
