// Boxes, entries and the distance rules of point indexes. The SRID picks the measure:
// great-circle metres for 4326/4979 (plus height for 4979), 3-D Euclidean for 9157, and 2-D
// Euclidean for every other SRID. Comparisons here order NaN after every number so that sorts
// and queues stay well defined on any coordinates.
#pragma once

#include <cmath>
#include <cstdint>

namespace lumivale::core {

inline constexpr std::int64_t kSridCartesian = 7203;
inline constexpr std::int64_t kSridCartesian3d = 9157;
inline constexpr std::int64_t kSridWgs84 = 4326;
inline constexpr std::int64_t kSridWgs843d = 4979;

// Radius of the sphere used for geographic distances, in metres.
inline constexpr double kEarthRadiusMetres = 6378140.0;

// 3 for the 3-D SRIDs (9157, 4979), otherwise 2.
std::uint8_t srid_dims(std::int64_t srid);
bool is_geographic_srid(std::int64_t srid);

// Strict weak order on doubles with every NaN after every number (NaNs equivalent).
inline bool less_nan_last(double a, double b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}
// Equivalence under less_nan_last.
inline bool same_nan_last(double a, double b) {
  return !less_nan_last(a, b) && !less_nan_last(b, a);
}

struct PointEntry {
  std::uint64_t node_id = 0;
  double x = 0, y = 0, z = 0;

  bool operator==(const PointEntry&) const = default;
};

// Axis-aligned box. Unions ignore a NaN operand (fmin/fmax), so one bad point cannot poison the
// boxes above it.
struct PointBox {
  double min_x = 0, min_y = 0, min_z = 0, max_x = 0, max_y = 0, max_z = 0;

  static PointBox of_point(double x, double y, double z) { return {x, y, z, x, y, z}; }
  static PointBox of_entry(const PointEntry& e) { return of_point(e.x, e.y, e.z); }

  // Widens this box to cover `other`.
  void widen(const PointBox& other);
  PointBox united(const PointBox& other) const;
  // Product of the extents (max(max - min, 0)) over the first `dims` axes.
  double area(std::uint8_t dims) const;
  // area(this ∪ other) − area(this).
  double enlargement(const PointBox& other, std::uint8_t dims) const;
  // False only when the boxes are apart on one of the first `dims` axes.
  bool meets(const PointBox& other, std::uint8_t dims) const;
  // True when the point lies inside on the first `dims` axes, bounds inclusive; never for NaN.
  bool contains(double x, double y, double z, std::uint8_t dims) const;
  // A lower bound of the distance from the query point to any point of the box under `srid`;
  // 0 inside. Geographic longitudes are compared the shorter way round the globe.
  double min_distance(double x, double y, double z, std::int64_t srid) const;

  bool operator==(const PointBox&) const = default;
};

// Distance between two points under `srid` (metres for 4326/4979, coordinate units otherwise).
double point_distance(std::int64_t srid, double x1, double y1, double z1, double x2, double y2,
                      double z2);

}  // namespace lumivale::core
