// The process-wide store of named values: one map from key text to value, in memory only and
// empty at start. The procedures write it; the functions and procedures read it. Values go in and
// come out as copies, under a reader-writer lock held only for the one lookup, copy or change.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/cypher_value.h"

namespace lumivale::cypher::functions {

// A copy of the value under exactly `key`, or none.
std::optional<CypherValue> static_store_get(std::string_view key);

// Stores a copy of `value` under `key` (a null value removes the key); returns the value the key
// held before, or none.
std::optional<CypherValue> static_store_set(std::string_view key, const CypherValue& value);

// Copies of every entry whose key begins with `prefix`, in key order.
std::vector<std::pair<std::string, CypherValue>> static_store_with_prefix(std::string_view prefix);

}  // namespace lumivale::cypher::functions
