// List, collection and path functions: sizes, heads and tails, range, keys and the coll.* family.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "cypher/cypher_value.h"
#include "cypher/functions/builtin_table.h"

namespace lumivale::cypher::functions {

// The body of a list function; the count was checked by the dispatcher.
CypherValue list_function(std::string_view name, ListOp op, std::span<const CypherValue> args);

// Whether a list of `count` values may be built: within the memory limit, or within the machine's
// physical memory when no limit is set (0); an unknown physical size (0) bounds nothing.
bool list_fits_memory(unsigned __int128 count, std::uint64_t limit, std::uint64_t physical);

// How many values range(start, end, step) holds (step is not 0), counted in 128 bits.
unsigned __int128 range_length(std::int64_t start, std::int64_t end, std::int64_t step);

}  // namespace lumivale::cypher::functions
