// Points as maps with coordinates and a reference system, their distances and box tests.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "cypher/cypher_value.h"
#include "cypher/functions/builtin_table.h"

namespace lumivale::cypher::functions {

struct SpatialPoint {
  bool three_d = false;
  double z = 0;
  double x = 0;
  double y = 0;
  std::int64_t srid = 0;
};

// The point a value carries: a MAP with numeric "x" and "y" (and optionally "z" and an INTEGER
// "srid"); none when it carries none.
std::optional<SpatialPoint> point_from_value(const CypherValue& value);

// The body of point, point.distance or point.withinBBox; counts are checked here.
CypherValue spatial_function(std::string_view name, SpatialOp op,
                             std::span<const CypherValue> args);

}  // namespace lumivale::cypher::functions
