// The rebuild jobs: location maps, adjacency by count / prefix sum / fill, and the record tables.
#include "core/graph/rebuild.h"

#include <string>

#include "core/graph/compact_props.h"
#include "core/graph/graph_error.h"
#include "core/graph/parallel_jobs.h"

namespace lumivale::core {
namespace {

[[noreturn]] void invalid(std::string message) {
  throw GraphError(GraphError::InvalidFormat{std::move(message)});
}

void check_id(std::uint64_t id, const char* what) {
  if (id > kMaxAdjacencyId) {
    invalid(std::string(what) + " id " + std::to_string(id) +
            " exceeds the largest supported id 4294967295");
  }
}

// Key ids of the top-level entries, walked without decoding values.
void collect_keys(const CompactProps& props, GraphStore::KeyIdSet& keys) {
  const compact_props::Buffer buf = props.bytes();
  std::size_t cursor = 0;
  for (std::size_t i = 0; i < props.count() && cursor < buf.size(); ++i) {
    const std::uint8_t tag = buf[cursor++];
    auto key = compact_props::read_key_id(buf, cursor, compact_props::key_width_class(tag));
    if (!key) return;
    keys.insert(*key);
    if (!compact_props::skip_value(buf, cursor, tag)) return;
  }
}

Adjacency build_direction(const std::vector<SnapshotEdge>& edges, std::uint64_t bound,
                          bool outgoing) {
  if (bound > kMaxAdjacencyId + 1) {
    invalid("node-id bound " + std::to_string(bound) + " exceeds the largest supported id");
  }
  std::vector<std::uint32_t> counters(bound, 0);
  std::uint64_t total = 0;
  for (const SnapshotEdge& e : edges) {
    const std::uint64_t owner = outgoing ? e.record.source : e.record.target;
    if (owner >= bound) continue;
    check_id(e.record.id, "relationship");
    ++counters[owner];
    ++total;
  }
  // Offsets and counts are 32 bits wide: refuse rather than wrap.
  if (total > kMaxAdjacencyId) invalid("more than 4294967295 relationships in one direction");
  std::vector<Adjacency::Offset> offsets(bound);
  std::uint32_t running = 0;
  for (std::uint64_t n = 0; n < bound; ++n) {
    offsets[n] = {running, counters[n]};
    running += counters[n];
    counters[n] = 0;
  }
  std::vector<AdjEntry> entries(total, AdjEntry{0, 0, 0});
  for (const SnapshotEdge& e : edges) {
    const std::uint64_t owner = outgoing ? e.record.source : e.record.target;
    if (owner >= bound) continue;
    const std::uint64_t other = outgoing ? e.record.target : e.record.source;
    entries[offsets[owner].start + counters[owner]++] =
        AdjEntry{static_cast<std::uint32_t>(e.record.id), static_cast<std::uint32_t>(other),
                 e.record.type_id};
  }
  return Adjacency(std::move(offsets), std::move(entries));
}

NodeTables collect_node_tables(std::vector<SnapshotNode> nodes) {
  NodeTables out;
  out.nodes.reserve(nodes.size());
  IdMap<std::size_t> per_label;
  for (const SnapshotNode& n : nodes) {
    for (std::uint32_t label : n.record.labels) ++per_label[label];
  }
  for (const auto& [label, count] : per_label) out.label_nodes[label].reserve(count);
  for (SnapshotNode& n : nodes) {
    const std::uint64_t id = n.record.id;
    check_id(id, "node");
    for (std::uint32_t label : n.record.labels) out.label_nodes[label].insert(id);
    collect_keys(n.record.properties, out.property_keys);
    out.nodes.insert_or_assign(id, std::move(n.record));
  }
  return out;
}

}  // namespace

IdMap<RecordLocation> collect_edge_locations(const std::vector<SnapshotEdge>& edges) {
  IdMap<RecordLocation> out;
  out.reserve(edges.size());
  for (const SnapshotEdge& e : edges) out.insert_or_assign(e.record.id, e.location);
  return out;
}

LocationMaps rebuild_location_maps(const std::vector<SnapshotNode>& nodes,
                                   const std::vector<SnapshotEdge>& edges) {
  LocationMaps out;
  parallel_jobs(
      [&] {
        out.nodes.reserve(nodes.size());
        for (const SnapshotNode& n : nodes) out.nodes.insert_or_assign(n.record.id, n.location);
      },
      [&] { out.edges = collect_edge_locations(edges); });
  return out;
}

Adjacency build_outgoing_adjacency(const std::vector<SnapshotEdge>& edges, std::uint64_t bound) {
  return build_direction(edges, bound, true);
}

Adjacency build_incoming_adjacency(const std::vector<SnapshotEdge>& edges, std::uint64_t bound) {
  return build_direction(edges, bound, false);
}

std::pair<Adjacency, Adjacency> rebuild_adjacency(const std::vector<SnapshotEdge>& edges,
                                                  std::uint64_t bound) {
  std::pair<Adjacency, Adjacency> out;
  parallel_jobs([&] { out.first = build_outgoing_adjacency(edges, bound); },
                [&] { out.second = build_incoming_adjacency(edges, bound); });
  return out;
}

EdgeTables collect_edge_tables(std::vector<SnapshotEdge> edges) {
  EdgeTables out;
  std::size_t property_less = 0;
  // Type sets sized up front: growing a few huge sets step by step would rehash them repeatedly.
  IdMap<std::size_t> per_type;
  for (const SnapshotEdge& e : edges) {
    property_less += e.property_less ? 1 : 0;
    ++per_type[e.record.type_id];
  }
  for (const auto& [type, count] : per_type) out.type_edges[type].reserve(count);
  out.edges.reserve(edges.size() - property_less);
  out.compact_edges.reserve(property_less);
  for (SnapshotEdge& e : edges) {
    const std::uint64_t id = e.record.id;
    check_id(id, "relationship");
    out.type_edges[e.record.type_id].insert(id);
    if (e.property_less) {
      out.compact_edges.insert_or_assign(
          id, CompactEdgeRecord{e.record.source, e.record.target, e.record.type_id});
    } else {
      collect_keys(e.record.properties, out.property_keys);
      out.edges.insert_or_assign(id, std::move(e.record));
    }
  }
  return out;
}

RecordTables rebuild_record_tables(std::vector<SnapshotNode> nodes,
                                   std::vector<SnapshotEdge> edges) {
  RecordTables out;
  parallel_jobs([&] { out.nodes = collect_node_tables(std::move(nodes)); },
                [&] { out.edges = collect_edge_tables(std::move(edges)); });
  return out;
}

GraphStore rebuild_store(std::vector<SnapshotNode> nodes, std::vector<SnapshotEdge> edges,
                         Interner interner, std::uint64_t next_node_id,
                         std::uint64_t next_edge_id) {
  auto [outgoing, incoming] = rebuild_adjacency(edges, next_node_id);
  RecordTables tables = rebuild_record_tables(std::move(nodes), std::move(edges));
  GraphStoreParts parts;
  parts.outgoing = std::move(outgoing);
  parts.incoming = std::move(incoming);
  parts.interner = std::move(interner);
  parts.nodes = std::move(tables.nodes.nodes);
  parts.label_nodes = std::move(tables.nodes.label_nodes);
  parts.edges = std::move(tables.edges.edges);
  parts.compact_edges = std::move(tables.edges.compact_edges);
  parts.type_edges = std::move(tables.edges.type_edges);
  parts.property_key_ids = std::move(tables.nodes.property_keys);
  for (std::uint64_t key : tables.edges.property_keys) parts.property_key_ids.insert(key);
  parts.next_node_id = next_node_id;
  parts.next_edge_id = next_edge_id;
  return GraphStore::assemble(std::move(parts));
}

}  // namespace lumivale::core
