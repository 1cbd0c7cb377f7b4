// The ORDER BY path for keys that are nulls, booleans, numbers and strings: the stable order
// compare_for_sort gives, sorted over entries that hold each key's order in a word (a string's
// first eight bytes, a number's place) and the row, so most comparisons read no value at all.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "cypher/cypher_value.h"
#include "cypher/frame/row.h"

namespace lumivale::cypher::operators {

// At most this many keys per row take this path.
inline constexpr std::size_t kMaxScalarSortKeys = 4;

// Row positions 0..n-1 (n = keys.size() / ascending.size()) in the stable order of the rows'
// keys, row r's keys being keys[r * m .. r * m + m), most significant first, each ascending or
// not. None, and nothing sorted, when a key is of another kind (a NaN among them), or there are
// no keys or more than kMaxScalarSortKeys. The strings are read in place: `keys` must stay
// unchanged while this runs.
std::optional<std::vector<std::uint32_t>> scalar_sort_positions(std::span<const CypherValue> keys,
                                                                std::span<const bool> ascending);

// The same with row r's keys read from the rows' slots slots[0..m) (m = ascending.size()), each
// slot standing for its runtime value. None also when a slot lies outside a row or holds a kind
// other than those above.
std::optional<std::vector<std::uint32_t>> scalar_sort_positions(const std::vector<frame::Row>& rows,
                                                                std::span<const std::size_t> slots,
                                                                std::span<const bool> ascending);

}  // namespace lumivale::cypher::operators
