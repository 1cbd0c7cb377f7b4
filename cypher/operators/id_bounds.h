// Node ids from the values an id seek or id range scan compares with. The answers follow
// Cypher's comparison rules exactly (1 equals 1.0; a comparison with null, NaN or a non-number
// holds for no id), so a seek returns the rows the filter it replaced would keep.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "cypher/ast/expr.h"
#include "cypher/cypher_value.h"

namespace lumivale::cypher::operators {

// The id equal to `value`: a non-negative integer, or a float with such an integral value.
std::optional<std::uint64_t> id_equal_to(const CypherValue& value);

// The ids [begin, end) that both bounds admit; begin >= end when none does. An absent upper
// bound leaves end at the largest id value.
struct IdInterval {
  std::uint64_t begin = 0;
  std::uint64_t end = UINT64_MAX;
};

// The interval of a range scan's bounds: `lower` means id >= lower and `upper` id < upper, as
// the optimizer writes them; a bound of the form `v + 1` is read as id > v (lower) or id <= v
// (upper), with v evaluated alone, so a float v and the largest integer answer exactly instead
// of being rounded or overflowing.
IdInterval id_interval(const ast::Expr* lower, const ast::Expr* upper,
                       const std::function<CypherValue(const ast::Expr&)>& eval);

}  // namespace lumivale::cypher::operators
