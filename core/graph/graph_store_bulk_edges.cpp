// A batch of relationships without properties made with its writes grouped by place: the records
// in id order, then every outgoing append, then every incoming append in the order of the
// targets, rather than each relationship's writes in turn. A batch spread over many lists then
// writes each list's place once and in address order, not a record, two far-apart lists and the
// change sets per relationship.
#include <algorithm>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/graph/meta_budget.h"

namespace lumivale::core {
namespace {

AdjEntry entry(std::uint64_t edge, std::uint64_t neighbor, std::uint32_t type) {
  return {static_cast<std::uint32_t>(edge), static_cast<std::uint32_t>(neighbor), type};
}

// Pushes entries to the lists of `node_of(i)` for i in `order`, loading each list's slot and
// then its append place a few pushes ahead.
template <class NodeOf, class EntryOf>
void push_ahead(Adjacency& lists, std::size_t n, NodeOf node_of, EntryOf entry_of) {
  constexpr std::size_t kFar = 16, kNear = 8;
  for (std::size_t i = 0; i < std::min(kFar, n); ++i) lists.prefetch_slot(node_of(i));
  for (std::size_t i = 0; i < std::min(kNear, n); ++i) lists.prefetch_push(node_of(i));
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kFar < n) lists.prefetch_slot(node_of(i + kFar));
    if (i + kNear < n) lists.prefetch_push(node_of(i + kNear));
    lists.push(node_of(i), entry_of(i));
  }
}

}  // namespace

std::uint64_t GraphStore::create_bare_edges(std::uint32_t type_id, std::span<const BareEdge> ends) {
  const std::uint64_t first = next_edge_id_;
  const std::size_t n = ends.size();
  if (n == 0) return first;
  check_edge_id(first + n - 1);
  for (std::size_t i = 0; i < n; ++i) {
    file_meta_budget().check_edge_record(first + i, type_id, ends[i].source, ends[i].target, {}, 0);
  }
  advance_edge_counter(first + n - 1);
  for (std::size_t i = 0; i < n; ++i) {
    compact_edges_.insert_or_assign(first + i, static_cast<std::uint32_t>(ends[i].source));
  }
  push_ahead(
      outgoing_, n, [&](std::size_t i) { return ends[i].source; },
      [&](std::size_t i) { return entry(first + i, ends[i].target, type_id); });
  // By target, and within a target by id: each list still takes its entries in id order.
  std::vector<std::uint64_t> by_target(n);
  for (std::size_t i = 0; i < n; ++i) by_target[i] = ends[i].target << 32 | i;
  std::sort(by_target.begin(), by_target.end());
  push_ahead(
      incoming_, n, [&](std::size_t k) { return by_target[k] >> 32; },
      [&](std::size_t k) {
        const std::size_t i = by_target[k] & 0xFFFFFFFFu;
        return entry(first + i, ends[i].source, type_id);
      });
  sorted_cache_of(type_edges_).forget(type_id);
  IdSet& members = type_edges_[type_id];
  for (std::size_t i = 0; i < n; ++i) members.insert(first + i);
  for (std::size_t i = 0; i < n; ++i) index_edge_entries(first + i);
  add_estimate(n * kEdgeBytes);
  for (std::size_t i = 0; i < n; ++i) mark_edge_dirty(first + i);
  if (events::is_capturing()) {
    for (std::size_t i = 0; i < n; ++i) events::push_change_event(EdgeCreated{first + i});
  }
  return first;
}

}  // namespace lumivale::core
