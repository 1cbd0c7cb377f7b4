// Numbers: absolute value and sign, the rounding family, logarithms and powers, mod, isNaN and
// the pseudo-random rand().
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "cypher/cypher_value.h"
#include "cypher/functions/builtin_table.h"

namespace lumivale::cypher::functions {

// The body of a numeric function; its argument count was checked by the dispatcher.
CypherValue numeric_function(std::string_view name, NumericOp op,
                             std::span<const CypherValue> args);

// Fixes the counter behind rand() (tests replay a known sequence; the process starts it from the
// operating system's random source).
void set_rand_counter_for_testing(std::uint64_t value);

}  // namespace lumivale::cypher::functions
