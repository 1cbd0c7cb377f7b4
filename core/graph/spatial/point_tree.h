// The R-tree behind a point index: one tree per SRID, nodes in a flat arena addressed by
// position (never freed until the tree is replaced), fan-out 16 with quadratic splits, STR bulk
// loading, box search and best-first nearest search. The tree stores points only; its `count`
// is kept by the owning point index.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/graph/spatial/point_geometry.h"

namespace lumivale::core {

struct PointTreeNode {
  std::vector<PointEntry> entries;      // leaf only
  std::vector<std::uint64_t> children;  // internal only, arena indexes in order
  PointBox box;
  bool leaf = true;
};

class PointTree {
 public:
  static constexpr std::size_t kMaxFill = 16;
  static constexpr std::size_t kMinFill = 6;

  // A tree of one empty leaf whose box is all zeros; root 0, count 0.
  explicit PointTree(std::int64_t srid);

  // Packs `entries` (at least one) sort-tile-recursively; count = entries.size().
  static PointTree bulk_load(std::int64_t srid, std::vector<PointEntry> entries);

  // Adds the entry below the root, growing a new root when the root splits. Leaves count alone.
  void insert(const PointEntry& entry);

  // Adds the entry below node `index`; on a split answers (index, new sibling's index).
  std::optional<std::pair<std::uint64_t, std::uint64_t>> insert_at(std::uint64_t index,
                                                                   const PointEntry& entry,
                                                                   const PointBox& entry_box);

  // Splits 17 boxes into two groups of positions (each 6 to 11, ascending within a group
  // only in the order assigned).
  static std::pair<std::vector<std::size_t>, std::vector<std::size_t>> split_quadratic(
      std::uint8_t dims, const std::array<PointBox, kMaxFill + 1>& boxes);

  // Removes the entry of `node_id` below `index`, descending only into boxes that meet
  // `point_box`. True when an entry was removed. Leaves count alone.
  bool remove_at(std::uint64_t index, std::uint64_t node_id, const PointBox& point_box);

  // Recomputes a node's box exactly from its entries or children (empty nodes keep theirs).
  void refit(std::uint64_t index);

  // Appends the entries below `index` that lie in `query` (inclusive, first `dims` axes), in
  // depth-first stored order.
  void collect_in_box(std::uint64_t index, const PointBox& query,
                      std::vector<PointEntry>& out) const;

  // Up to k (node id, distance) pairs, nearest first, equal distances by node id. Memory grows
  // with what the tree holds, never with k.
  std::vector<std::pair<std::uint64_t, double>> nearest(double x, double y, double z,
                                                        std::uint64_t k) const;

  const std::vector<PointTreeNode>& nodes() const { return nodes_; }
  std::uint64_t root() const { return root_; }
  std::int64_t srid() const { return srid_; }
  std::uint8_t dims() const { return dims_; }
  std::uint64_t count() const { return count_; }
  void set_count(std::uint64_t count) { count_ = count; }

 private:
  std::uint64_t append_node(PointTreeNode node);

  std::vector<PointTreeNode> nodes_;
  std::uint64_t root_ = 0;
  std::int64_t srid_ = 0;
  std::uint64_t count_ = 0;
  std::uint8_t dims_ = 2;
};

}  // namespace lumivale::core
