// The point R-tree: insertion and splits, bulk loading, removal, box and nearest searches, the
// distance rules per SRID, and survival of non-finite coordinates.
#include "core/graph/spatial/point_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>

namespace lumivale::core {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::uint64_t kAll = std::numeric_limits<std::uint64_t>::max();

PointBox everything() { return {-kInf, -kInf, -kInf, kInf, kInf, kInf}; }

std::vector<PointEntry> grid(std::size_t n) {
  std::vector<PointEntry> out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back({i + 1, static_cast<double>(i % 37), static_cast<double>((i * 7) % 23), 0});
  }
  return out;
}

std::set<std::uint64_t> ids_in(const PointTree& tree, const PointBox& q) {
  std::vector<PointEntry> out;
  tree.collect_in_box(tree.root(), q, out);
  std::set<std::uint64_t> ids;
  for (const auto& e : out) ids.insert(e.node_id);
  return ids;
}

// Every node box covers what lies below it (finite coordinates only).
void expect_boxes_cover(const PointTree& tree, std::uint64_t index) {
  const auto& node = tree.nodes()[index];
  for (const auto& e : node.entries) {
    EXPECT_TRUE(node.box.contains(e.x, e.y, e.z, 3)) << "entry " << e.node_id;
  }
  for (auto child : node.children) {
    const auto& b = tree.nodes()[child].box;
    if (tree.nodes()[child].entries.empty() && tree.nodes()[child].children.empty()) continue;
    EXPECT_TRUE(node.box.contains(b.min_x, b.min_y, b.min_z, 3));
    EXPECT_TRUE(node.box.contains(b.max_x, b.max_y, b.max_z, 3));
    expect_boxes_cover(tree, child);
  }
}

TEST(point_index_rtree, Distances) {
  struct Case {
    std::int64_t srid;
    double a[3], b[3];
    double expected;
  };
  const std::vector<Case> cases = {
      {4326, {0, 0, 0}, {0, 1, 0}, 12756280 * M_PI / 360},
      {4326, {179.9, 0, 0}, {-179.9, 0, 0}, 12756280 * M_PI / 360 * 0.2},
      {4979, {0, 0, 0}, {0, 0, 5}, 5},
      {7203, {0, 0, 9}, {3, 4, -9}, 5},
      {9157, {0, 0, 0}, {2, 3, 6}, 7},
      {12345, {1, 1, 100}, {4, 5, 0}, 5},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(point_distance(c.srid, c.a[0], c.a[1], c.a[2], c.b[0], c.b[1], c.b[2]), c.expected,
                1e-6)
        << c.srid;
  }
  EXPECT_NEAR(point_distance(4326, 0, 0, 0, 0, 1, 0), 111319.543, 1e-3);
  EXPECT_NEAR(point_distance(4326, 0, 0, 0, 180, 0, 0), 12756280 * M_PI / 2, 1e-6);
}

TEST(point_index_rtree, MinDistanceIsZeroInsideAndALowerBound) {
  const PointBox box{10, 20, 1, 12, 23, 4};
  for (std::int64_t srid : {7203, 9157, 4326, 4979, 99}) {
    EXPECT_EQ(box.min_distance(11, 21, 2, srid), 0.0) << srid;
  }
  EXPECT_DOUBLE_EQ(box.min_distance(15, 27, 2, 7203), 5.0);
  EXPECT_DOUBLE_EQ(box.min_distance(15, 27, 10, 9157), std::sqrt(9.0 + 16 + 36));

  // Geographic boxes, also across the ±180° meridian: never more than a true distance.
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> lon(-180, 180), lat(-80, 80), off(0, 3);
  for (int i = 0; i < 2000; ++i) {
    double bx = lon(rng), by = lat(rng), w = off(rng), h = off(rng);
    PointBox b{bx, by, 0, bx + w, by + h, 0};
    double px = bx + w * 0.3, py = by + h * 0.6;
    double qx = i % 2 ? lon(rng) : (bx > 0 ? bx - 359.5 : bx + 359.0), qy = lat(rng);
    double lower = b.min_distance(qx, qy, 0, 4326);
    double actual = point_distance(4326, qx, qy, 0, px, py, 0);
    EXPECT_LE(lower, actual * (1 + 1e-9) + 1e-6) << qx << "," << qy << " box " << bx << "," << by;
  }
  // Just across the meridian the bound is small, not half the globe.
  PointBox east{179.8, -1, 0, 179.95, 1, 0};
  EXPECT_LT(east.min_distance(-179.9, 0, 0, 4326), 20000.0);
}

TEST(point_index_rtree, NewTreeBoxIsZeroAndOnlyWidens) {
  PointTree tree(7203);
  EXPECT_EQ(tree.nodes().size(), 1u);
  EXPECT_EQ(tree.nodes()[0].box, PointBox{});
  tree.insert({1, 10, 20, 0});
  EXPECT_EQ(tree.nodes()[0].box, (PointBox{0, 0, 0, 10, 20, 0}));
}

TEST(point_index_rtree, SeventeenthInsertSplitsUnderANewRoot) {
  PointTree tree(7203);
  auto points = grid(17);
  for (std::size_t i = 0; i < 16; ++i) tree.insert(points[i]);
  EXPECT_EQ(tree.nodes().size(), 1u);
  EXPECT_EQ(tree.nodes()[0].entries.size(), 16u);
  tree.insert(points[16]);
  ASSERT_EQ(tree.nodes().size(), 3u);
  EXPECT_EQ(tree.root(), 2u);
  const auto& root = tree.nodes()[2];
  EXPECT_FALSE(root.leaf);
  EXPECT_EQ(root.children, (std::vector<std::uint64_t>{0, 1}));
  std::size_t a = tree.nodes()[0].entries.size(), b = tree.nodes()[1].entries.size();
  EXPECT_EQ(a + b, 17u);
  EXPECT_GE(std::min(a, b), 6u);
  EXPECT_LE(std::max(a, b), 11u);
  tree.set_count(17);
  EXPECT_EQ(ids_in(tree, everything()).size(), 17u);
}

TEST(point_index_rtree, QuadraticSplitTieRules) {
  // Equal boxes: the first pair seeds, ties go to group 1 while its area is not larger, and the
  // minimum fill then hands the rest to group 2.
  std::array<PointBox, 17> same;
  same.fill(PointBox::of_point(1, 1, 0));
  auto [g1, g2] = PointTree::split_quadratic(2, same);
  EXPECT_EQ(g1, (std::vector<std::size_t>{0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(g2, (std::vector<std::size_t>{1, 12, 13, 14, 15, 16}));

  // Two clusters separate cleanly.
  std::array<PointBox, 17> clusters;
  for (std::size_t i = 0; i < 17; ++i) {
    double base = i % 2 ? 1000.0 : 0.0;
    clusters[i] = PointBox::of_point(base + static_cast<double>(i), base + 1, 0);
  }
  auto [c1, c2] = PointTree::split_quadratic(2, clusters);
  for (auto p : c1) EXPECT_EQ(p % 2, c1.front() % 2);
  for (auto p : c2) EXPECT_EQ(p % 2, c2.front() % 2);
  EXPECT_EQ(c1.size() + c2.size(), 17u);
}

TEST(point_index_rtree, BulkLoadShapes) {
  struct Case {
    std::size_t n;
    std::size_t leaves;
    std::vector<std::size_t> root_child_fanouts;  // children (or entries) of each root child
  };
  const std::vector<Case> cases = {
      {17, 2, {16, 1}},
      {256, 16, std::vector<std::size_t>(16, 16)},
      {257, 17, {16, 1}},
  };
  for (const auto& c : cases) {
    auto tree = PointTree::bulk_load(7203, grid(c.n));
    EXPECT_EQ(tree.count(), c.n);
    std::size_t leaves = 0;
    for (const auto& node : tree.nodes()) leaves += node.leaf;
    EXPECT_EQ(leaves, c.leaves) << c.n;
    const auto& root = tree.nodes()[tree.root()];
    ASSERT_FALSE(root.leaf);
    std::vector<std::size_t> fanouts;
    for (auto child : root.children) {
      const auto& node = tree.nodes()[child];
      fanouts.push_back(node.leaf ? node.entries.size() : node.children.size());
    }
    EXPECT_EQ(fanouts, c.root_child_fanouts) << c.n;
    EXPECT_EQ(ids_in(tree, everything()).size(), c.n);
    expect_boxes_cover(tree, tree.root());
  }
  // 257 entries: x slices of 80, 80, 80 and 17 give leaves of 16 and 16 and 1 in the last slice.
  auto tree = PointTree::bulk_load(7203, grid(257));
  std::vector<std::size_t> sizes;
  for (const auto& node : tree.nodes()) {
    if (node.leaf) sizes.push_back(node.entries.size());
  }
  EXPECT_EQ(sizes.back(), 1u);
  EXPECT_EQ(std::count(sizes.begin(), sizes.end(), 16u), 16);
  // One entry: a single leaf is the root.
  auto one = PointTree::bulk_load(4326, {{9, 1, 2, 0}});
  EXPECT_TRUE(one.nodes()[one.root()].leaf);
  EXPECT_EQ(one.nodes()[one.root()].box, PointBox::of_point(1, 2, 0));
}

TEST(point_index_rtree, RemovalKeepsEmptyLeavesAndReportsMisses) {
  PointTree tree(7203);
  tree.insert({5, 3, 4, 0});
  PointBox before = tree.nodes()[0].box;
  EXPECT_FALSE(tree.remove_at(tree.root(), 6, PointBox::of_point(3, 4, 0)));
  EXPECT_TRUE(tree.remove_at(tree.root(), 5, PointBox::of_point(3, 4, 0)));
  EXPECT_TRUE(tree.nodes()[0].entries.empty());
  EXPECT_EQ(tree.nodes()[0].box, before);
  EXPECT_FALSE(tree.remove_at(tree.root(), 5, PointBox::of_point(3, 4, 0)));
}

TEST(point_index_rtree, BoxSearchBoundsAndAxes) {
  PointTree flat(7203);
  flat.insert({1, 2, 3, 50});
  flat.insert({2, 5, 5, 0});
  flat.set_count(2);
  // Exactly on a face; z is ignored in a 2-D tree.
  EXPECT_EQ(ids_in(flat, {2, 0, 100, 4, 3, 200}), (std::set<std::uint64_t>{1}));
  PointTree deep(9157);
  deep.insert({1, 2, 3, 50});
  EXPECT_TRUE(ids_in(deep, {2, 0, 100, 4, 3, 200}).empty());
  EXPECT_EQ(ids_in(deep, {2, 0, 50, 4, 3, 200}), (std::set<std::uint64_t>{1}));
}

TEST(point_index_rtree, NearestOrderAndTies) {
  PointTree tree(7203);
  tree.insert({30, 1, 0, 0});
  tree.insert({10, -1, 0, 0});
  tree.insert({20, 0, 1, 0});
  tree.insert({40, 5, 5, 0});
  tree.set_count(4);
  auto all = tree.nearest(0, 0, 0, kAll);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].first, 10u);
  EXPECT_EQ(all[1].first, 20u);
  EXPECT_EQ(all[2].first, 30u);
  EXPECT_EQ(all[3].first, 40u);
  EXPECT_DOUBLE_EQ(all[0].second, 1.0);
  EXPECT_EQ(tree.nearest(0, 0, 0, 2).size(), 2u);
  EXPECT_TRUE(tree.nearest(0, 0, 0, 0).empty());
  EXPECT_TRUE(PointTree(7203).nearest(0, 0, 0, 5).empty());
}

TEST(point_index_rtree, RandomisedAgainstBruteForce) {
  for (std::int64_t srid : {7203, 9157, 4326}) {
    std::mt19937_64 rng(srid);
    std::uniform_real_distribution<double> lon(-180, 180), lat(-85, 85);
    std::map<std::uint64_t, PointEntry> live;
    PointTree tree(srid);
    for (std::uint64_t id = 1; id <= 3000; ++id) {
      PointEntry e{id, lon(rng), lat(rng), lat(rng)};
      tree.insert(e);
      live[id] = e;
      if (id % 3 == 0) {
        std::uint64_t gone = 1 + rng() % id;
        if (auto it = live.find(gone); it != live.end()) {
          EXPECT_TRUE(tree.remove_at(tree.root(), gone, PointBox::of_entry(it->second)));
          live.erase(it);
        }
      }
    }
    tree.set_count(live.size());
    expect_boxes_cover(tree, tree.root());
    auto bulk = PointTree::bulk_load(srid, [&] {
      std::vector<PointEntry> v;
      for (auto& [id, e] : live) v.push_back(e);
      return v;
    }());
    for (int q = 0; q < 30; ++q) {
      double x = lon(rng), y = lat(rng), z = lat(rng);
      PointBox box{x, y, -50, x + 40, y + 30, 50};
      std::set<std::uint64_t> expected;
      std::vector<std::pair<double, std::uint64_t>> by_distance;
      for (auto& [id, e] : live) {
        if (box.contains(e.x, e.y, e.z, srid_dims(srid))) expected.insert(id);
        by_distance.emplace_back(point_distance(srid, x, y, z, e.x, e.y, e.z), id);
      }
      std::sort(by_distance.begin(), by_distance.end());
      EXPECT_EQ(ids_in(tree, box), expected);
      EXPECT_EQ(ids_in(bulk, box), expected);
      for (const PointTree* t : {&tree, &bulk}) {
        auto near = t->nearest(x, y, z, 10);
        ASSERT_EQ(near.size(), 10u);
        for (std::size_t i = 0; i < 10; ++i) {
          EXPECT_EQ(near[i].first, by_distance[i].second) << srid << " rank " << i;
          EXPECT_DOUBLE_EQ(near[i].second, by_distance[i].first);
        }
      }
    }
  }
}

TEST(point_index_rtree, NonFiniteCoordinatesNeitherCrashNorHang) {
  const std::vector<double> bad = {kNaN, kInf, -kInf, 1e308, -1e308};
  for (std::int64_t srid : {7203, 9157, 4326, 4979}) {
    PointTree tree(srid);
    std::vector<PointEntry> all;
    std::uint64_t id = 1;
    for (int round = 0; round < 40; ++round) {
      for (double v : bad) {
        all.push_back({id++, v, static_cast<double>(round), v});
        all.push_back({id++, static_cast<double>(round), v, 0});
        all.push_back({id++, static_cast<double>(round % 7), static_cast<double>(round % 5), 1});
      }
    }
    for (const auto& e : all) tree.insert(e);
    tree.set_count(all.size());
    auto bulk = PointTree::bulk_load(srid, all);
    for (const PointTree* t : {&tree, &bulk}) {
      auto near = t->nearest(1, 1, 0, kAll);
      EXPECT_EQ(near.size(), all.size());
      // Finite points come first, NaN distances last.
      EXPECT_FALSE(std::isnan(near.front().second));
      EXPECT_GE(ids_in(*t, {0, 0, 0, 10, 10, 10}).size(), 1u);
      t->nearest(kNaN, kNaN, kNaN, 5);
      std::vector<PointEntry> out;
      t->collect_in_box(t->root(), {kNaN, 0, 0, kNaN, 1, 1}, out);
    }
    for (const auto& e : all) {
      EXPECT_TRUE(tree.remove_at(tree.root(), e.node_id, PointBox::of_entry(e))) << e.node_id;
    }
  }
}

}  // namespace
}  // namespace lumivale::core
