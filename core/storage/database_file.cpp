#include "core/storage/database_file.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "core/graph/constraints.h"
#include "core/graph/fulltext/analyzer.h"
#include "core/graph/graph_error.h"
#include "core/graph/joined_names.h"
#include "core/graph/parallel_jobs.h"
#include "core/graph/secondary_indexes.h"
#include "core/graph/statistics.h"
#include "core/graph/vector/hnsw_graph.h"
#include "core/graph/vector/similarity.h"
#include "core/interner.h"
#include "core/storage/database_lock.h"
#include "core/storage/page.h"
#include "core/storage/record_codec.h"
#include "core/storage/snapshot_file.h"
#include "core/storage/statistics_section.h"

namespace lumivale::core {
namespace {

[[noreturn]] void contradiction(std::string text) {
  throw GraphError(GraphError::InvalidFormat{std::move(text)});
}

void check_name_id(std::uint32_t id, std::uint32_t names, const char* what, std::uint64_t owner) {
  if (id >= names) {
    contradiction(std::string(what) + " " + std::to_string(owner) + " refers to name id " +
                  std::to_string(id) + " beyond the " + std::to_string(names) + " stored names");
  }
}

void register_keys(const CompactProps& props, std::uint32_t names, const char* what,
                   std::uint64_t owner, GraphStore::KeyIdSet& keys) {
  for (std::uint32_t key : props.keys()) {
    check_name_id(key, names, what, owner);
    keys.insert(key);
  }
}

StatValue stat_value(const IndexKey& key) {
  return std::visit([](const auto& v) { return StatValue(v); }, key.data());
}

IndexKey index_key(const StatValue& value) {
  return std::visit([](const auto& v) { return IndexKey(IndexKey::Data(v)); }, value);
}

// The stored form of the graph's statistics, each map in name order so equal statistics give
// equal bytes.
StatisticsSection statistics_section(const GraphStatistics& stats) {
  StatisticsSection out;
  out.node_count = stats.node_count;
  out.edge_count = stats.edge_count;
  out.generation = stats.generation;
  for (const auto& [label, l] : stats.label_stats) {
    out.labels.push_back({label, StoredLabelStats{l.count, l.avg_degree}});
  }
  for (const auto& [type, t] : stats.type_stats) {
    out.edge_types.push_back(
        {type, StoredEdgeTypeStats{t.count, t.distinct_sources, t.distinct_targets}});
  }
  for (const auto& [key, p] : stats.property_stats) {
    StoredPropertyStats stored;
    stored.non_null_count = p.non_null_count;
    stored.distinct_count = p.distinct_count;
    if (p.histogram) {
      StoredHistogram h;
      for (const IndexKey& bound : p.histogram->bounds) h.boundaries.push_back(stat_value(bound));
      h.values_per_bucket = p.histogram->rows_per_bucket;
      h.distinct_count = p.histogram->distinct_count;
      stored.histogram = std::move(h);
    }
    if (p.min) stored.min = stat_value(*p.min);
    if (p.max) stored.max = stat_value(*p.max);
    out.properties.push_back({key, std::move(stored)});
  }
  auto by_name = [](const auto& a, const auto& b) { return a.first < b.first; };
  std::sort(out.labels.begin(), out.labels.end(), by_name);
  std::sort(out.edge_types.begin(), out.edge_types.end(), by_name);
  std::sort(out.properties.begin(), out.properties.end(), by_name);
  return out;
}

std::shared_ptr<const GraphStatistics> graph_statistics(const StatisticsSection& s) {
  auto out = std::make_shared<GraphStatistics>();
  out->node_count = s.node_count;
  out->edge_count = s.edge_count;
  out->generation = s.generation;
  for (const auto& [label, l] : s.labels)
    out->label_stats[label] = LabelStats{l.node_count, l.avg_degree};
  for (const auto& [type, t] : s.edge_types) {
    out->type_stats[type] = TypeStats{t.count, t.distinct_sources, t.distinct_targets};
  }
  for (const auto& [key, p] : s.properties) {
    PropertyStats stats;
    stats.non_null_count = p.non_null_count;
    stats.distinct_count = p.distinct_count;
    if (p.histogram) {
      Histogram h;
      for (const StatValue& v : p.histogram->boundaries) h.bounds.push_back(index_key(v));
      h.rows_per_bucket = p.histogram->values_per_bucket;
      h.distinct_count = p.histogram->distinct_count;
      stats.histogram = std::move(h);
    }
    if (p.min) stats.min = index_key(*p.min);
    if (p.max) stats.max = index_key(*p.max);
    out->property_stats[key] = std::move(stats);
  }
  return out;
}

// One direction's adjacency from (owner node, entry) pairs. Each node's list is ordered by
// relationship id, which is creation order: the file holds relationships table by table, and a
// table's order changes with deletions, so the stored order would not survive a save.
Adjacency build_adjacency(std::vector<std::pair<std::uint64_t, AdjEntry>> items,
                          std::uint64_t id_bound, bool dense) {
  if (!dense) {
    std::sort(items.begin(), items.end(),
              [](const auto& a, const auto& b) { return a.second.edge_id < b.second.edge_id; });
    Adjacency adjacency;
    for (const auto& [node, entry] : items) adjacency.push(node, entry);
    return adjacency;
  }
  std::vector<Adjacency::Offset> offsets(id_bound);
  for (const auto& [node, entry] : items) ++offsets[node].count;
  std::uint32_t start = 0;
  for (Adjacency::Offset& o : offsets) {
    o.start = start;
    start += o.count;
    o.count = 0;
  }
  std::vector<AdjEntry> entries(items.size());
  for (const auto& [node, entry] : items) {
    Adjacency::Offset& o = offsets[node];
    entries[o.start + o.count++] = entry;
  }
  for (const Adjacency::Offset& o : offsets) {
    std::sort(entries.begin() + o.start, entries.begin() + o.start + o.count,
              [](const AdjEntry& a, const AdjEntry& b) { return a.edge_id < b.edge_id; });
  }
  return Adjacency(std::move(offsets), std::move(entries));
}

GraphStore rebuild(SnapshotContents& c, IdMap<RecordLocation>& node_locations,
                   IdMap<RecordLocation>& edge_locations) {
  GraphStoreParts parts;
  parts.interner = Interner::from_names(c.header.names);
  const std::uint32_t names = parts.interner.size();
  GraphStore::KeyIdSet edge_keys;
  std::uint64_t max_node = 0;
  for (const LoadedNodeRecord& r : c.nodes) max_node = std::max(max_node, r.node.id);
  std::uint64_t max_edge = 0;
  for (const LoadedEdgeRecord& r : c.edges) max_edge = std::max(max_edge, r.edge.id);
  // Presence bits answer "is this node stored" and "was this relationship seen" without a hash
  // lookup per relationship; with sparse ids the tables are asked instead.
  const bool dense_nodes = max_node <= 4 * c.nodes.size() + 1024;
  const bool dense_edges = max_edge <= 4 * c.edges.size() + 1024;
  std::vector<bool> node_present(dense_nodes ? max_node + 1 : 0);
  std::vector<bool> edge_seen(dense_edges ? max_edge + 1 : 0);

  // Phase 1, side by side: the location maps and the node table with its label sets.
  parallel_jobs(
      [&] {
        node_locations.reserve(c.nodes.size());
        for (const LoadedNodeRecord& r : c.nodes)
          node_locations.insert_or_assign(r.node.id, r.location);
      },
      [&] {
        edge_locations.reserve(c.edges.size());
        for (const LoadedEdgeRecord& r : c.edges)
          edge_locations.insert_or_assign(r.edge.id, r.location);
      },
      [&] {
        parts.nodes.reserve(c.nodes.size());
        for (LoadedNodeRecord& r : c.nodes) {
          const std::uint64_t id = r.node.id;
          if (id > kMaxAdjacencyId - 1)
            contradiction("node id " + std::to_string(id) + " is too large");
          for (std::uint32_t label : r.node.labels) check_name_id(label, names, "node", id);
          register_keys(r.node.properties, names, "node", id, parts.property_key_ids);
          bool inserted = false;
          NodeRecord& slot = parts.nodes.try_emplace(id, &inserted);
          if (!inserted) contradiction("node id " + std::to_string(id) + " is stored twice");
          for (std::uint32_t label : r.node.labels) parts.label_nodes.try_emplace(label).insert(id);
          slot = std::move(r.node);
          if (dense_nodes) node_present[id] = true;
        }
      });
  c.nodes.clear();
  c.nodes.shrink_to_fit();

  // Phase 2, side by side: the relationship tables with their type sets, and both adjacency
  // directions (their entries are only kept when the tables find every relationship sound).
  const std::uint64_t bound = parts.nodes.size() == 0 ? 0 : max_node + 1;
  // Offsets are indexed by node id, so sparse ids far above the node count would size them by the
  // largest id; such lists go through the overlay instead.
  const bool dense = dense_nodes;
  auto node_stored = [&](std::uint64_t id) {
    return dense_nodes ? id < node_present.size() && node_present[id] : parts.nodes.contains(id);
  };
  auto adjacency = [&](bool outgoing) {
    std::vector<std::pair<std::uint64_t, AdjEntry>> items;
    items.reserve(c.edges.size());
    for (const LoadedEdgeRecord& r : c.edges) {
      const EdgeRecord& e = r.edge;
      const std::uint64_t owner = outgoing ? e.source : e.target;
      const std::uint64_t other = outgoing ? e.target : e.source;
      if (owner >= bound) continue;  // reported by the table phase
      items.emplace_back(owner, AdjEntry{static_cast<std::uint32_t>(e.id),
                                         static_cast<std::uint32_t>(other), e.type_id});
    }
    return build_adjacency(std::move(items), bound, dense);
  };
  parallel_jobs(
      [&] {
        std::size_t with_props = 0;
        for (const LoadedEdgeRecord& r : c.edges) with_props += r.edge.properties.empty() ? 0 : 1;
        parts.edges.reserve(with_props);
        parts.compact_edges.reserve(c.edges.size() - with_props);
        for (LoadedEdgeRecord& r : c.edges) {
          EdgeRecord& e = r.edge;
          if (e.id > kMaxAdjacencyId - 1) {
            contradiction("relationship id " + std::to_string(e.id) + " is too large");
          }
          check_name_id(e.type_id, names, "relationship", e.id);
          if (!node_stored(e.source) || !node_stored(e.target)) {
            contradiction("relationship " + std::to_string(e.id) +
                          " connects a node that is not stored");
          }
          bool fresh = true;
          if (dense_edges) {
            fresh = !edge_seen[e.id];
            edge_seen[e.id] = true;
          } else {
            fresh = !parts.edges.contains(e.id) && !parts.compact_edges.contains(e.id);
          }
          if (!fresh) {
            contradiction("relationship id " + std::to_string(e.id) + " is stored twice");
          }
          const std::uint64_t id = e.id;
          const std::uint32_t type = e.type_id;
          if (e.properties.empty()) {
            parts.compact_edges.insert_or_assign(id, CompactEdgeRecord{e.source, e.target, type});
          } else {
            register_keys(e.properties, names, "relationship", id, edge_keys);
            parts.edges.insert_or_assign(id, std::move(e));
          }
          parts.type_edges.try_emplace(type).insert(id);
        }
      },
      [&] { parts.outgoing = adjacency(true); }, [&] { parts.incoming = adjacency(false); });
  c.edges.clear();
  for (std::uint64_t key : edge_keys) parts.property_key_ids.insert(key);
  parts.next_node_id = c.header.next_node_id;
  parts.next_edge_id = c.header.next_edge_id;
  if (c.statistics) parts.statistics = graph_statistics(*c.statistics);
  return GraphStore::assemble(std::move(parts));
}

// Runs one re-creation; a failure skips the definition and is reported in `skipped`.
template <class F>
void attempt(std::vector<std::string>& skipped, const std::string& what, F&& create) {
  try {
    create();
  } catch (const GraphError& e) {
    skipped.push_back(what + ": " + e.what());
  }
}

// Property indexes, constraints, relationship indexes and vector indexes, in that order.
void recreate_definitions(GraphStore& g, const SnapshotContents& c,
                          std::vector<std::string>& skipped) {
  auto attempt = [&](const std::string& what, auto&& create) {
    lumivale::core::attempt(skipped, what, create);
  };
  for (const IndexDef& d : c.property_indexes) {
    attempt("property index " + d.name + " on " + d.label + "(" + d.property + ")",
            [&] { g.create_index(d.name, d.label, d.property); });
  }
  for (const ConstraintDef& d : c.constraints) {
    attempt("constraint " + d.name + " on " + d.label + "(" + d.properties + ") of kind " + d.kind,
            [&] { create_constraint_from_definition(g, d.name, d.label, d.properties, d.kind); });
  }
  for (const IndexDef& d : c.edge_indexes) {
    attempt("relationship index " + d.name + " on " + d.label + "(" + d.property + ")", [&] {
      g.create_edge_index(
          d.name, d.label,
          d.property.empty() ? std::nullopt : std::optional<std::string_view>(d.property));
    });
  }
  for (const VectorIndexDef& d : c.vector_indexes) {
    const std::string what = "vector index " + d.name + " on " + d.label + "(" + d.property + ")";
    const std::optional<VectorSimilarity> sim = parse_vector_similarity(d.similarity);
    if (!sim) {
      skipped.push_back(what + ": unknown similarity " + d.similarity);
      continue;
    }
    HnswConfig config;
    config.m = d.m;
    config.ef_construction = d.ef_construction;
    config.ef_search = d.ef_search;
    config.seed = d.seed;
    config.quantization = d.quantization != 0;
    attempt(what,
            [&] { g.create_vector_index(d.name, d.label, d.property, d.dimension, *sim, config); });
  }
}

// Full-text, point and text indexes, filled from the loaded nodes after the rebuild.
void recreate_secondary_indexes(GraphStore& g, const SnapshotContents& c,
                                std::vector<std::string>& skipped) {
  auto attempt = [&](const std::string& what, auto&& create) {
    lumivale::core::attempt(skipped, what, create);
  };
  for (const FulltextIndexDef& d : c.fulltext_indexes) {
    const std::string what = "full-text index " + d.name;
    const std::optional<Analyzer> analyzer = parse_fulltext_analyzer(d.analyzer);
    if (!analyzer) {
      skipped.push_back(what + ": unknown analyzer " + d.analyzer);
      continue;
    }
    attempt(what, [&] { g.create_fulltext_index(d.name, d.labels, d.properties, *analyzer); });
  }
  for (const PointIndexDef& d : c.point_indexes) {
    attempt("point index " + d.name + " on " + d.label + "(" + d.property + ")",
            [&] { g.create_point_index(d.name, d.label, d.property); });
  }
  for (const PointIndexDef& d : c.text_indexes) {
    attempt("text index " + d.name + " on " + d.label + "(" + d.property + ")",
            [&] { g.create_text_index(d.name, d.label, d.property); });
  }
}

}  // namespace

namespace {

// Sections 0, 1 and 3 to 8 (names and counters, definitions); section 2 is left empty.
std::array<std::vector<std::uint8_t>, kMetaSectionCount> encode_definition_sections(
    const GraphStore& graph, const MetaAddition& extra) {
  std::array<std::vector<std::uint8_t>, kMetaSectionCount> s;
  SnapshotHeader header;
  const Interner& interner = graph.interner();
  header.names.reserve(interner.size());
  for (std::uint32_t id = 0; id < interner.size(); ++id)
    header.names.emplace_back(interner.name(id));
  for (const std::string& name : extra.names) {
    if (interner.lookup(name) || std::find(header.names.begin() + interner.size(),
                                           header.names.end(), name) != header.names.end()) {
      continue;
    }
    header.names.emplace_back(name);
  }
  header.next_node_id = graph.next_node_id();
  header.next_edge_id = graph.next_edge_id();
  s[0] = encode_snapshot_header(header);
  // Definitions only, never index entries; names through the interner.
  auto name_of = [&](std::uint32_t id) { return std::string(interner.try_name(id).value_or("")); };
  std::vector<IndexDef> property_indexes;
  for (const auto& [pair, index] : graph.indexes()->by_key()) {
    property_indexes.push_back({index->name, name_of(index->label_id), name_of(index->key_id)});
  }
  std::vector<ConstraintDef> constraints;
  for (const Constraint& c : graph.constraints()->constraints()) {
    std::string properties = name_of(c.key);
    for (std::uint32_t k : c.extra_keys) properties += kNameSeparator + name_of(k);
    constraints.push_back({c.name, name_of(c.label_or_type), std::move(properties),
                           constraint_kind_text(c.on_relationships, c.kind)});
  }
  std::vector<IndexDef> edge_indexes;
  for (const EdgeIndexInfo& e : graph.list_edge_indexes()) {
    edge_indexes.push_back({e.name, name_of(e.type_id), e.key_id ? name_of(*e.key_id) : ""});
  }
  auto append = [](auto& to, const auto& from) { to.insert(to.end(), from.begin(), from.end()); };
  append(property_indexes, extra.node_indexes);
  append(constraints, extra.constraints);
  append(edge_indexes, extra.edge_indexes);
  s[1] = encode_index_defs(property_indexes);
  s[3] = encode_constraint_defs(constraints);
  s[4] = encode_index_defs(edge_indexes);
  std::vector<VectorIndexDefinition> vector_definitions = graph.vector_index_definitions();
  append(vector_definitions, extra.vector_indexes);
  std::vector<VectorIndexDef> vector_indexes;
  for (const VectorIndexDefinition& d : vector_definitions) {
    vector_indexes.push_back({d.name, d.label, d.property, d.dimension,
                              std::string(similarity_name(d.similarity)), d.config.m,
                              d.config.ef_construction, d.config.ef_search, d.config.seed,
                              static_cast<std::uint8_t>(d.config.quantization ? 1 : 0)});
  }
  std::vector<FulltextIndexDefinition> fulltext_definitions = graph.fulltext_index_definitions();
  append(fulltext_definitions, extra.fulltext_indexes);
  std::vector<FulltextIndexDef> fulltext_indexes;
  for (FulltextIndexDefinition& d : fulltext_definitions) {
    fulltext_indexes.push_back({std::move(d.name), std::move(d.labels), std::move(d.properties),
                                std::string(analyzer_name(d.analyzer))});
  }
  auto named_defs = [](const std::vector<TextIndexInfo>& infos) {
    std::vector<PointIndexDef> defs;
    defs.reserve(infos.size());
    for (const TextIndexInfo& i : infos) defs.push_back({i.name, i.label, i.property});
    return defs;
  };
  s[5] = encode_vector_index_defs(vector_indexes);
  s[6] = encode_fulltext_index_defs(fulltext_indexes);
  std::vector<PointIndexDef> point_indexes = named_defs(graph.point_indexes());
  std::vector<PointIndexDef> text_indexes = named_defs(graph.text_indexes());
  append(point_indexes, extra.point_indexes);
  append(text_indexes, extra.text_indexes);
  s[7] = encode_point_index_defs(point_indexes);
  s[8] = encode_point_index_defs(text_indexes);
  return s;
}

// Page bytes that the records of `sections` take, counting one slot entry for each record but
// the first (a record that fits an empty page alone already has its slot entry counted).
std::size_t meta_page_bytes(const std::array<std::vector<std::uint8_t>, kMetaSectionCount>& s) {
  std::size_t size = (s.size() - 1) * kSlotEntrySize;
  for (const auto& section : s) size += encode_record(section).size();
  return size;
}

// The statistics at trimming step `step`: 0 all of them, 1 without histograms, 2 without
// per-property entries, 3 the totals alone.
GraphStatistics trimmed_statistics(const GraphStatistics& stats, int step) {
  GraphStatistics out = stats;
  if (step >= 1) {
    for (auto& [key, p] : out.property_stats) p.histogram.reset();
  }
  if (step >= 2) out.property_stats.clear();
  if (step >= 3) {
    out.label_stats.clear();
    out.type_stats.clear();
  }
  return out;
}
constexpr int kTrimSteps = 4;

// The archive of the first trimming step of `stats` whose record takes at most `room` bytes,
// with that step; none when not even the totals fit (or cannot be archived).
std::optional<std::pair<std::vector<std::uint8_t>, int>> fitting_statistics(
    const GraphStatistics& stats, std::size_t room) {
  for (int step = 0; step < kTrimSteps; ++step) {
    try {
      std::vector<std::uint8_t> archive =
          encode_statistics(statistics_section(trimmed_statistics(stats, step)));
      if (encode_record(archive).size() <= room) return std::pair(std::move(archive), step);
    } catch (const GraphError& e) {
      // A string too long to archive: a later step may leave it out.
      if (e.kind() != GraphErrorKind::Serialization) throw;
    }
  }
  return std::nullopt;
}

// Room left in the meta page for the statistics record beside the other sections.
std::size_t statistics_room(const std::array<std::vector<std::uint8_t>, kMetaSectionCount>& s) {
  const std::size_t used = meta_page_bytes(s) - encode_record(s[2]).size();
  return used >= kMaxRecordSize ? 0 : kMaxRecordSize - used;
}

}  // namespace

std::array<std::vector<std::uint8_t>, kMetaSectionCount> encode_meta_sections(
    const GraphStore& graph, const MetaAddition& extra) {
  std::array<std::vector<std::uint8_t>, kMetaSectionCount> s =
      encode_definition_sections(graph, extra);
  // Statistics give way to definitions: they take what room the others leave, trimmed as
  // fit_statistics_to_meta_page says, and the empty record that means "none" when even their
  // totals do not fit; the planner then works without them until the next analysis.
  if (const auto stats = graph.statistics()) {
    if (auto fitted = fitting_statistics(*stats, statistics_room(s)))
      s[2] = std::move(fitted->first);
  }
  return s;
}

void check_meta_page_fits(const GraphStore& graph, const MetaAddition& extra) {
  // The same encoding a save writes, with the statistics as the empty record they give way to.
  if (graph.loading_definitions()) return;
  const std::size_t size = meta_page_bytes(encode_definition_sections(graph, extra));
  if (size > kMaxRecordSize) throw GraphError(GraphError::RecordTooLarge{size, kMaxRecordSize});
}

std::shared_ptr<const GraphStatistics> fit_statistics_to_meta_page(const GraphStore& graph,
                                                                   GraphStatistics stats) {
  const auto fitted =
      fitting_statistics(stats, statistics_room(encode_definition_sections(graph, {})));
  if (!fitted) return nullptr;
  if (fitted->second == 0) return std::make_shared<const GraphStatistics>(std::move(stats));
  return std::make_shared<const GraphStatistics>(trimmed_statistics(stats, fitted->second));
}

void write_database_file(const std::filesystem::path& db_path, const GraphStore& graph,
                         std::span<const std::uint8_t> catalogue, std::uint64_t checkpoint_lsn,
                         const platform::FileLock* held_lock, WrittenLocations* locations) {
  std::optional<platform::FileLock> own_lock;
  if (held_lock == nullptr) own_lock.emplace(lock_database_file(db_path));
  const auto sections = encode_meta_sections(graph);
  SnapshotFileWriter w(db_path);
  WrittenLocations written;
  if (locations != nullptr) {
    written.nodes.reserve(graph.nodes().size());
    written.edges.reserve(graph.edge_count());
  }
  for (const auto& [id, node] : graph.nodes()) {
    const RecordLocation loc = w.add_node(id, std::span(node.labels.data(), node.labels.size()),
                                          node.properties.bytes(), node.properties.count());
    if (locations != nullptr) written.nodes.insert_or_assign(id, loc);
  }
  for (const auto& [id, edge] : graph.edges()) {
    const RecordLocation loc = w.add_edge(id, edge.type_id, edge.source, edge.target,
                                          edge.properties.bytes(), edge.properties.count());
    if (locations != nullptr) written.edges.insert_or_assign(id, loc);
  }
  for (const auto& [id, edge] : graph.compact_edges()) {
    const RecordLocation loc = w.add_edge(id, edge.type_id, edge.source, edge.target, {}, 0);
    if (locations != nullptr) written.edges.insert_or_assign(id, loc);
  }
  w.commit(sections, catalogue, checkpoint_lsn);
  if (locations != nullptr) {
    written.node_hint = w.node_hint();
    written.edge_hint = w.edge_hint();
    *locations = std::move(written);
  }
}

LoadedFile load_database_file(const std::filesystem::path& db_path) {
  SnapshotContents c = read_snapshot_file(db_path);
  IdMap<RecordLocation> node_locations, edge_locations;
  GraphStore graph = rebuild(c, node_locations, edge_locations);
  std::vector<std::string> skipped;
  // The definitions come from a page that held them all: one check after the last (instead of one
  // per definition) keeps the load linear in their number.
  graph.set_loading_definitions(true);
  recreate_definitions(graph, c, skipped);
  // Re-creating what the file held is not a change to save again; the secondary indexes that
  // follow mark the schema changed again, as their contents are rebuilt rather than stored.
  graph.clear_dirty();
  recreate_secondary_indexes(graph, c, skipped);
  graph.set_loading_definitions(false);
  check_meta_page_fits(graph, {});
  return LoadedFile{std::move(c.page_file),    std::move(graph),          std::move(node_locations),
                    std::move(edge_locations), std::move(c.user_catalog), std::move(skipped)};
}

}  // namespace lumivale::core
