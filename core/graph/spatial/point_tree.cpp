#include "core/graph/spatial/point_tree.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <queue>

namespace lumivale::core {
namespace {

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

std::uint64_t ceil_sqrt(std::uint64_t v) {
  auto r = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(v)));
  while (r * r < v) ++r;
  while (r > 0 && (r - 1) * (r - 1) >= v) --r;
  return r;
}

// Moves the listed positions of `items` out, in ascending position order.
template <typename T>
std::vector<T> take_positions(std::vector<T>& items, std::vector<std::size_t> positions) {
  std::sort(positions.begin(), positions.end());
  std::vector<T> out;
  out.reserve(positions.size());
  for (std::size_t p : positions) out.push_back(std::move(items[p]));
  return out;
}

}  // namespace

PointTree::PointTree(std::int64_t srid) : srid_(srid), dims_(srid_dims(srid)) {
  nodes_.push_back(PointTreeNode{});
}

std::uint64_t PointTree::append_node(PointTreeNode node) {
  nodes_.push_back(std::move(node));
  return nodes_.size() - 1;
}

void PointTree::insert(const PointEntry& entry) {
  auto split = insert_at(root_, entry, PointBox::of_entry(entry));
  if (!split) return;
  PointTreeNode top;
  top.leaf = false;
  top.children = {split->first, split->second};
  top.box = nodes_[split->first].box.united(nodes_[split->second].box);
  root_ = append_node(std::move(top));
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> PointTree::insert_at(
    std::uint64_t index, const PointEntry& entry, const PointBox& entry_box) {
  if (nodes_[index].leaf) {
    PointTreeNode& leaf = nodes_[index];
    leaf.entries.push_back(entry);
    leaf.box.widen(entry_box);
    if (leaf.entries.size() <= kMaxFill) return std::nullopt;
    std::array<PointBox, kMaxFill + 1> boxes;
    for (std::size_t i = 0; i <= kMaxFill; ++i) boxes[i] = PointBox::of_entry(leaf.entries[i]);
    auto [group1, group2] = split_quadratic(dims_, boxes);
    std::vector<PointEntry> all = std::move(leaf.entries);
    PointTreeNode sibling;
    sibling.entries = take_positions(all, group2);
    leaf.entries = take_positions(all, group1);
    std::uint64_t new_index = append_node(std::move(sibling));
    refit(index);
    refit(new_index);
    return std::make_pair(index, new_index);
  }

  // Least enlargement, then smaller area, then the first child.
  std::uint64_t chosen = 0;
  std::size_t chosen_pos = 0;
  double best_enlargement = 0, best_area = 0;
  const auto& children = nodes_[index].children;
  for (std::size_t pos = 0; pos < children.size(); ++pos) {
    const PointBox& box = nodes_[children[pos]].box;
    double enl = box.enlargement(entry_box, dims_);
    double area = box.area(dims_);
    bool better = pos == 0 || less_nan_last(enl, best_enlargement) ||
                  (same_nan_last(enl, best_enlargement) && less_nan_last(area, best_area));
    if (better) {
      chosen = children[pos];
      chosen_pos = pos;
      best_enlargement = enl;
      best_area = area;
    }
  }
  nodes_[index].box.widen(entry_box);
  auto child_split = insert_at(chosen, entry, entry_box);
  if (!child_split) return std::nullopt;

  auto& kids = nodes_[index].children;
  std::size_t at = chosen_pos < kids.size() && kids[chosen_pos] == child_split->first
                       ? chosen_pos + 1
                       : kids.size();
  kids.insert(kids.begin() + static_cast<std::ptrdiff_t>(at), child_split->second);
  if (kids.size() <= kMaxFill) return std::nullopt;

  std::array<PointBox, kMaxFill + 1> boxes;
  for (std::size_t i = 0; i <= kMaxFill; ++i) boxes[i] = nodes_[kids[i]].box;
  auto [group1, group2] = split_quadratic(dims_, boxes);
  std::vector<std::uint64_t> all = std::move(kids);
  PointTreeNode sibling;
  sibling.leaf = false;
  sibling.children = take_positions(all, group2);
  nodes_[index].children = take_positions(all, group1);
  std::uint64_t new_index = append_node(std::move(sibling));
  refit(index);
  refit(new_index);
  return std::make_pair(index, new_index);
}

std::pair<std::vector<std::size_t>, std::vector<std::size_t>> PointTree::split_quadratic(
    std::uint8_t dims, const std::array<PointBox, kMaxFill + 1>& boxes) {
  constexpr std::size_t n = kMaxFill + 1;
  // Seeds: the pair wasting the most area; only a strictly larger waste replaces.
  double best_waste = -std::numeric_limits<double>::infinity();
  std::size_t seed1 = 0, seed2 = 1;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      double waste =
          boxes[i].united(boxes[j]).area(dims) - boxes[i].area(dims) - boxes[j].area(dims);
      if (waste > best_waste) {
        best_waste = waste;
        seed1 = i;
        seed2 = j;
      }
    }
  }
  std::vector<std::size_t> group1{seed1}, group2{seed2};
  PointBox box1 = boxes[seed1], box2 = boxes[seed2];
  std::array<bool, n> assigned{};
  assigned[seed1] = assigned[seed2] = true;
  std::size_t remaining = n - 2;

  while (remaining > 0) {
    auto take_all = [&](std::vector<std::size_t>& group) {
      for (std::size_t p = 0; p < n; ++p) {
        if (!assigned[p]) group.push_back(p);
      }
      remaining = 0;
    };
    if (group1.size() + remaining == kMinFill) {
      take_all(group1);
      break;
    }
    if (group2.size() + remaining == kMinFill) {
      take_all(group2);
      break;
    }
    double best_diff = -std::numeric_limits<double>::infinity();
    std::optional<std::size_t> pick;
    double pick_d1 = 0, pick_d2 = 0;
    for (std::size_t p = 0; p < n; ++p) {
      if (assigned[p]) continue;
      double d1 = box1.enlargement(boxes[p], dims);
      double d2 = box2.enlargement(boxes[p], dims);
      double diff = std::fabs(d1 - d2);
      // A NaN difference never beats a number, but something must be picked: with non-finite
      // boxes every difference may be NaN, and then the first position goes.
      if (diff > best_diff || !pick) {
        pick = p;
        pick_d1 = d1;
        pick_d2 = d2;
        if (diff > best_diff) best_diff = diff;
      }
    }
    std::size_t p = *pick;
    bool to_first;
    if (pick_d1 < pick_d2) {
      to_first = true;
    } else if (pick_d1 > pick_d2) {
      to_first = false;
    } else {
      to_first = !less_nan_last(box2.area(dims), box1.area(dims));
    }
    if (to_first) {
      group1.push_back(p);
      box1.widen(boxes[p]);
    } else {
      group2.push_back(p);
      box2.widen(boxes[p]);
    }
    assigned[p] = true;
    --remaining;
  }
  return {std::move(group1), std::move(group2)};
}

bool PointTree::remove_at(std::uint64_t index, std::uint64_t node_id, const PointBox& point_box) {
  PointTreeNode& node = nodes_[index];
  if (node.leaf) {
    auto& entries = node.entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].node_id != node_id) continue;
      entries[i] = entries.back();
      entries.pop_back();
      refit(index);
      return true;
    }
    return false;
  }
  for (std::size_t pos = 0; pos < nodes_[index].children.size(); ++pos) {
    std::uint64_t child = nodes_[index].children[pos];
    if (!nodes_[child].box.meets(point_box, dims_)) continue;
    if (remove_at(child, node_id, point_box)) {
      refit(index);
      return true;
    }
  }
  return false;
}

void PointTree::refit(std::uint64_t index) {
  PointTreeNode& node = nodes_[index];
  if (node.leaf) {
    if (node.entries.empty()) return;
    PointBox box = PointBox::of_entry(node.entries.front());
    for (const auto& e : node.entries) box.widen(PointBox::of_entry(e));
    node.box = box;
    return;
  }
  if (node.children.empty()) return;
  PointBox box = nodes_[node.children.front()].box;
  for (std::uint64_t child : node.children) box.widen(nodes_[child].box);
  node.box = box;
}

PointTree PointTree::bulk_load(std::int64_t srid, std::vector<PointEntry> entries) {
  PointTree tree(srid);
  tree.nodes_.clear();
  const std::uint64_t n = entries.size();
  std::stable_sort(entries.begin(), entries.end(), [](const PointEntry& a, const PointEntry& b) {
    return less_nan_last(a.x, b.x);
  });
  std::uint64_t slice = kMaxFill * ceil_sqrt(ceil_div(n, kMaxFill));
  std::vector<std::uint64_t> level;
  for (std::uint64_t start = 0; start < n; start += slice) {
    auto first = entries.begin() + static_cast<std::ptrdiff_t>(start);
    auto last = entries.begin() + static_cast<std::ptrdiff_t>(std::min(n, start + slice));
    std::stable_sort(first, last, [](const PointEntry& a, const PointEntry& b) {
      return less_nan_last(a.y, b.y);
    });
    for (auto it = first; it < last;) {
      auto end = it + std::min<std::ptrdiff_t>(kMaxFill, last - it);
      PointTreeNode leaf;
      leaf.entries.assign(it, end);
      level.push_back(tree.append_node(std::move(leaf)));
      tree.refit(level.back());
      it = end;
    }
  }

  while (level.size() > 1) {
    const std::uint64_t d = level.size();
    auto centre_x = [&](std::uint64_t i) {
      return tree.nodes_[i].box.min_x + tree.nodes_[i].box.max_x;
    };
    auto centre_y = [&](std::uint64_t i) {
      return tree.nodes_[i].box.min_y + tree.nodes_[i].box.max_y;
    };
    std::stable_sort(level.begin(), level.end(), [&](std::uint64_t a, std::uint64_t b) {
      return less_nan_last(centre_x(a), centre_x(b));
    });
    std::uint64_t node_slice = kMaxFill * ceil_sqrt(ceil_div(d, kMaxFill));
    std::vector<std::uint64_t> next;
    for (std::uint64_t start = 0; start < d; start += node_slice) {
      auto first = level.begin() + static_cast<std::ptrdiff_t>(start);
      auto last = level.begin() + static_cast<std::ptrdiff_t>(std::min(d, start + node_slice));
      std::stable_sort(first, last, [&](std::uint64_t a, std::uint64_t b) {
        return less_nan_last(centre_y(a), centre_y(b));
      });
      for (auto it = first; it < last;) {
        auto end = it + std::min<std::ptrdiff_t>(kMaxFill, last - it);
        PointTreeNode inner;
        inner.leaf = false;
        inner.children.assign(it, end);
        next.push_back(tree.append_node(std::move(inner)));
        tree.refit(next.back());
        it = end;
      }
    }
    level = std::move(next);
  }
  if (level.empty()) {
    tree.nodes_.push_back(PointTreeNode{});
    tree.root_ = 0;
  } else {
    tree.root_ = level.front();
  }
  tree.count_ = n;
  return tree;
}

void PointTree::collect_in_box(std::uint64_t index, const PointBox& query,
                               std::vector<PointEntry>& out) const {
  const PointTreeNode& node = nodes_[index];
  if (!node.box.meets(query, dims_)) return;
  if (!node.leaf) {
    for (std::uint64_t child : node.children) collect_in_box(child, query, out);
    return;
  }
  for (const auto& e : node.entries) {
    if (query.contains(e.x, e.y, e.z, dims_)) out.push_back(e);
  }
}

std::vector<std::pair<std::uint64_t, double>> PointTree::nearest(double x, double y, double z,
                                                                 std::uint64_t k) const {
  std::vector<std::pair<std::uint64_t, double>> result;
  if (k == 0 || count_ == 0) return result;

  struct Candidate {
    std::uint64_t rank;  // the distance as an ordered integer, NaN last
    double distance;
    std::uint64_t id;  // node id of a point, arena index of a tree node
    bool point;
  };
  // Distances are never negative, so their bit patterns order like the values; NaN goes last.
  auto rank_of = [](double d) -> std::uint64_t {
    if (std::isnan(d)) return ~std::uint64_t{0};
    if (d == 0) return 0;  // also −0
    return std::bit_cast<std::uint64_t>(d);
  };
  // "a after b" for the max-heap: larger distance, then points after tree nodes, then the
  // larger node id (or arena index).
  auto after = [](const Candidate& a, const Candidate& b) {
    if (a.rank != b.rank) return a.rank > b.rank;
    if (a.point != b.point) return a.point;
    return a.id > b.id;
  };
  // A first block sized for a few levels of fan-out; it grows only with what the tree yields.
  std::vector<Candidate> storage;
  storage.reserve(8 * kMaxFill);
  std::priority_queue<Candidate, std::vector<Candidate>, decltype(after)> queue(after,
                                                                                std::move(storage));
  auto push = [&](double distance, std::uint64_t id, bool point) {
    queue.push({rank_of(distance), distance, id, point});
  };
  push(nodes_[root_].box.min_distance(x, y, z, srid_), root_, false);
  while (!queue.empty()) {
    Candidate best = queue.top();
    queue.pop();
    if (best.point) {
      result.emplace_back(best.id, best.distance);
      if (result.size() >= k) break;
      continue;
    }
    const PointTreeNode& node = nodes_[best.id];
    if (node.leaf) {
      for (const auto& e : node.entries) {
        push(point_distance(srid_, x, y, z, e.x, e.y, e.z), e.node_id, true);
      }
    } else {
      for (std::uint64_t child : node.children) {
        push(nodes_[child].box.min_distance(x, y, z, srid_), child, false);
      }
    }
  }
  return result;
}

}  // namespace lumivale::core
