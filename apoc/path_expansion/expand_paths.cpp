#include "apoc/path_expansion/expand_paths.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <unordered_set>

#include "core/graph/graph_access.h"
#include "core/storage/memory_limit.h"
#include "apoc/path_expansion/label_filter.h"
#include "apoc/path_expansion/rel_filter.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/query_limits.h"
#include "platform/clock.h"

namespace lumivale::apoc::paths {

using cypher::CypherValue;
using cypher::EdgeRefValue;
using cypher::PathValue;

namespace {

constexpr std::size_t kEntriesPerMemoryCheck = 4096;

// The statement deadline, read once; the walk compares the clock against it after each entry.
class Deadline {
 public:
  Deadline() : deadline_(cypher::eval::query_deadline_ns()) {}
  bool passed() const { return deadline_ && platform::monotonic_ns() >= *deadline_; }

 private:
  std::optional<std::int64_t> deadline_;
};

class MemoryGuard {
 public:
  void tick() {
    if (++entries_ % kEntriesPerMemoryCheck != 0) return;
    if (core::sampled_memory_check().exceeded) cypher::eval::check_memory_now();
  }

 private:
  std::size_t entries_ = 0;
};

// Node ids are dense, so a bitmap up to the view's next id, with a hash set for anything beyond.
class VisitedSet {
 public:
  explicit VisitedSet(std::uint64_t bound) : bits_((bound + 63) / 64, 0), bound_(bound) {}
  // True when the node was not in the set.
  bool insert(std::uint64_t node) {
    if (node < bound_) {
      std::uint64_t& word = bits_[node / 64];
      const std::uint64_t bit = std::uint64_t{1} << (node % 64);
      if ((word & bit) != 0) return false;
      word |= bit;
      return true;
    }
    return others_.insert(node).second;
  }
  bool contains(std::uint64_t node) const {
    if (node < bound_) return (bits_[node / 64] & (std::uint64_t{1} << (node % 64))) != 0;
    return others_.contains(node);
  }

 private:
  std::vector<std::uint64_t> bits_;
  std::uint64_t bound_;
  std::unordered_set<std::uint64_t> others_;
};

EdgeRefValue edge_ref_of(const core::AdjacentEdge& edge) {
  return EdgeRefValue{edge.edge_id, edge.type_id, edge.source_id, edge.target_id};
}

bool on_path(const ExpandedPaths& paths, std::uint32_t step, std::uint64_t edge) {
  while (paths.step(step).parent != ExpandedPaths::kNoStep) {
    if (paths.step(step).edge.id == edge) return true;
    step = paths.step(step).parent;
  }
  return false;
}

void depth_first(const core::GraphAccess& graph, const std::vector<RelListing>& listings,
                 const ResolvedLabelFilter& labels, std::int64_t minimum, std::uint64_t maximum,
                 ExpandedPaths& paths) {
  const Deadline deadline;
  MemoryGuard memory;
  std::vector<std::uint32_t> stack{0};
  std::vector<core::AdjacentEdge> edges;
  while (!stack.empty()) {
    const std::uint32_t top = stack.back();
    stack.pop_back();
    const ExpandedPaths::Step entry = paths.step(top);
    if (static_cast<std::int64_t>(entry.length) >= minimum) paths.add_found(top);
    if (entry.length >= maximum) continue;
    edges.clear();
    expand_by_rel_filter(graph, entry.node, listings, edges);
    for (const core::AdjacentEdge& edge : edges) {
      if (on_path(paths, top, edge.edge_id)) continue;
      if (!labels.accepts_all() && !labels.accepts(graph, edge.neighbor_id)) continue;
      stack.push_back(paths.add_step({edge.neighbor_id, edge_ref_of(edge), top, entry.length + 1}));
    }
    if (deadline.passed()) return;
    memory.tick();
  }
}

// The queue is the run of steps not yet taken (steps are added in queue order). The lists of the
// next entries are read in one bulk call so the view can fetch ahead; each entry is then taken in
// order as if alone, the deadline looked at after each one expanded.
void breadth_first(const core::GraphAccess& graph, std::uint64_t start,
                   const std::vector<RelListing>& listings, const ResolvedLabelFilter& labels,
                   std::int64_t minimum, std::uint64_t maximum, ExpandedPaths& paths) {
  constexpr std::uint32_t kEntriesPerRead = 64;
  const Deadline deadline;
  MemoryGuard memory;
  VisitedSet visited(graph.next_node_id());
  visited.insert(start);
  std::vector<core::AdjacentEdge> edges;
  std::vector<std::size_t> ends;
  std::vector<std::uint64_t> nodes;
  for (std::uint32_t front = 0; front < paths.steps_count();) {
    const std::uint32_t chunk_end = std::min(paths.steps_count(), front + kEntriesPerRead);
    nodes.clear();
    edges.clear();
    ends.clear();
    for (std::uint32_t at = front; at < chunk_end; ++at) {
      if (paths.step(at).length < maximum) nodes.push_back(paths.step(at).node);
    }
    expand_many_by_rel_filter(graph, nodes, listings, edges, ends);
    std::size_t expanded = 0;
    for (std::uint32_t at = front; at < chunk_end; ++at) {
      const ExpandedPaths::Step entry = paths.step(at);
      if (static_cast<std::int64_t>(entry.length) >= minimum) paths.add_found(at);
      if (entry.length >= maximum) continue;
      const std::size_t from = expanded == 0 ? 0 : ends[expanded - 1];
      const std::size_t to = ends[expanded++];
      for (std::size_t e = from; e < to; ++e) {
        const core::AdjacentEdge& edge = edges[e];
        if (visited.contains(edge.neighbor_id)) continue;
        if (!labels.accepts_all() && !labels.accepts(graph, edge.neighbor_id)) continue;
        visited.insert(edge.neighbor_id);
        paths.add_step({edge.neighbor_id, edge_ref_of(edge), at, entry.length + 1});
      }
      if (deadline.passed()) return;
      memory.tick();
    }
    front = chunk_end;
  }
}

}  // namespace

// A list about to grow takes a block twice its size while the old one is still held: the walk's
// sampled checks between entries cannot see that jump coming, so it is checked before it is made.
template <class T>
void check_growth(const std::vector<T>& list) {
  if (list.size() < list.capacity()) return;
  const std::uint64_t grown = std::max<std::size_t>(list.capacity(), 1) * 2 * sizeof(T);
  if (core::sampled_memory_check(grown).exceeded) cypher::eval::throw_memory_limit_error();
}

void ExpandedPaths::add_found(std::uint32_t step) {
  check_growth(found_);
  found_.push_back(step);
}

std::uint32_t ExpandedPaths::add_step(const Step& step) {
  check_growth(steps_);
  steps_.push_back(step);
  return static_cast<std::uint32_t>(steps_.size() - 1);
}

ExpandedPath ExpandedPaths::path(std::size_t i) const {
  ExpandedPath out;
  std::uint32_t at = found_[i];
  const std::uint32_t length = steps_[at].length;
  out.nodes.resize(length + 1);
  out.relationships.resize(length);
  for (std::uint32_t k = length + 1; k-- > 0;) {
    const Step& step = steps_[at];
    out.nodes[k] = CypherValue::node_ref(step.node);
    if (k > 0) out.relationships[k - 1] = CypherValue::edge_ref(step.edge);
    at = step.parent;
  }
  return out;
}

CypherValue ExpandedPaths::path_value(std::size_t i) const {
  ExpandedPath found = path(i);
  PathValue value;
  value.nodes = std::move(found.nodes);
  value.edges = std::move(found.relationships);
  return CypherValue::path(std::move(value));
}

ExpandedPaths expand_paths(const core::GraphAccess& graph, std::uint64_t start,
                           std::string_view rel_filter, std::string_view label_filter,
                           std::int64_t minimum, std::uint64_t maximum, std::string_view mode) {
  const std::vector<RelListing> listings = prepare_rel_listings(graph, parse_rel_filter(rel_filter));
  const ResolvedLabelFilter labels(graph, parse_label_filter(label_filter));
  ExpandedPaths paths;
  paths.add_step({start, EdgeRefValue{}, ExpandedPaths::kNoStep, 0});
  if (mode == "expand") {
    depth_first(graph, listings, labels, minimum, maximum, paths);
  } else {
    breadth_first(graph, start, listings, labels, minimum, maximum, paths);
  }
  return paths;
}

}  // namespace lumivale::apoc::paths
