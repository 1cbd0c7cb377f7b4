#include "algorithms/similarity/neighbor_sets.h"

#include <tbb/blocked_range.h>

#include <algorithm>

#include "core/graph/parallel_jobs.h"
#include "algorithms/community/neighbour_source.h"
#include "algorithms/framework/csr_snapshot.h"
#include "algorithms/framework/limits.h"

namespace lumivale::algorithms::similarity {

namespace {

using community::neighbour_of;

// A compressed copy holding only the directions asked for.
class VisitedLists {
 public:
  VisitedLists(const ProjectedGraph& graph, bool out, bool in)
      : csr_(CsrSnapshot::of(graph, {.out = out, .in = in})) {}
  std::span<const std::uint32_t> out(std::uint64_t node) const { return slice(csr_.out(), node); }
  std::span<const std::uint32_t> in(std::uint64_t node) const { return slice(csr_.in(), node); }

 private:
  static std::span<const std::uint32_t> slice(const std::optional<CsrView>& view,
                                              std::uint64_t node) {
    if (!view) return {};
    const std::uint64_t begin = view->offsets[node];
    return view->neighbours.subspan(begin, view->offsets[node + 1] - begin);
  }
  CsrSnapshot csr_;
};

// Room for every visit of a node first (one stretch per node), each stretch sorted and cut to its
// distinct ids on the pool, then the distinct ids moved into an array of their exact size.
template <class Lists>
void collect(const std::vector<std::uint64_t>& nodes, std::uint64_t bound, const Lists& lists,
             bool out, bool in, cypher::eval::MemoryCharge& charge,
             std::vector<std::uint64_t>& offsets, std::vector<std::uint32_t>& ends) {
  std::vector<std::uint64_t> room = checked_buffer<std::uint64_t>(bound + 1, 0, charge);
  for (const std::uint64_t v : nodes) {
    if (v >= bound) continue;
    room[v + 1] = (out ? lists.out(v).size() : 0) + (in ? lists.in(v).size() : 0);
  }
  for (std::uint64_t v = 0; v < bound; ++v) room[v + 1] += room[v];
  std::vector<std::uint32_t> all = checked_buffer<std::uint32_t>(room[bound], 0, charge);
  std::vector<std::uint32_t> kept = checked_buffer<std::uint32_t>(bound, 0, charge);
  core::parallel_loop(tbb::blocked_range<std::size_t>(0, nodes.size(), 256), [&](const auto& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      const std::uint64_t v = nodes[i];
      if (v >= bound) continue;
      std::uint32_t* const first = all.data() + room[v];
      std::uint32_t* last = first;
      const auto append = [&](const auto& entry) {
        const std::uint64_t u = neighbour_of(entry);
        if (u != v && u < bound) *last++ = static_cast<std::uint32_t>(u);
      };
      if (out)
        for (const auto& entry : lists.out(v)) append(entry);
      if (in)
        for (const auto& entry : lists.in(v)) append(entry);
      std::sort(first, last);
      kept[v] = static_cast<std::uint32_t>(std::unique(first, last) - first);
    }
  });
  offsets = checked_buffer<std::uint64_t>(bound + 1, 0, charge);
  for (std::uint64_t v = 0; v < bound; ++v) offsets[v + 1] = offsets[v] + kept[v];
  ends = checked_buffer<std::uint32_t>(offsets[bound], 0, charge);
  core::parallel_loop(tbb::blocked_range<std::size_t>(0, nodes.size(), 1024), [&](const auto& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      const std::uint64_t v = nodes[i];
      if (v >= bound) continue;
      std::copy_n(all.data() + room[v], kept[v], ends.data() + offsets[v]);
    }
  });
  charge.sub(all.size() * sizeof(std::uint32_t) + room.size() * sizeof(std::uint64_t) +
             kept.size() * sizeof(std::uint32_t));
}

}  // namespace

void NeighborSets::count_sizes() {
  sizes_.resize(bound());
  for (std::uint64_t v = 0; v < sizes_.size(); ++v)
    sizes_[v] = static_cast<std::uint32_t>(offsets_[v + 1] - offsets_[v]);
}

NeighborSets NeighborSets::from_lists(const std::vector<std::vector<std::uint32_t>>& lists) {
  NeighborSets sets;
  sets.offsets_.assign(lists.size() + 1, 0);
  for (std::size_t v = 0; v < lists.size(); ++v)
    sets.offsets_[v + 1] = sets.offsets_[v] + lists[v].size();
  for (const auto& list : lists) sets.ends_.insert(sets.ends_.end(), list.begin(), list.end());
  sets.count_sizes();
  return sets;
}

NeighborSets build_neighbor_sets(const ProjectedGraph& graph, NeighborDirection direction,
                                 cypher::eval::MemoryCharge& charge) {
  const std::uint64_t bound = graph.node_id_bound();
  const std::vector<std::uint64_t> nodes = graph.node_ids();
  const bool out = direction != NeighborDirection::Incoming;
  const bool in = direction != NeighborDirection::Outgoing;
  NeighborSets sets;
  if (community::StoredLists::lends(graph)) {
    collect(nodes, bound, community::StoredLists(graph), out, in, charge, sets.offsets_,
            sets.ends_);
  } else {
    collect(nodes, bound, VisitedLists(graph, out, in), out, in, charge, sets.offsets_,
            sets.ends_);
  }
  checked_buffer_size(bound, sizeof(std::uint32_t), charge);
  sets.count_sizes();
  return sets;
}

NeighborSets reverse_lists(const NeighborSets& sets, cypher::eval::MemoryCharge& charge) {
  const std::uint64_t bound = sets.bound();
  NeighborSets reverse;
  reverse.offsets_ = checked_buffer<std::uint64_t>(bound + 1, 0, charge);
  for (const std::uint32_t x : sets.ends_) ++reverse.offsets_[x + 1];
  for (std::uint64_t x = 0; x < bound; ++x) reverse.offsets_[x + 1] += reverse.offsets_[x];
  reverse.ends_ = checked_buffer<std::uint32_t>(sets.ends_.size(), 0, charge);
  std::vector<std::uint64_t> next = checked_buffer<std::uint64_t>(bound, 0, charge);
  std::copy_n(reverse.offsets_.begin(), bound, next.begin());
  // y ascending, so every reverse list comes out ascending.
  for (std::uint64_t y = 0; y < bound; ++y)
    for (const std::uint32_t x : sets.of(y)) reverse.ends_[next[x]++] = static_cast<std::uint32_t>(y);
  checked_buffer_size(bound, sizeof(std::uint32_t), charge);
  reverse.count_sizes();
  return reverse;
}

}  // namespace lumivale::algorithms::similarity
