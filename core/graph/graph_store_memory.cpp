// Where a store's memory goes, structure by structure: the figures behind memory_estimate() and a
// window for profiling the footprint of a loaded graph.
#include <memory>

#include "core/graph/graph_store.h"

namespace lumivale::core {
namespace {

// A key's leaf entry with its order summary and the leaf's spare room; further ids of a key in
// its spilled list, with the list's growth; a number's slot in the table of point keys at its
// usual load.
constexpr std::uint64_t kIndexKeyBytes = 68;
constexpr std::uint64_t kIndexExtraIdBytes = 12;
constexpr std::uint64_t kPointKeyBytes = 24;
constexpr std::uint64_t kNarrowPointKeyBytes = 12;

std::uint64_t tree_estimate(const IndexTree& tree) {
  const std::uint64_t point_bytes =
      tree.point_keys_narrow() ? kNarrowPointKeyBytes : kPointKeyBytes;
  return tree.point_key_count() * point_bytes + tree.key_count() * kIndexKeyBytes +
         (tree.id_count() - tree.key_count()) * kIndexExtraIdBytes;
}

}  // namespace

std::uint64_t GraphStore::memory_estimate() const {
  std::uint64_t bytes = memory_estimate_;
  for (const auto& [pair, index] : schema_.node->by_key()) bytes += tree_estimate(index->tree);
  for (const auto& [pair, index] : schema_.edge->by_key()) bytes += tree_estimate(index->tree);
  return bytes;
}

std::vector<GraphStore::MemoryPart> GraphStore::memory_breakdown() const {
  std::uint64_t node_props = 0, node_labels = 0;
  for (const auto& [id, node] : nodes_) {
    node_props += node.properties.heap_bytes();
    if (node.labels.capacity() > node.labels.static_capacity) {
      node_labels += node.labels.capacity() * sizeof(std::uint32_t);
    }
  }
  std::uint64_t edge_props = 0;
  for (const auto& [id, edge] : edges_) edge_props += edge.properties.heap_bytes();
  const auto sets_bytes = [](const MemberSets& sets) {
    std::uint64_t bytes = sets.heap_bytes();
    for (const auto& [key, members] : sets) bytes += members.heap_bytes();
    return bytes;
  };
  std::uint64_t node_indexes = 0, edge_indexes = 0;
  for (const auto& [pair, index] : schema_.node->by_key()) node_indexes += index->tree.heap_bytes();
  for (const auto& [pair, index] : schema_.edge->by_key()) edge_indexes += index->tree.heap_bytes();
  return {
      {"node_table", nodes_.heap_bytes()},
      {"node_properties", node_props},
      {"node_label_lists", node_labels},
      {"node_columns", node_columns_.heap_bytes()},
      {"edge_table", edges_.heap_bytes()},
      {"edge_properties", edge_props},
      {"compact_edge_table", compact_edges_.heap_bytes()},
      {"adjacency_out", outgoing_.heap_bytes()},
      {"adjacency_in", incoming_.heap_bytes()},
      {"label_sets", sets_bytes(label_nodes_)},
      {"type_sets", sets_bytes(type_edges_)},
      {"node_indexes", node_indexes},
      {"edge_indexes", edge_indexes},
      {"version_maps", node_versions_.heap_bytes() + edge_versions_.heap_bytes() +
                           (node_runs_.capacity() + edge_runs_.capacity()) * sizeof(CreatedRun)},
      {"change_sets", dirty_nodes_.heap_bytes() + dirty_edges_.heap_bytes() +
                          deleted_nodes_.heap_bytes() + deleted_edges_.heap_bytes()},
  };
}

}  // namespace lumivale::core
