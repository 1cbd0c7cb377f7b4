// Seek keys of a composite index for the values a query compares with. The index stores each
// component in its exact kind (Int 1 and Float 1.0 encode differently), while Cypher's equality
// holds across the number kinds, so one query value can stand for several stored keys.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "core/graph/index_key.h"
#include "cypher/cypher_value.h"

namespace lumivale::cypher::operators {

// Every encoded composite key whose components equal `values` by Cypher's rules: an integral
// number also as the other number kind (and zero as both signed float zeros). Empty when a value
// equals nothing (null, NaN, a kind without index keys).
std::vector<core::IndexKey> composite_seek_keys(std::span<const CypherValue> values);

}  // namespace lumivale::cypher::operators
