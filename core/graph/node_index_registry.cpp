// The store's node property and composite index operations: creation with back-filling, drops,
// equality and range seeks, and the schema generation.
#include "core/graph/node_index_registry.h"

#include "core/graph/composite_key.h"
#include "core/graph/graph_error.h"
#include "core/graph/graph_store.h"
#include "core/graph/index_fill.h"
#include "core/graph/joined_names.h"
#include "core/graph/meta_budget.h"

namespace lumivale::core {
namespace {

[[noreturn]] void index_error(std::string message) {
  throw GraphError(GraphError::IndexError{std::move(message)});
}

// The index on `label`.`property`, or null when either name was never used or no index exists.
const NodeIndex* named_index(const Interner& interner, const NodeIndexRegistry& registry,
                             std::string_view label, std::string_view property) {
  const auto label_id = interner.lookup(label);
  const auto key_id = interner.lookup(property);
  if (!label_id || !key_id) return nullptr;
  return registry.find(*label_id, *key_id);
}

}  // namespace

void NodeIndex::enter(std::optional<IndexKey> key, bool integer, std::uint64_t id) {
  if (key) tree.insert(std::move(*key), id);
  if (!integer && !composite) other_kinds.insert(id);
}

void NodeIndex::leave(const std::optional<IndexKey>& key, std::uint64_t id) {
  if (key) tree.remove(*key, id);
  if (!composite) other_kinds.erase(id);
}

void GraphStore::advance_schema_generation() {
  auto next = std::make_shared<NodeIndexRegistry>(*schema_.node);
  next->advance_generation();
  schema_.node = std::move(next);
  schema_dirty_ = true;
}

void GraphStore::fill_node_index(NodeIndex& index, std::string_view property) {
  index_fill::fill(index, property, interner_, label_nodes_.find(index.label_id),
                   [&](std::uint64_t id) -> const CompactProps* {
                     const NodeRecord* node = nodes_.find(id);
                     return node == nullptr ? nullptr : &node->properties;
                   });
}

void GraphStore::register_node_index(std::string_view name, std::uint32_t label_id,
                                     std::uint32_t key_id, std::string_view property) {
  if (schema_.node->find_name(name))
    index_error("index '" + std::string(name) + "' already exists");
  if (schema_.node->find(label_id, key_id)) {
    index_error("an index already exists for that label/property combination");
  }
  auto index = std::make_shared<NodeIndex>();
  index->name = std::string(name);
  index->label_id = label_id;
  index->key_id = key_id;
  fill_node_index(*index, property);
  // Published as a new registry: a reader holding the old one keeps a consistent list.
  auto next = registry_to_change(schema_.node);
  next->add(std::move(index));
  next->advance_generation();
  schema_.node = std::move(next);
  schema_dirty_ = true;
}

void GraphStore::create_index(std::string_view name, std::string_view label,
                              std::string_view property) {
  // A definition the database file could not hold is refused before any name is interned.
  file_meta_budget().check_meta(
      *this, {.names = {std::string(label), std::string(property)},
              .node_indexes = {{std::string(name), std::string(label), std::string(property)}}});
  // Names stay interned even when the registration fails; the key is not a property in use.
  const std::uint32_t label_id = intern_name(label);
  const std::uint32_t key_id = intern_name(property);
  register_node_index(name, label_id, key_id, property);
}

void GraphStore::create_composite_index(std::string_view name, std::string_view label_or_type,
                                        std::span<const std::string> properties,
                                        bool relationship) {
  if (properties.size() < 2) index_error("composite indexes need at least two properties");
  for (const std::string& p : properties) {
    if (is_composite_name(p)) index_error("property names may not contain the reserved separator");
  }
  const std::string joined = join_names(properties);
  {
    MetaAddition extra{.names = {properties.begin(), properties.end()}};
    extra.names.emplace_back(label_or_type);
    extra.names.push_back(joined);
    (relationship ? extra.edge_indexes : extra.node_indexes)
        .push_back({std::string(name), std::string(label_or_type), joined});
    file_meta_budget().check_meta(*this, extra);
  }
  for (const std::string& p : properties) intern_name(p);
  const std::uint32_t target = intern_name(label_or_type);
  const std::uint32_t key_id = intern_name(joined);
  if (relationship) {
    register_edge_index(name, target, key_id, joined);
  } else {
    register_node_index(name, target, key_id, joined);
  }
}

void GraphStore::drop_index(std::string_view name) {
  if (!schema_.node->find_name(name)) index_error("index '" + std::string(name) + "' not found");
  auto next = std::make_shared<NodeIndexRegistry>(*schema_.node);
  next->remove(name);
  next->advance_generation();
  schema_.node = std::move(next);
  schema_dirty_ = true;
}

std::optional<SeekIds> GraphStore::index_seek(std::string_view label, std::string_view property,
                                              const IndexKey& value) const {
  const NodeIndex* index = named_index(interner_, *schema_.node, label, property);
  if (index == nullptr) return std::nullopt;
  return index->tree.ids(value);
}

bool GraphStore::index_seek_many(std::string_view label, std::string_view property,
                                 std::span<const IndexKey> keys, std::vector<std::uint64_t>& ids,
                                 std::vector<std::size_t>& ends) const {
  const NodeIndex* index = named_index(interner_, *schema_.node, label, property);
  if (index == nullptr) return false;
  index->tree.ids_many(keys, ids, ends);
  return true;
}

bool GraphStore::index_seek_many_int(std::string_view label, std::string_view property,
                                     std::span<const std::int64_t> keys,
                                     std::vector<std::uint64_t>& ids,
                                     std::vector<std::size_t>& ends) const {
  const NodeIndex* index = named_index(interner_, *schema_.node, label, property);
  if (index == nullptr) return false;
  index->tree.ids_many_int(keys, ids, ends);
  return true;
}

std::optional<IdList> GraphStore::index_range_seek(std::string_view label,
                                                   std::string_view property, IndexBound lower,
                                                   IndexBound upper) const {
  const NodeIndex* index = named_index(interner_, *schema_.node, label, property);
  if (index == nullptr) return std::nullopt;
  return index->tree.range(lower, upper);
}

std::optional<std::uint64_t> GraphStore::index_range_count(std::string_view label,
                                                           std::string_view property,
                                                           IndexBound lower, IndexBound upper,
                                                           std::uint64_t enough) const {
  const NodeIndex* index = named_index(interner_, *schema_.node, label, property);
  if (index == nullptr) return std::nullopt;
  return index->tree.range_count(lower, upper, enough);
}

std::optional<IntIndexGroups> GraphStore::int_index_groups(std::string_view label,
                                                           std::string_view property,
                                                           IntIndexGroups::Detail detail) const {
  using Detail = IntIndexGroups::Detail;
  const auto label_id = interner_.lookup(label);
  const auto key_id = interner_.lookup(property);
  if (!label_id || !key_id) return std::nullopt;
  const NodeIndex* index = schema_.node->find(*label_id, *key_id);
  if (index == nullptr || index->composite || !index->other_kinds.empty()) return std::nullopt;
  IntIndexGroups out;
  bool integers = true;
  index->tree.for_each([&](const IndexKey& key, const PostingList& ids) {
    const auto* value = std::get_if<std::int64_t>(&key.data());
    if (value == nullptr) {
      integers = false;
      return;
    }
    out.entries += ids.size();
    if (detail == Detail::Totals) return;
    out.keys.push_back(*value);
    out.counts.push_back(ids.size());
    if (detail == Detail::FirstIds) {
      out.first_ids.push_back(ids.min_id());
    }
  });
  if (!integers) return std::nullopt;
  out.label_nodes = node_count_with_label(label);
  out.all_nodes = node_count();
  if (detail == Detail::FirstIds && out.entries < out.label_nodes) {
    // Members without a value are usually met early in id order; the walk stops at the first
    // without listing the others.
    out.first_without = find_node_with_label(label, [&](std::uint64_t id) {
      const NodeRecord* record = nodes_.find(id);
      const auto value = record != nullptr ? record->properties.get(*key_id) : std::nullopt;
      return !value || value->is_null();
    });
  }
  return out;
}

std::vector<std::tuple<std::uint32_t, std::uint32_t, IndexKey>> GraphStore::composite_index_keys(
    std::span<const std::uint32_t> labels, const CompactProps& props) const {
  std::vector<std::tuple<std::uint32_t, std::uint32_t, IndexKey>> out;
  if (!schema_.node->has_composite()) return out;
  for (const auto& [pair, index] : schema_.node->by_key()) {
    if (!index->composite) continue;
    if (std::find(labels.begin(), labels.end(), pair.first) == labels.end()) continue;
    std::optional<std::vector<std::uint32_t>> scratch;
    const std::vector<std::uint32_t>* ids = index_fill::components(*index, interner_, scratch);
    if (ids == nullptr) continue;
    if (auto key = composite_key(props, *ids)) out.emplace_back(pair.first, pair.second, *key);
  }
  return out;
}

}  // namespace lumivale::core
