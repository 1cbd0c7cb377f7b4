#include "core/storage/meta_sections.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "core/graph/constraints.h"
#include "core/graph/fulltext/analyzer.h"
#include "core/graph/graph_error.h"
#include "core/graph/joined_names.h"
#include "core/graph/secondary_indexes.h"
#include "core/graph/vector/similarity.h"
#include "core/interner.h"
#include "core/storage/page.h"
#include "core/storage/record_codec.h"
#include "core/storage/statistics_conversion.h"

namespace lumivale::core {
namespace {

// Sections 0, 1 and 3 to 8 (names and counters, definitions); section 2 is left empty. With
// `no_counters`, section 0 holds zero id counters, as the name table's check encodes it.
std::array<std::vector<std::uint8_t>, kMetaSectionCount> encode_definition_sections(
    const GraphStore& graph, const MetaAddition& extra, bool no_counters = false) {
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
  header.next_node_id = no_counters ? 0 : graph.next_node_id();
  header.next_edge_id = no_counters ? 0 : graph.next_edge_id();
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
  // Measured as the name table's check measures it, with zero id counters and room kept for
  // whatever they come to (kCounterSlack).
  const std::size_t size = meta_page_bytes(encode_definition_sections(graph, extra, true));
  if (size + kCounterSlack > kMaxRecordSize) {
    throw GraphError(GraphError::RecordTooLarge{size, kMaxRecordSize - kCounterSlack});
  }
}

std::shared_ptr<const GraphStatistics> fit_statistics_to_meta_page(const GraphStore& graph,
                                                                   GraphStatistics stats) {
  const auto fitted =
      fitting_statistics(stats, statistics_room(encode_definition_sections(graph, {})));
  if (!fitted) return nullptr;
  if (fitted->second == 0) return std::make_shared<const GraphStatistics>(std::move(stats));
  return std::make_shared<const GraphStatistics>(trimmed_statistics(stats, fitted->second));
}

}  // namespace lumivale::core
