// Spatial bodies. Geographic distances use the haversine formula on a sphere of radius 6378140 m.
#include "cypher/functions/spatial.h"

#include <cmath>
#include <string>

#include "cypher/cypher_error.h"
#include "cypher/functions/call_builtin.h"
#include "cypher/unicode_text.h"

namespace lumivale::cypher::functions {
namespace {

[[noreturn]] void type_error(std::string message) { throw CypherError::type(std::move(message)); }

std::optional<double> numeric_entry(const CypherValue::Map& map, std::string_view key) {
  auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  if (it->second.is(ValueKind::Integer)) return static_cast<double>(it->second.as_int());
  if (it->second.is(ValueKind::Float)) return it->second.as_float();
  return std::nullopt;
}

CypherValue make_point(double x, double y, std::optional<double> z, bool geographic) {
  CypherValue::Map out;
  out.emplace("x", CypherValue::floating(x));
  out.emplace("y", CypherValue::floating(y));
  if (z) out.emplace("z", CypherValue::floating(*z));
  std::int64_t srid;
  const char* crs;
  if (geographic) {
    srid = z ? 4979 : 4326;
    crs = z ? "wgs-84-3d" : "wgs-84";
  } else {
    srid = z ? 9157 : 7203;
    crs = z ? "cartesian-3d" : "cartesian";
  }
  out.emplace("srid", CypherValue::integer(srid));
  out.emplace("crs", CypherValue::string(crs));
  return CypherValue::map(std::move(out));
}

CypherValue build_point(const CypherValue& arg) {
  if (arg.is_null()) return arg;
  if (!arg.is(ValueKind::Map)) {
    type_error("point() requires a MAP argument, got " + std::string(arg.type_name()));
  }
  const CypherValue::Map& map = arg.as_map();
  const auto longitude = numeric_entry(map, "longitude");
  const auto latitude = numeric_entry(map, "latitude");
  if (longitude && latitude) {
    return make_point(*longitude, *latitude, numeric_entry(map, "height"), true);
  }
  const auto x = numeric_entry(map, "x");
  const auto y = numeric_entry(map, "y");
  if (!x || !y) type_error("point() requires a map with x/y or longitude/latitude");
  bool geographic = false;
  if (auto it = map.find("crs"); it != map.end() && it->second.is(ValueKind::String)) {
    geographic = equals_ascii_ci(it->second.as_string(), "wgs-84") ||
                 equals_ascii_ci(it->second.as_string(), "wgs-84-3d");
  }
  return make_point(*x, *y, numeric_entry(map, "z"), geographic);
}

CypherValue distance(const CypherValue& va, const CypherValue& vb) {
  if (va.is_null() || vb.is_null()) return CypherValue::null();
  const auto a = point_from_value(va);
  const auto b = point_from_value(vb);
  if (!a || !b) type_error("point.distance() requires point arguments");
  if (a->srid != b->srid) {
    type_error("point.distance() requires both points to use the same CRS (got SRIDs " +
               std::to_string(a->srid) + " and " + std::to_string(b->srid) + ")");
  }
  if (a->srid == 4326 || a->srid == 4979) {
    constexpr double r = 0.017453292519943295;
    const double s1 = std::sin((b->y - a->y) * r * 0.5);
    const double s2 = std::sin((b->x - a->x) * r * 0.5);
    const double h = s1 * s1 + std::cos(a->y * r) * std::cos(b->y * r) * s2 * s2;
    const double d = std::asin(std::sqrt(h)) * 12756280.0;
    if (a->srid == 4326) return CypherValue::floating(d);
    const double dz = b->z - a->z;
    return CypherValue::floating(std::sqrt(d * d + dz * dz));
  }
  const double dx = b->x - a->x, dy = b->y - a->y, dz = b->z - a->z;
  return CypherValue::floating(std::sqrt(dx * dx + dy * dy + dz * dz));
}

CypherValue within_bbox(std::span<const CypherValue> args) {
  for (const CypherValue& a : args) {
    if (a.is_null()) return CypherValue::null();
  }
  constexpr const char* kInvalid = "point.withinBBox() requires point arguments";
  const auto p = point_from_value(args[0]);
  const auto low = point_from_value(args[1]);
  if (!p || !low) type_error(kInvalid);
  const auto high = point_from_value(args[2]);
  if (!high) type_error(kInvalid);
  if (p->srid != low->srid || p->srid != high->srid) {
    type_error("point.withinBBox() requires all points to share a CRS");
  }
  const bool plane = low->x <= p->x && p->x <= high->x && low->y <= p->y && p->y <= high->y;
  bool depth;
  if (p->three_d) {
    depth = low->three_d && high->three_d && low->z <= p->z && p->z <= high->z;
  } else {
    depth = !low->three_d && !high->three_d;
  }
  return CypherValue::boolean(plane && depth);
}

}  // namespace

std::optional<SpatialPoint> point_from_value(const CypherValue& value) {
  if (!value.is(ValueKind::Map)) return std::nullopt;
  const CypherValue::Map& map = value.as_map();
  SpatialPoint p;
  const auto x = numeric_entry(map, "x");
  if (!x) return std::nullopt;
  const auto y = numeric_entry(map, "y");
  if (!y) return std::nullopt;
  p.x = *x;
  p.y = *y;
  if (const auto z = numeric_entry(map, "z")) {
    p.three_d = true;
    p.z = *z;
  }
  auto srid = map.find("srid");
  if (srid != map.end() && srid->second.is(ValueKind::Integer)) {
    p.srid = srid->second.as_int();
  } else {
    p.srid = p.three_d ? 9157 : 7203;
  }
  return p;
}

CypherValue spatial_function(std::string_view name, SpatialOp op,
                             std::span<const CypherValue> args) {
  switch (op) {
    case SpatialOp::Point:
      check_arity(name, 1, args.size());
      return build_point(args[0]);
    case SpatialOp::Distance:
      check_arity(name, 2, args.size());
      return distance(args[0], args[1]);
    case SpatialOp::WithinBBox:
      check_arity(name, 3, args.size());
      return within_bbox(args);
  }
  throw CypherError::semantic("unknown function: " + std::string(name));
}

}  // namespace lumivale::cypher::functions
