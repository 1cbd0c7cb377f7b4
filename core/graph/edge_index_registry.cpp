// The store's relationship index operations: property, composite and type-only indexes.
#include "core/graph/edge_index_registry.h"

#include "core/graph/composite_key.h"
#include "core/graph/graph_error.h"
#include "core/graph/graph_store.h"

namespace lumivale::core {
namespace {

[[noreturn]] void index_error(std::string message) {
  throw GraphError(GraphError::IndexError{std::move(message)});
}

}  // namespace

void GraphStore::fill_edge_index(EdgeIndex& index, std::string_view property) {
  index.composite = is_composite_name(property);
  if (index.composite) index.components = resolve_components(interner_, property);
  const IdSet* members = type_edges_.find(index.type_id);
  if (members == nullptr) return;
  if (index.composite && !index.components) return;
  for (std::uint64_t id : *members) {
    // Relationships without properties sit in the compact table and have nothing to index.
    const EdgeRecord* edge = edges_.find(id);
    if (edge == nullptr) continue;
    if (index.composite) {
      if (auto key = composite_key(edge->properties, *index.components)) {
        index.tree.insert(std::move(*key), id);
      }
    } else if (auto value = edge->properties.get(index.key_id)) {
      if (auto key = IndexKey::from_property_value(*value)) index.tree.insert(std::move(*key), id);
    }
  }
}

void GraphStore::register_edge_index(std::string_view name, std::uint32_t type_id,
                                     std::uint32_t key_id, std::string_view property) {
  if (schema_.edge->find_name(name)) {
    index_error("edge index '" + std::string(name) + "' already exists");
  }
  if (schema_.edge->find(type_id, key_id)) {
    index_error("an edge index already exists for that type/property combination");
  }
  auto index = std::make_shared<EdgeIndex>();
  index->name = std::string(name);
  index->key_id = key_id;
  index->type_id = type_id;
  fill_edge_index(*index, property);
  auto next = std::make_shared<EdgeIndexRegistry>(*schema_.edge);
  next->add(std::move(index));
  schema_.edge = std::move(next);
  advance_schema_generation();
}

void GraphStore::create_edge_index(std::string_view name, std::string_view type,
                                   std::optional<std::string_view> property) {
  const std::uint32_t type_id = intern_name(type);
  if (property) {
    const std::uint32_t key_id = intern_name(*property);
    register_edge_index(name, type_id, key_id, *property);
    return;
  }
  if (schema_.edge->find_name(name)) {
    index_error("edge index '" + std::string(name) + "' already exists");
  }
  if (schema_.edge->type_only().contains(type_id)) {
    index_error("an edge type-only index already exists for that type");
  }
  auto next = std::make_shared<EdgeIndexRegistry>(*schema_.edge);
  next->add_type_only(std::string(name), type_id);
  schema_.edge = std::move(next);
  advance_schema_generation();
}

void GraphStore::drop_edge_index(std::string_view name) {
  if (!schema_.edge->find_name(name)) {
    index_error("edge index '" + std::string(name) + "' not found");
  }
  auto next = std::make_shared<EdgeIndexRegistry>(*schema_.edge);
  next->remove(name);
  schema_.edge = std::move(next);
  advance_schema_generation();
}

std::optional<IdList> GraphStore::edge_index_seek(std::string_view type, std::string_view property,
                                                  const IndexKey& value) const {
  const auto type_id = interner_.lookup(type);
  const auto key_id = interner_.lookup(property);
  if (!type_id || !key_id) return std::nullopt;
  const EdgeIndex* index = schema_.edge->find(*type_id, *key_id);
  if (index == nullptr) return std::nullopt;
  const PostingList* ids = index->tree.find(value);
  if (ids == nullptr) return IdList{};
  return IdList(ids->begin(), ids->end());
}

std::vector<std::pair<std::uint32_t, IndexKey>> GraphStore::edge_composite_keys(
    std::uint32_t type_id, const CompactProps& props) const {
  std::vector<std::pair<std::uint32_t, IndexKey>> out;
  if (!schema_.edge->has_composite()) return out;
  for (const auto& [pair, index] : schema_.edge->by_key()) {
    if (pair.first != type_id || !index->composite) continue;
    std::optional<std::vector<std::uint32_t>> resolved;
    const std::vector<std::uint32_t>* ids = index->components ? &*index->components : nullptr;
    if (ids == nullptr) {
      std::optional<std::string_view> joined = interner_.try_name(pair.second);
      if (!joined) continue;
      resolved = resolve_components(interner_, *joined);
      if (!resolved) continue;
      ids = &*resolved;
    }
    if (auto key = composite_key(props, *ids)) out.emplace_back(pair.second, std::move(*key));
  }
  return out;
}

}  // namespace lumivale::core
