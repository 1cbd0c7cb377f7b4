// A point index: the points of one property of the nodes of one label, kept in a map by node
// and in one R-tree per SRID, answering box, radius and nearest queries. Geographic radius
// queries also search across the ±180° meridian.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/graph/spatial/point_tree.h"

namespace lumivale::core {

class PropertyValue;

struct IndexedPoint {
  std::int64_t srid = kSridCartesian;
  double x = 0, y = 0, z = 0;  // x, y are longitude, latitude in degrees for 4326/4979

  bool operator==(const IndexedPoint&) const = default;
};

// The point a property value stands for: Point2D/Point3D as stored, or a map with numeric "x"
// and "y" (optional numeric "z", optional integer "srid"); none for anything else.
std::optional<IndexedPoint> point_from_value(const PropertyValue& value);

class PointIndex {
 public:
  PointIndex(std::string name, std::uint32_t label, std::uint32_t property);

  // Enters or moves the node's point (between trees when its SRID changes).
  void insert(std::uint64_t node, const IndexedPoint& point);
  // Takes the node out; unknown nodes are left alone.
  void remove(std::uint64_t node);
  // Replaces every tree by one bulk-loaded from `points`.
  void rebuild();

  // Nodes whose point lies in the box spanned by the two corners (any order), bounds inclusive.
  std::vector<std::uint64_t> within_bbox(const std::array<double, 3>& lower,
                                         const std::array<double, 3>& upper,
                                         std::int64_t srid) const;
  // (node, distance) for every point within `distance` of the centre, in search order; empty
  // for a negative distance.
  std::vector<std::pair<std::uint64_t, double>> within_distance(double x, double y, double z,
                                                                double distance,
                                                                std::int64_t srid) const;
  // Up to k (node, distance) pairs, nearest first, ties by node id.
  std::vector<std::pair<std::uint64_t, double>> nearest(double x, double y, double z,
                                                        std::uint64_t k, std::int64_t srid) const;

  const std::string& name() const { return name_; }
  std::uint32_t label() const { return label_; }
  std::uint32_t property() const { return property_; }
  const std::unordered_map<std::int64_t, PointTree>& trees() const { return trees_; }
  const std::unordered_map<std::uint64_t, IndexedPoint>& points() const { return points_; }

 private:
  void remove_from_tree(std::uint64_t node, const IndexedPoint& point);

  std::string name_;
  std::unordered_map<std::int64_t, PointTree> trees_;
  std::unordered_map<std::uint64_t, IndexedPoint> points_;
  std::uint32_t label_;
  std::uint32_t property_;
};

}  // namespace lumivale::core
