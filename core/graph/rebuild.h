// The parallel rebuild of a store's tables and adjacency from the flat record vectors that
// loading decodes. Each job is one two-way fork-join on the data-parallel pool: the halves never
// share an output, and a fault in either reaches the caller only after both have finished.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/graph/adjacency.h"
#include "core/graph/graph_store.h"
#include "core/storage/record_placement.h"

namespace lumivale::core {

struct SnapshotNode {
  NodeRecord record;  // properties, id, labels in stored order
  RecordLocation location;
};

// Full form carries properties (possibly none); the property-less form goes to the compact table.
struct SnapshotEdge {
  EdgeRecord record;
  bool property_less = false;  // the properties are then ignored
  RecordLocation location;
};

struct LocationMaps {
  IdMap<RecordLocation> nodes;
  IdMap<RecordLocation> edges;
};

struct NodeTables {
  GraphStore::NodeTable nodes;
  GraphStore::MemberSets label_nodes;
  GraphStore::KeyIdSet property_keys;
};

struct EdgeTables {
  GraphStore::EdgeTable edges;
  GraphStore::CompactEdgeTable compact_edges;
  GraphStore::MemberSets type_edges;
  GraphStore::KeyIdSet property_keys;
};

struct RecordTables {
  NodeTables nodes;
  EdgeTables edges;
};

// Location per id, a later record of the same id replacing the earlier one.
LocationMaps rebuild_location_maps(const std::vector<SnapshotNode>& nodes,
                                   const std::vector<SnapshotEdge>& edges);
IdMap<RecordLocation> collect_edge_locations(const std::vector<SnapshotEdge>& edges);

// (outgoing, incoming) compacted lists over node ids below `bound`, each node's run in vector
// order; an endpoint at or beyond the bound leaves the relationship out of that direction.
// InvalidFormat for a bound or relationship id beyond 32 bits or a direction of 2^32 entries.
std::pair<Adjacency, Adjacency> rebuild_adjacency(const std::vector<SnapshotEdge>& edges,
                                                  std::uint64_t bound);
Adjacency build_outgoing_adjacency(const std::vector<SnapshotEdge>& edges, std::uint64_t bound);
Adjacency build_incoming_adjacency(const std::vector<SnapshotEdge>& edges, std::uint64_t bound);

// Consumes both vectors. A repeated id keeps the later record, but the labels and keys of both
// were collected. Keys inside nested map values are names, not key ids, and are not collected.
// InvalidFormat for an id beyond 32 bits.
RecordTables rebuild_record_tables(std::vector<SnapshotNode> nodes,
                                   std::vector<SnapshotEdge> edges);
EdgeTables collect_edge_tables(std::vector<SnapshotEdge> edges);

// The three jobs in order and the assembled store (names, counters and statistics from the
// caller): what loading does before it re-creates indexes and constraints.
GraphStore rebuild_store(std::vector<SnapshotNode> nodes, std::vector<SnapshotEdge> edges,
                         Interner interner, std::uint64_t next_node_id, std::uint64_t next_edge_id);

}  // namespace lumivale::core
