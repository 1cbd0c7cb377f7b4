#include "core/graph/spatial/point_geometry.h"

#include <algorithm>

namespace lumivale::core {
namespace {

constexpr double kRadiansPerDegree = 0.017453292519943295;

// Clamp that passes NaN through instead of relying on ordered bounds.
double clamp_into(double v, double lo, double hi) {
  if (v < lo) return lo;
  if (v > hi) return hi;
  return v;
}

// Longitude difference in degrees, taken the shorter way round (0 to 180).
double wrapped_longitude_gap(double a, double b) {
  double d = std::fmod(std::fabs(a - b), 360.0);
  return d > 180.0 ? 360.0 - d : d;
}

}  // namespace

std::uint8_t srid_dims(std::int64_t srid) {
  return (srid == kSridCartesian3d || srid == kSridWgs843d) ? 3 : 2;
}

bool is_geographic_srid(std::int64_t srid) { return srid == kSridWgs84 || srid == kSridWgs843d; }

void PointBox::widen(const PointBox& o) {
  min_x = std::fmin(min_x, o.min_x);
  min_y = std::fmin(min_y, o.min_y);
  min_z = std::fmin(min_z, o.min_z);
  max_x = std::fmax(max_x, o.max_x);
  max_y = std::fmax(max_y, o.max_y);
  max_z = std::fmax(max_z, o.max_z);
}

PointBox PointBox::united(const PointBox& other) const {
  PointBox b = *this;
  b.widen(other);
  return b;
}

double PointBox::area(std::uint8_t dims) const {
  double a = std::max(max_x - min_x, 0.0) * std::max(max_y - min_y, 0.0);
  if (dims >= 3) a *= std::max(max_z - min_z, 0.0);
  return a;
}

double PointBox::enlargement(const PointBox& other, std::uint8_t dims) const {
  return united(other).area(dims) - area(dims);
}

bool PointBox::meets(const PointBox& q, std::uint8_t dims) const {
  if (min_x > q.max_x || q.min_x > max_x) return false;
  if (min_y > q.max_y || q.min_y > max_y) return false;
  if (dims >= 3 && (min_z > q.max_z || q.min_z > max_z)) return false;
  return true;
}

bool PointBox::contains(double x, double y, double z, std::uint8_t dims) const {
  if (!(min_x <= x && x <= max_x)) return false;
  if (!(min_y <= y && y <= max_y)) return false;
  if (dims >= 3 && !(min_z <= z && z <= max_z)) return false;
  return true;
}

double PointBox::min_distance(double x, double y, double z, std::int64_t srid) const {
  if (!is_geographic_srid(srid)) {
    double dx = x - clamp_into(x, min_x, max_x);
    double dy = y - clamp_into(y, min_y, max_y);
    double sum = dx * dx + dy * dy;
    if (srid == kSridCartesian3d) {
      double dz = z - clamp_into(z, min_z, max_z);
      sum += dz * dz;
    }
    return std::sqrt(sum);
  }
  double cos_dlon = 1.0;
  if (!(min_x <= x && x <= max_x)) {
    double gap = wrapped_longitude_gap(x, min_x);
    double other = wrapped_longitude_gap(x, max_x);
    if (other < gap) gap = other;
    cos_dlon = std::cos(gap * kRadiansPerDegree);
  }
  // cos of the distance to a point of latitude φ at the nearest edge longitude is
  // a·cos φ + b·sin φ; it peaks at φ*. When φ* falls outside the box's latitudes the best is at
  // one of the two edges, and for Δλ beyond 90° φ* leaves [−90°, 90°], where clamping would pick
  // the wrong edge: take the better edge instead.
  double phi_q = y * kRadiansPerDegree;
  double a = std::cos(phi_q) * cos_dlon;
  double b = std::sin(phi_q);
  auto cos_distance = [&](double phi) { return a * std::cos(phi) + b * std::sin(phi); };
  double phi_star = std::atan2(b, a);
  double lo = min_y * kRadiansPerDegree;
  double hi = max_y * kRadiansPerDegree;
  double c = (lo <= phi_star && phi_star <= hi) ? cos_distance(phi_star)
                                                : std::fmax(cos_distance(lo), cos_distance(hi));
  c = clamp_into(c, -1.0, 1.0);
  double d = std::acos(c) * kEarthRadiusMetres;
  if (srid == kSridWgs843d) {
    double dz = z - clamp_into(z, min_z, max_z);
    return std::sqrt(dz * dz + d * d);
  }
  return d;
}

double point_distance(std::int64_t srid, double x1, double y1, double z1, double x2, double y2,
                      double z2) {
  if (is_geographic_srid(srid)) {
    double phi1 = y1 * kRadiansPerDegree;
    double phi2 = y2 * kRadiansPerDegree;
    double dphi = (y1 - y2) * kRadiansPerDegree;
    double dlambda = (x1 - x2) * kRadiansPerDegree;
    double s1 = std::sin(dphi / 2);
    double s2 = std::sin(dlambda / 2);
    double a = s1 * s1 + std::cos(phi1) * std::cos(phi2) * s2 * s2;
    // Rounding can push a a hair above 1 for antipodal points; asin must stay defined.
    double d = 2 * kEarthRadiusMetres * std::asin(std::min(std::sqrt(a), 1.0));
    if (srid == kSridWgs843d) {
      double dz = z1 - z2;
      return std::sqrt(dz * dz + d * d);
    }
    return d;
  }
  double dx = x1 - x2;
  double dy = y1 - y2;
  if (srid == kSridCartesian3d) {
    double dz = z1 - z2;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
  }
  return std::sqrt(dx * dx + dy * dy);
}

}  // namespace lumivale::core
