// The store's relationship index operations: property, composite and type-only indexes.
#include "core/graph/edge_index_registry.h"

#include "core/graph/composite_key.h"
#include "core/graph/graph_error.h"
#include "core/graph/graph_store.h"
#include "core/graph/index_fill.h"
#include "core/graph/meta_budget.h"

namespace lumivale::core {
namespace {

[[noreturn]] void index_error(std::string message) {
  throw GraphError(GraphError::IndexError{std::move(message)});
}

}  // namespace

void GraphStore::fill_edge_index(EdgeIndex& index, std::string_view property) {
  // Relationships without properties sit in the compact table and have nothing to index.
  index_fill::fill(index, property, interner_, type_edges_.find(index.type_id),
                   [&](std::uint64_t id) -> const CompactProps* {
                     const EdgeRecord* edge = edges_.find(id);
                     return edge == nullptr ? nullptr : &edge->properties;
                   });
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
  auto next = registry_to_change(schema_.edge);
  next->add(std::move(index));
  schema_.edge = std::move(next);
  advance_schema_generation();
}

void GraphStore::create_edge_index(std::string_view name, std::string_view type,
                                   std::optional<std::string_view> property) {
  {
    MetaAddition extra{.names = {std::string(type)}};
    if (property) extra.names.emplace_back(*property);
    extra.edge_indexes.push_back(
        {std::string(name), std::string(type), std::string(property.value_or(""))});
    file_meta_budget().check_meta(*this, extra);
  }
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
  auto next = registry_to_change(schema_.edge);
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
  return index->tree.ids(value);
}

std::vector<std::pair<std::uint32_t, IndexKey>> GraphStore::edge_composite_keys(
    std::uint32_t type_id, const CompactProps& props) const {
  std::vector<std::pair<std::uint32_t, IndexKey>> out;
  if (!schema_.edge->has_composite()) return out;
  for (const auto& [pair, index] : schema_.edge->by_key()) {
    if (pair.first != type_id || !index->composite) continue;
    std::optional<std::vector<std::uint32_t>> scratch;
    const std::vector<std::uint32_t>* ids = index_fill::components(*index, interner_, scratch);
    if (ids == nullptr) continue;
    if (auto key = composite_key(props, *ids)) out.emplace_back(pair.second, std::move(*key));
  }
  return out;
}

}  // namespace lumivale::core
