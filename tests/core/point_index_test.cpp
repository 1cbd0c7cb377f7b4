// Point index: reading points from property values, moving nodes between SRID trees, and the
// box, radius and nearest queries (poles, the ±180° meridian and non-finite points included).
#include "core/graph/spatial/point_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <set>

#include "core/graph/property_value.h"

namespace lumivale::core {
namespace {

using Ids = std::set<std::uint64_t>;

Ids ids_of(const std::vector<std::uint64_t>& v) { return {v.begin(), v.end()}; }
Ids ids_of(const std::vector<std::pair<std::uint64_t, double>>& v) {
  Ids out;
  for (const auto& [node, d] : v) out.insert(node);
  return out;
}

TEST(point_index, PointsFromValues) {
  using M = PropertyValue::Map;
  struct Case {
    std::string what;
    PropertyValue value;
    std::optional<IndexedPoint> expected;
  };
  const std::vector<Case> cases = {
      {"xy ints", M{{"x", 1}, {"y", 2}}, IndexedPoint{7203, 1.0, 2.0, 0}},
      {"xyz", M{{"x", 1.5}, {"y", 2}, {"z", 3}}, IndexedPoint{9157, 1.5, 2.0, 3.0}},
      {"text z", M{{"x", 1}, {"y", 2}, {"z", "high"}}, IndexedPoint{7203, 1.0, 2.0, 0}},
      {"float srid", M{{"x", 1}, {"y", 2}, {"srid", 4326.0}}, IndexedPoint{7203, 1.0, 2.0, 0}},
      {"int srid", M{{"x", 1}, {"y", 2}, {"srid", 4326}}, IndexedPoint{4326, 1.0, 2.0, 0}},
      {"text x", M{{"x", "1"}, {"y", 2}}, std::nullopt},
      {"no y", M{{"x", 1}}, std::nullopt},
      {"upper-case key", M{{"X", 1}, {"y", 2}}, std::nullopt},
      {"point2d", Point2D{3, 4, 4326}, IndexedPoint{4326, 3, 4, 0}},
      {"point3d", Point3D{3, 4, 5, 4979}, IndexedPoint{4979, 3, 4, 5}},
      {"int", PropertyValue(7), std::nullopt},
      {"list", PropertyValue::List{1, 2}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(point_from_value(c.value), c.expected) << c.what;
}

TEST(point_index, SridChangeMovesTheNode) {
  PointIndex index("p", 1, 2);
  index.insert(1, {4326, 10, 10, 0});
  index.insert(2, {4326, 11, 11, 0});
  index.insert(1, {7203, 10, 10, 0});
  EXPECT_EQ(index.trees().at(4326).count(), 1u);
  EXPECT_EQ(index.trees().at(7203).count(), 1u);
  EXPECT_EQ(ids_of(index.within_bbox({0, 0, 0}, {20, 20, 0}, 4326)), (Ids{2}));
  EXPECT_EQ(ids_of(index.within_bbox({0, 0, 0}, {20, 20, 0}, 7203)), (Ids{1}));
  index.remove(2);
  EXPECT_EQ(index.trees().at(4326).count(), 0u);  // the emptied tree stays
  EXPECT_TRUE(index.within_bbox({0, 0, 0}, {20, 20, 0}, 4326).empty());
  index.remove(2);
  EXPECT_TRUE(index.within_bbox({0, 0, 0}, {20, 20, 0}, 9999).empty());
}

TEST(point_index, BoxAndDistanceQueries) {
  PointIndex index("p", 1, 2);
  index.insert(1, {7203, 0, 0, 0});
  index.insert(2, {7203, 3, 4, 0});
  index.insert(3, {7203, 5, 5, 0});
  index.insert(4, {9157, 1, 1, 1});
  // Swapped corners find the same nodes; points on the boundary count.
  EXPECT_EQ(ids_of(index.within_bbox({5, 5, 9}, {0, 0, -9}, 7203)), (Ids{1, 2, 3}));
  EXPECT_EQ(ids_of(index.within_bbox({3, 4, 0}, {5, 5, 0}, 7203)), (Ids{2, 3}));
  auto near = index.within_distance(0, 0, 0, 5, 7203);
  EXPECT_EQ(ids_of(near), (Ids{1, 2}));
  for (const auto& [node, d] : near) EXPECT_DOUBLE_EQ(d, node == 1 ? 0.0 : 5.0);
  auto zero = index.within_distance(3, 4, 0, 0, 7203);
  ASSERT_EQ(zero.size(), 1u);
  EXPECT_EQ(zero[0], (std::pair<std::uint64_t, double>{2, 0.0}));
  EXPECT_TRUE(index.within_distance(0, 0, 0, -1, 7203).empty());
  EXPECT_TRUE(index.within_distance(1, 1, 2, 0.5, 9157).empty());
  EXPECT_EQ(ids_of(index.within_distance(1, 1, 2, 1, 9157)), (Ids{4}));
}

TEST(point_index, GeographicRadiusAtThePoleAndAcrossTheMeridian) {
  PointIndex index("p", 1, 2);
  // Around the pole, at every quarter of longitude.
  index.insert(1, {4326, -120, 89.9, 0});
  index.insert(2, {4326, 60, 89.9, 0});
  index.insert(3, {4326, 170, 89.95, 0});
  index.insert(4, {4326, 0, 80, 0});
  EXPECT_EQ(ids_of(index.within_distance(90, 90, 0, 20000, 4326)), (Ids{1, 2, 3}));
  // Just across the meridian: 0.2° of longitude at the equator is about 22 km.
  index.insert(10, {4326, -179.9, 0, 0});
  index.insert(11, {4326, 179.95, 0, 0});
  index.insert(12, {4326, -170, 0, 0});
  auto found = index.within_distance(179.9, 0, 0, 30000, 4326);
  EXPECT_EQ(ids_of(found), (Ids{10, 11}));
  for (const auto& [node, d] : found) EXPECT_LT(d, 30000);
  found = index.within_distance(-179.9, 0, 0, 30000, 4326);
  EXPECT_EQ(ids_of(found), (Ids{10, 11}));
  // The nearest search ranks the point across the meridian first.
  auto nearest = index.nearest(179.85, 0, 0, 2, 4326);
  ASSERT_EQ(nearest.size(), 2u);
  EXPECT_EQ(nearest[0].first, 11u);
  EXPECT_EQ(nearest[1].first, 10u);
  // 4979 adds height.
  index.insert(20, {4979, 179.9, 0, 100});
  EXPECT_EQ(ids_of(index.within_distance(-179.9, 0, 100, 30000, 4979)), (Ids{20}));
  EXPECT_TRUE(index.within_distance(179.9, 0, 0, 50, 4979).empty());
}

TEST(point_index, NearestTiesAndRebuild) {
  PointIndex index("p", 1, 2);
  index.insert(9, {7203, 1, 0, 0});
  index.insert(3, {7203, -1, 0, 0});
  index.insert(5, {7203, 0, 1, 0});
  index.insert(7, {7203, 9, 9, 0});
  auto all = index.nearest(0, 0, 0, std::numeric_limits<std::uint64_t>::max(), 7203);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].first, 3u);
  EXPECT_EQ(all[1].first, 5u);
  EXPECT_EQ(all[2].first, 9u);
  EXPECT_EQ(all[3].first, 7u);
  EXPECT_TRUE(index.nearest(0, 0, 0, 0, 7203).empty());
  EXPECT_TRUE(index.nearest(0, 0, 0, 3, 4326).empty());
  index.rebuild();
  EXPECT_EQ(index.nearest(0, 0, 0, 10, 7203), all);
  EXPECT_EQ(index.trees().at(7203).count(), 4u);
}

TEST(point_index, RandomWritesMatchAFreshBuild) {
  std::mt19937_64 rng(21);
  std::uniform_real_distribution<double> lon(-180, 180), lat(-90, 90);
  PointIndex index("p", 1, 2);
  for (int step = 0; step < 5000; ++step) {
    std::uint64_t node = rng() % 400;
    if (rng() % 4 == 0) {
      index.remove(node);
    } else {
      std::int64_t srid = rng() % 2 ? 4326 : 7203;
      index.insert(node, {srid, lon(rng), lat(rng), 0});
    }
  }
  PointIndex fresh("q", 1, 2);
  for (const auto& [node, p] : index.points()) fresh.insert(node, p);
  fresh.rebuild();
  for (int q = 0; q < 50; ++q) {
    double x = lon(rng), y = lat(rng);
    for (std::int64_t srid : {4326, 7203}) {
      EXPECT_EQ(ids_of(index.within_bbox({x, y, 0}, {x + 50, y + 30, 0}, srid)),
                ids_of(fresh.within_bbox({x, y, 0}, {x + 50, y + 30, 0}, srid)));
      double r = srid == 4326 ? 2e6 : 40;
      EXPECT_EQ(ids_of(index.within_distance(x, y, 0, r, srid)),
                ids_of(fresh.within_distance(x, y, 0, r, srid)));
      EXPECT_EQ(index.nearest(x, y, 0, 10, srid), fresh.nearest(x, y, 0, 10, srid));
    }
  }
}

TEST(point_index, NonFinitePointsNeverCrash) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  PointIndex index("p", 1, 2);
  std::uint64_t node = 0;
  for (double v : {nan, inf, -inf, 1.0}) {
    for (std::int64_t srid : {4326, 7203, 4979}) {
      index.insert(node++, {srid, v, 1, v});
      index.insert(node++, {srid, 1, v, 0});
    }
  }
  for (std::int64_t srid : {4326, 7203, 4979}) {
    index.within_distance(0, 0, 0, 1e7, srid);
    index.within_distance(nan, 0, 0, 1, srid);
    index.within_distance(0, 0, 0, nan, srid);
    index.within_bbox({-inf, -inf, -inf}, {inf, inf, inf}, srid);
    EXPECT_EQ(index.nearest(0, 0, 0, 100, srid).size(), 8u);
  }
  index.rebuild();
  for (std::uint64_t n = 0; n < node; ++n) index.remove(n);
  for (const auto& [srid, tree] : index.trees()) EXPECT_EQ(tree.count(), 0u);
}

}  // namespace
}  // namespace lumivale::core
