// The aggregate function names the engine knows; projections group by everything else.
#pragma once

#include <string_view>

namespace lumivale::cypher::checks {

// True for exactly the aggregate function names (lower case, compared byte for byte).
bool is_aggregate_function(std::string_view name);

}  // namespace lumivale::cypher::checks
