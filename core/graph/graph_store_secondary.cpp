// The store's vector, full-text, point and text index operations: creation filled from the
// existing nodes, drops, lookups by name and by (label, property), searches, listings and the
// definitions a save keeps. Creating or dropping any of them advances the schema generation.
#include <algorithm>
#include <string>

#include "core/graph/graph_error.h"
#include "core/graph/graph_store.h"
#include "core/graph/meta_budget.h"
#include "core/graph/secondary_indexes.h"

namespace lumivale::core {
namespace {

[[noreturn]] void index_error(std::string message) {
  throw GraphError(GraphError::IndexError{std::move(message)});
}

std::string quoted(std::string_view name) { return "'" + std::string(name) + "'"; }

std::string not_found_message(SecondaryKind kind, std::string_view name) {
  switch (kind) {
    case SecondaryKind::Vector:
      return "index " + quoted(name) + " not found";
    case SecondaryKind::Fulltext:
      return "no such fulltext index: " + std::string(name);
    case SecondaryKind::Point:
      return "no such point index: " + std::string(name);
    case SecondaryKind::Text:
      return "no such text index: " + std::string(name);
  }
  return {};
}

// A reference system id as queries pass it and as the point trees key it.
std::int64_t signed_srid(std::uint64_t srid) { return static_cast<std::int64_t>(srid); }

std::array<double, 3> coords(Coord3 c) { return {c.x, c.y, c.z}; }

}  // namespace

// ---- Lookups ---------------------------------------------------------------------------------

const VectorIndex* GraphStore::vector_index_map_get(std::string_view name) const {
  const SecondaryIndexes* s = secondary_.get();
  return s == nullptr ? nullptr : registry_get(s->vector, name);
}

const FullTextIndex* GraphStore::fulltext_index_map_get(std::string_view name) const {
  const SecondaryIndexes* s = secondary_.get();
  return s == nullptr ? nullptr : registry_get(s->fulltext, name);
}

const PointIndex* GraphStore::point_index_map_get(std::string_view name) const {
  const SecondaryIndexes* s = secondary_.get();
  return s == nullptr ? nullptr : registry_get(s->point, name);
}

const TextIndex* GraphStore::text_index_map_get(std::string_view name) const {
  const SecondaryIndexes* s = secondary_.get();
  return s == nullptr ? nullptr : registry_get(s->text, name);
}

const PointIndex* GraphStore::point_index_for(std::uint32_t label, std::uint32_t property) const {
  const SecondaryIndexes* s = secondary_.get();
  return s == nullptr ? nullptr : registry_for(s->point, label, property);
}

const TextIndex* GraphStore::text_index_for(std::uint32_t label, std::uint32_t property) const {
  const SecondaryIndexes* s = secondary_.get();
  return s == nullptr ? nullptr : registry_for(s->text, label, property);
}

bool GraphStore::has_vector_index(std::string_view name) const {
  return vector_index_map_get(name) != nullptr;
}
bool GraphStore::has_fulltext_index(std::string_view name) const {
  return fulltext_index_map_get(name) != nullptr;
}
bool GraphStore::has_point_index(std::string_view name) const {
  return point_index_map_get(name) != nullptr;
}
bool GraphStore::has_text_index(std::string_view name) const {
  return text_index_map_get(name) != nullptr;
}

namespace {

// Both names resolved without interning; nullptr when either is unknown or no index covers them.
template <class Lookup>
auto index_on(const Interner& interner, std::string_view label, std::string_view property,
              Lookup&& lookup) -> decltype(lookup(0u, 0u)) {
  const std::optional<std::uint32_t> label_id = interner.lookup(label);
  if (!label_id) return nullptr;
  const std::optional<std::uint32_t> key_id = interner.lookup(property);
  if (!key_id) return nullptr;
  return lookup(*label_id, *key_id);
}

}  // namespace

bool GraphStore::has_point_index_on(std::string_view label, std::string_view property) const {
  return index_on(interner_, label, property, [&](std::uint32_t l, std::uint32_t k) {
           return point_index_for(l, k);
         }) != nullptr;
}

bool GraphStore::has_text_index_on(std::string_view label, std::string_view property) const {
  return index_on(interner_, label, property, [&](std::uint32_t l, std::uint32_t k) {
           return text_index_for(l, k);
         }) != nullptr;
}

// ---- Creation ---------------------------------------------------------------------------------

void GraphStore::create_vector_index(std::string_view name, std::string_view label,
                                     std::string_view property, std::uint64_t dimension,
                                     VectorSimilarity similarity, const HnswConfig& config) {
  file_meta_budget().check_meta(
      *this, {.names = {std::string(label), std::string(property)},
              .vector_indexes = {{std::string(name), std::string(label), std::string(property),
                                  dimension, similarity, config}}});
  const std::uint32_t label_id = intern_name(label);
  const std::uint32_t key_id = intern_name(property);
  schema_dirty_ = true;
  if (has_vector_index(name)) index_error("index " + quoted(name) + " already exists");
  VectorIndex index(std::string(name), label_id, key_id, dimension, similarity, config);
  // Ascending node id, so that every load of one file builds the same graph.
  if (const IdSet* members = label_nodes_.find(label_id)) {
    std::vector<std::uint64_t> ids(members->begin(), members->end());
    std::sort(ids.begin(), ids.end());
    for (std::uint64_t id : ids) {
      std::optional<std::vector<float>> vector = node_vector_property(*this, id, key_id);
      if (vector && vector->size() == dimension) index.insert_node(id, *vector);
    }
  }
  secondary_.ensure().vector.emplace(std::string(name), std::move(index));
  advance_schema_generation();
}

void GraphStore::create_fulltext_index(std::string_view name,
                                       const std::vector<std::string>& labels,
                                       const std::vector<std::string>& properties,
                                       Analyzer analyzer) {
  {
    MetaAddition extra{.names = labels};
    extra.names.insert(extra.names.end(), properties.begin(), properties.end());
    extra.fulltext_indexes.push_back({std::string(name), labels, properties, analyzer});
    file_meta_budget().check_meta(*this, extra);
  }
  std::vector<std::uint32_t> label_ids;
  std::vector<std::uint32_t> key_ids;
  for (const std::string& label : labels) label_ids.push_back(intern_name(label));
  for (const std::string& property : properties) key_ids.push_back(intern_name(property));
  schema_dirty_ = true;
  if (has_fulltext_index(name)) index_error("fulltext index " + quoted(name) + " already exists");
  FullTextIndex index(std::string(name), label_ids, key_ids, analyzer);
  for (std::uint32_t label_id : label_ids) {
    const IdSet* members = label_nodes_.find(label_id);
    if (members == nullptr) continue;
    for (std::uint64_t id : *members) {
      std::vector<std::string> texts = collect_node_texts(*this, id, key_ids);
      if (!texts.empty()) index.add_node(id, texts);
    }
  }
  secondary_.ensure().fulltext.emplace(std::string(name), std::move(index));
  advance_schema_generation();
}

void GraphStore::create_point_index(std::string_view name, std::string_view label,
                                    std::string_view property) {
  file_meta_budget().check_meta(
      *this, {.names = {std::string(label), std::string(property)},
              .point_indexes = {{std::string(name), std::string(label), std::string(property)}}});
  const std::uint32_t label_id = intern_name(label);
  const std::uint32_t key_id = intern_name(property);
  schema_dirty_ = true;
  if (has_point_index(name)) index_error("point index " + quoted(name) + " already exists");
  PointIndex index(std::string(name), label_id, key_id);
  if (const IdSet* members = label_nodes_.find(label_id)) {
    for (std::uint64_t id : *members) {
      if (std::optional<IndexedPoint> point = point_of(*this, id, key_id)) index.insert(id, *point);
    }
  }
  index.rebuild();
  secondary_.ensure().point.emplace(std::string(name), std::move(index));
  advance_schema_generation();
}

void GraphStore::create_text_index(std::string_view name, std::string_view label,
                                   std::string_view property) {
  file_meta_budget().check_meta(
      *this, {.names = {std::string(label), std::string(property)},
              .text_indexes = {{std::string(name), std::string(label), std::string(property)}}});
  const std::uint32_t label_id = intern_name(label);
  const std::uint32_t key_id = intern_name(property);
  schema_dirty_ = true;
  if (has_text_index(name)) index_error("text index " + quoted(name) + " already exists");
  TextIndex index(std::string(name), label_id, key_id);
  if (const IdSet* members = label_nodes_.find(label_id)) {
    for (std::uint64_t id : *members) {
      if (std::optional<std::string> text = node_text_property(*this, id, key_id)) {
        index.insert(id, *text);
      }
    }
  }
  secondary_.ensure().text.emplace(std::string(name), std::move(index));
  advance_schema_generation();
}

// ---- Drops and their undo ---------------------------------------------------------------------

std::shared_ptr<DetachedSecondaryIndex> GraphStore::detach_secondary_index(SecondaryKind kind,
                                                                           std::string_view name) {
  SecondaryIndexes* s = secondary_.get();
  auto take = [&](auto& registry) -> std::shared_ptr<DetachedSecondaryIndex> {
    auto it = registry.find(name);
    if (it == registry.end()) return nullptr;
    auto detached =
        std::make_shared<DetachedSecondaryIndex>(DetachedSecondaryIndex{std::move(it->second)});
    registry.erase(it);
    return detached;
  };
  std::shared_ptr<DetachedSecondaryIndex> detached;
  if (s != nullptr) {
    switch (kind) {
      case SecondaryKind::Vector:
        detached = take(s->vector);
        break;
      case SecondaryKind::Fulltext:
        detached = take(s->fulltext);
        break;
      case SecondaryKind::Point:
        detached = take(s->point);
        break;
      case SecondaryKind::Text:
        detached = take(s->text);
        break;
    }
  }
  if (detached == nullptr) index_error(not_found_message(kind, name));
  secondary_.release_if_empty();
  advance_schema_generation();
  return detached;
}

void GraphStore::restore_secondary_index(DetachedSecondaryIndex detached) {
  SecondaryIndexes& s = secondary_.ensure();
  std::visit(
      [&](auto& index) {
        using Index = std::decay_t<decltype(index)>;
        std::string name = index.name();
        if constexpr (std::is_same_v<Index, VectorIndex>) {
          s.vector.insert_or_assign(std::move(name), std::move(index));
        } else if constexpr (std::is_same_v<Index, FullTextIndex>) {
          s.fulltext.insert_or_assign(std::move(name), std::move(index));
        } else if constexpr (std::is_same_v<Index, PointIndex>) {
          s.point.insert_or_assign(std::move(name), std::move(index));
        } else {
          s.text.insert_or_assign(std::move(name), std::move(index));
        }
      },
      detached.index);
  advance_schema_generation();
}

void GraphStore::drop_vector_index(std::string_view name) {
  detach_secondary_index(SecondaryKind::Vector, name);
}
void GraphStore::drop_fulltext_index(std::string_view name) {
  detach_secondary_index(SecondaryKind::Fulltext, name);
}
void GraphStore::drop_point_index(std::string_view name) {
  detach_secondary_index(SecondaryKind::Point, name);
}
void GraphStore::drop_text_index(std::string_view name) {
  detach_secondary_index(SecondaryKind::Text, name);
}

// ---- Searches ---------------------------------------------------------------------------------

std::optional<ScoredIds> GraphStore::vector_search(std::string_view name,
                                                   std::span<const float> query, std::uint64_t k,
                                                   std::optional<std::uint64_t> ef) const {
  const VectorIndex* index = vector_index_map_get(name);
  if (index == nullptr) return std::nullopt;
  return index->search(query, k, ef);
}

std::optional<ScoredIds> GraphStore::fulltext_search(std::string_view name, std::string_view query,
                                                     std::size_t limit) const {
  const FullTextIndex* index = fulltext_index_map_get(name);
  if (index == nullptr) return std::nullopt;
  return index->search(query, limit);
}

std::optional<IdList> GraphStore::point_index_within_bbox(std::string_view label,
                                                          std::string_view property, Coord3 lower,
                                                          Coord3 upper, std::int64_t srid) const {
  const PointIndex* index =
      index_on(interner_, label, property,
               [&](std::uint32_t l, std::uint32_t k) { return point_index_for(l, k); });
  if (index == nullptr) return std::nullopt;
  return index->within_bbox(coords(lower), coords(upper), srid);
}

// Without a reference system, every tree of the index answers: the caller re-checks candidates
// against its own reference system anyway.
std::optional<IdList> GraphStore::point_index_within_bbox(std::string_view label,
                                                          std::string_view property, Coord3 lower,
                                                          Coord3 upper) const {
  const PointIndex* index =
      index_on(interner_, label, property,
               [&](std::uint32_t l, std::uint32_t k) { return point_index_for(l, k); });
  if (index == nullptr) return std::nullopt;
  IdList out;
  for (const auto& [srid, tree] : index->trees()) {
    IdList found = index->within_bbox(coords(lower), coords(upper), srid);
    out.insert(out.end(), found.begin(), found.end());
  }
  return out;
}

std::optional<ScoredIds> GraphStore::point_index_within_distance(std::string_view label,
                                                                 std::string_view property,
                                                                 Coord3 centre, double distance,
                                                                 std::uint64_t srid) const {
  const PointIndex* index =
      index_on(interner_, label, property,
               [&](std::uint32_t l, std::uint32_t k) { return point_index_for(l, k); });
  if (index == nullptr) return std::nullopt;
  return index->within_distance(centre.x, centre.y, centre.z, distance, signed_srid(srid));
}

std::optional<ScoredIds> GraphStore::point_index_nearest(std::string_view label,
                                                         std::string_view property, Coord3 point,
                                                         std::uint64_t count,
                                                         std::uint64_t srid) const {
  const PointIndex* index =
      index_on(interner_, label, property,
               [&](std::uint32_t l, std::uint32_t k) { return point_index_for(l, k); });
  if (index == nullptr) return std::nullopt;
  return index->nearest(point.x, point.y, point.z, count, signed_srid(srid));
}

std::optional<IdList> GraphStore::text_index_search(std::string_view label,
                                                    std::string_view property, TextMatchMode mode,
                                                    std::string_view text) const {
  const TextIndex* index =
      index_on(interner_, label, property,
               [&](std::uint32_t l, std::uint32_t k) { return text_index_for(l, k); });
  if (index == nullptr) return std::nullopt;
  return index->search(mode, text);
}

// ---- Listings and definitions -------------------------------------------------------------------

namespace {

std::string name_or_empty(const Interner& interner, std::uint32_t id) {
  return std::string(interner.try_name(id).value_or(""));
}

std::vector<std::string> names_of(const Interner& interner, std::span<const std::uint32_t> ids) {
  std::vector<std::string> names;
  names.reserve(ids.size());
  for (std::uint32_t id : ids) names.push_back(name_or_empty(interner, id));
  return names;
}

template <class Registry, class Make>
auto list_registry(const SecondaryIndexes* s, Registry SecondaryIndexes::*member, Make&& make) {
  std::vector<decltype(make(std::declval<const typename Registry::mapped_type&>()))> out;
  if (s == nullptr) return out;
  out.reserve((s->*member).size());
  for (const auto& [name, index] : s->*member) out.push_back(make(index));
  return out;
}

}  // namespace

std::vector<VectorIndexInfo> GraphStore::vector_indexes() const {
  return list_registry(secondary_.get(), &SecondaryIndexes::vector, [&](const VectorIndex& i) {
    return VectorIndexInfo{i.name(), name_or_empty(interner_, i.label()),
                           name_or_empty(interner_, i.property()), i.dimension(),
                           similarity_name(i.similarity())};
  });
}

std::vector<FulltextIndexInfo> GraphStore::fulltext_indexes() const {
  return list_registry(secondary_.get(), &SecondaryIndexes::fulltext, [&](const FullTextIndex& i) {
    return FulltextIndexInfo{i.name(), names_of(interner_, i.labels()),
                             names_of(interner_, i.properties()), analyzer_name(i.analyzer())};
  });
}

std::vector<PointIndexInfo> GraphStore::point_indexes() const {
  return list_registry(secondary_.get(), &SecondaryIndexes::point, [&](const PointIndex& i) {
    return PointIndexInfo{i.name(), name_or_empty(interner_, i.label()),
                          name_or_empty(interner_, i.property())};
  });
}

std::vector<TextIndexInfo> GraphStore::text_indexes() const {
  return list_registry(secondary_.get(), &SecondaryIndexes::text, [&](const TextIndex& i) {
    return TextIndexInfo{i.name(), name_or_empty(interner_, i.label()),
                         name_or_empty(interner_, i.property())};
  });
}

std::vector<VectorIndexDefinition> GraphStore::vector_index_definitions() const {
  return list_registry(secondary_.get(), &SecondaryIndexes::vector, [&](const VectorIndex& i) {
    return VectorIndexDefinition{i.name(),
                                 name_or_empty(interner_, i.label()),
                                 name_or_empty(interner_, i.property()),
                                 i.dimension(),
                                 i.similarity(),
                                 i.config()};
  });
}

std::vector<FulltextIndexDefinition> GraphStore::fulltext_index_definitions() const {
  return list_registry(secondary_.get(), &SecondaryIndexes::fulltext, [&](const FullTextIndex& i) {
    return FulltextIndexDefinition{i.name(), names_of(interner_, i.labels()),
                                   names_of(interner_, i.properties()), i.analyzer()};
  });
}

}  // namespace lumivale::core
