#include "core/graph/spatial/point_index.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_set>

#include "core/graph/property_value.h"

namespace lumivale::core {
namespace {

// Degrees of arc per metre on the sphere of the geographic distances.
constexpr double kDegreesPerMetre = 8.983148615910331e-6;

std::optional<double> number_of(const PropertyValue& v) {
  if (v.kind() == PropertyKind::Int) return static_cast<double>(v.as_int());
  if (v.kind() == PropertyKind::Float) return v.as_float();
  return std::nullopt;
}

}  // namespace

std::optional<IndexedPoint> point_from_value(const PropertyValue& value) {
  switch (value.kind()) {
    case PropertyKind::Point2D: {
      const auto& p = value.as_point2d();
      return IndexedPoint{p.srid, p.x, p.y, 0};
    }
    case PropertyKind::Point3D: {
      const auto& p = value.as_point3d();
      return IndexedPoint{p.srid, p.x, p.y, p.z};
    }
    case PropertyKind::Map: {
      const auto& map = value.as_map();
      auto field = [&](std::string_view key) -> const PropertyValue* {
        auto it = map.find(key);
        return it == map.end() ? nullptr : &it->second;
      };
      const PropertyValue* xv = field("x");
      const PropertyValue* yv = field("y");
      std::optional<double> x = xv ? number_of(*xv) : std::nullopt;
      std::optional<double> y = yv ? number_of(*yv) : std::nullopt;
      if (!x || !y) return std::nullopt;
      const PropertyValue* zv = field("z");
      std::optional<double> z = zv ? number_of(*zv) : std::nullopt;
      IndexedPoint point{z ? kSridCartesian3d : kSridCartesian, *x, *y, z.value_or(0.0)};
      if (const PropertyValue* sv = field("srid"); sv && sv->kind() == PropertyKind::Int) {
        point.srid = sv->as_int();
      }
      return point;
    }
    default:
      return std::nullopt;
  }
}

PointIndex::PointIndex(std::string name, std::uint32_t label, std::uint32_t property)
    : name_(std::move(name)), label_(label), property_(property) {}

void PointIndex::remove_from_tree(std::uint64_t node, const IndexedPoint& point) {
  auto tree = trees_.find(point.srid);
  if (tree == trees_.end()) return;
  PointTree& t = tree->second;
  if (t.remove_at(t.root(), node, PointBox::of_point(point.x, point.y, point.z))) {
    t.set_count(t.count() - 1);
  }
}

void PointIndex::insert(std::uint64_t node, const IndexedPoint& point) {
  auto [it, added] = points_.try_emplace(node, point);
  if (!added) {
    IndexedPoint previous = it->second;
    it->second = point;
    remove_from_tree(node, previous);
  }
  auto tree = trees_.find(point.srid);
  if (tree == trees_.end()) tree = trees_.emplace(point.srid, PointTree(point.srid)).first;
  tree->second.insert({node, point.x, point.y, point.z});
  tree->second.set_count(tree->second.count() + 1);
}

void PointIndex::remove(std::uint64_t node) {
  auto it = points_.find(node);
  if (it == points_.end()) return;
  IndexedPoint previous = it->second;
  points_.erase(it);
  remove_from_tree(node, previous);
}

void PointIndex::rebuild() {
  std::unordered_map<std::int64_t, std::vector<PointEntry>> groups;
  std::vector<std::int64_t> order;
  for (const auto& [node, p] : points_) {
    auto [group, fresh] = groups.try_emplace(p.srid);
    if (fresh) order.push_back(p.srid);
    group->second.push_back({node, p.x, p.y, p.z});
  }
  trees_.clear();
  for (std::int64_t srid : order) {
    trees_.emplace(srid, PointTree::bulk_load(srid, std::move(groups[srid])));
  }
}

std::vector<std::uint64_t> PointIndex::within_bbox(const std::array<double, 3>& lower,
                                                   const std::array<double, 3>& upper,
                                                   std::int64_t srid) const {
  std::vector<std::uint64_t> out;
  auto tree = trees_.find(srid);
  if (tree == trees_.end()) return out;
  PointBox box{lower[0], lower[1], lower[2], upper[0], upper[1], upper[2]};
  if (box.min_x > box.max_x) std::swap(box.min_x, box.max_x);
  if (box.min_y > box.max_y) std::swap(box.min_y, box.max_y);
  if (box.min_z > box.max_z) std::swap(box.min_z, box.max_z);
  std::vector<PointEntry> found;
  tree->second.collect_in_box(tree->second.root(), box, found);
  out.reserve(found.size());
  for (const auto& e : found) out.push_back(e.node_id);
  return out;
}

std::vector<std::pair<std::uint64_t, double>> PointIndex::within_distance(double x, double y,
                                                                          double z, double distance,
                                                                          std::int64_t srid) const {
  std::vector<std::pair<std::uint64_t, double>> out;
  auto tree = trees_.find(srid);
  if (tree == trees_.end() || distance < 0) return out;
  const PointTree& t = tree->second;
  std::vector<PointBox> boxes;
  if (is_geographic_srid(srid)) {
    double dlat = distance * kDegreesPerMetre;
    double c = std::fabs(std::cos(std::numbers::pi * y / 180.0));
    double dlon = c < 1e-9 ? 180.0 : std::min(dlat / c, 180.0);
    double dz = srid == kSridWgs843d ? distance : 0.0;
    PointBox box{x - dlon, std::max(y - dlat, -90.0), z - dz,
                 x + dlon, std::min(y + dlat, 90.0),  z + dz};
    boxes.push_back(box);
    // The longitudes beyond ±180° continue on the other side of the meridian.
    if (box.min_x < -180.0) {
      PointBox wrapped = box;
      wrapped.min_x = box.min_x + 360.0;
      wrapped.max_x = 180.0;
      boxes.push_back(wrapped);
    }
    if (box.max_x > 180.0) {
      PointBox wrapped = box;
      wrapped.min_x = -180.0;
      wrapped.max_x = box.max_x - 360.0;
      boxes.push_back(wrapped);
    }
  } else {
    double dz = srid == kSridCartesian3d ? distance : 0.0;
    boxes.push_back({x - distance, y - distance, z - dz, x + distance, y + distance, z + dz});
  }
  std::vector<PointEntry> found;
  for (const auto& box : boxes) t.collect_in_box(t.root(), box, found);
  std::unordered_set<std::uint64_t> seen;
  for (const auto& e : found) {
    if (boxes.size() > 1 && !seen.insert(e.node_id).second) continue;
    double d = point_distance(srid, x, y, z, e.x, e.y, e.z);
    if (d <= distance) out.emplace_back(e.node_id, d);
  }
  return out;
}

std::vector<std::pair<std::uint64_t, double>> PointIndex::nearest(double x, double y, double z,
                                                                  std::uint64_t k,
                                                                  std::int64_t srid) const {
  auto tree = trees_.find(srid);
  if (tree == trees_.end()) return {};
  return tree->second.nearest(x, y, z, k);
}

}  // namespace lumivale::core
