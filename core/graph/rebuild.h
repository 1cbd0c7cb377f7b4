// The rebuild of a store's tables and adjacency from the flat record vectors that loading decodes.
// It runs in three steps, each a fork-join of independent jobs on the data-parallel pool: every id
// and name reference is checked before anything is inserted, then the location maps and the node
// table are built, then the relationship tables and both adjacency directions.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/graph/adjacency.h"
#include "core/graph/graph_store.h"
#include "core/graph/record_location.h"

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

// A relationship without properties whose ids fit 32 bits, in a sixth of the full form's memory:
// it goes to the compact table like a property-less SnapshotEdge.
struct SnapshotBareEdge {
  std::uint32_t id = 0;
  std::uint32_t source = 0;
  std::uint32_t target = 0;
  std::uint32_t type_id = 0;
};

struct LocationMaps {
  RecordLocationMap nodes;
  RecordLocationMap edges;
};

// Everything a load hands over: the records in file order, the name table and the counters.
struct RebuildInput {
  std::vector<SnapshotNode> nodes;
  std::vector<SnapshotEdge> edges;
  Interner interner;
  std::uint64_t next_node_id = 0;
  std::uint64_t next_edge_id = 0;
  std::shared_ptr<const GraphStatistics> statistics;
  // The maps from ids to the records' places in the file they came from; a store built from
  // other input (a bulk import) has no such places and leaves them empty.
  bool with_locations = true;
  // Relationships in the compact form, besides `edges`; with locations, bare_locations[i] is
  // the place of bare_edges[i].
  std::vector<SnapshotBareEdge> bare_edges;
  std::vector<RecordLocation> bare_locations;
};

struct RebuiltStore {
  GraphStore graph;
  LocationMaps locations;
};

// Consumes the records (both forms of relationship together, as if they were one list: the full
// ones first). Fails with InvalidFormat, naming the record, for an id above 4294967295,
// an id stored twice, a label, type or property key beyond the name table, a relationship whose
// end is not stored, and more than 4294967295 relationships in one direction. Keys inside nested
// map values are names, not key ids, and are not collected. Each node's adjacency lists hold its
// relationships in id order (creation order), whatever order the file kept them in.
RebuiltStore rebuild_store(RebuildInput input);

// (outgoing, incoming) lists over node ids below `bound`, each node's run in relationship-id
// order; an endpoint at or beyond the bound leaves the relationship out of that direction.
// `compacted`: offset and entry arrays indexed by node id; otherwise per-node lists (for ids far
// sparser than their count). InvalidFormat for a bound beyond 2^32 or a direction of 2^32 entries.
// Relationship ids must already have been checked.
std::pair<Adjacency, Adjacency> rebuild_adjacency(const std::vector<SnapshotEdge>& edges,
                                                  std::uint64_t bound, bool compacted = true);

}  // namespace lumivale::core
