// The ORDER BY fast path for keys that are all numbers: the same stable order compare_for_sort
// gives, sorted over compact keys instead of runtime values.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "cypher/cypher_value.h"
#include "cypher/frame/row.h"

namespace lumivale::cypher::operators {

// Row positions 0..n-1 (n = keys.size() / ascending.size()) in the stable order of the rows' keys;
// row r's keys are keys[r * m .. r * m + m), compared most significant first, each ascending or
// not. None, and nothing sorted, when a key is not an INTEGER or a non-NaN FLOAT.
std::optional<std::vector<std::uint32_t>> numeric_sort_positions(std::span<const CypherValue> keys,
                                                                 std::span<const bool> ascending);

// The same over integer keys, which are always numbers.
std::vector<std::uint32_t> integer_sort_positions(std::span<const std::int64_t> keys,
                                                  std::span<const bool> ascending);

// The same with row r's keys read from the rows' slots slots[0..m) (m = ascending.size()), each
// slot's value standing for its runtime value. None when a slot holds anything but an INTEGER or
// a non-NaN FLOAT or lies outside a row.
std::optional<std::vector<std::uint32_t>> numeric_sort_positions(
    const std::vector<frame::Row>& rows, std::span<const std::size_t> slots,
    std::span<const bool> ascending);

}  // namespace lumivale::cypher::operators
