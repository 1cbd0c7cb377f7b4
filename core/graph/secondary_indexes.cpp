// The secondary registries' ownership and the readers that turn a stored node's property into
// what each secondary index kind holds.
#include "core/graph/secondary_indexes.h"

#include "core/graph/graph_store.h"
#include "core/graph/secondary_registries.h"
#include "core/graph/stored_text.h"
#include "core/graph/vector/vector_value.h"

namespace lumivale::core {

SecondaryRegistries::SecondaryRegistries() = default;
SecondaryRegistries::~SecondaryRegistries() = default;
SecondaryRegistries::SecondaryRegistries(SecondaryRegistries&&) noexcept = default;
SecondaryRegistries& SecondaryRegistries::operator=(SecondaryRegistries&&) noexcept = default;

SecondaryRegistries::SecondaryRegistries(const SecondaryRegistries& other) {
  if (other.indexes_ == nullptr) return;
  indexes_ = std::make_unique<SecondaryIndexes>(*other.indexes_);
  // A copy's point trees are bulk-loaded rather than copied with their insertion history.
  for (auto& [name, index] : indexes_->point) index.rebuild();
}

SecondaryRegistries& SecondaryRegistries::operator=(const SecondaryRegistries& other) {
  if (this != &other) {
    SecondaryRegistries copy(other);
    *this = std::move(copy);
  }
  return *this;
}

SecondaryIndexes& SecondaryRegistries::ensure() {
  if (indexes_ == nullptr) indexes_ = std::make_unique<SecondaryIndexes>();
  return *indexes_;
}

void SecondaryRegistries::release_if_empty() {
  if (indexes_ != nullptr && indexes_->empty()) indexes_.reset();
}

namespace {

std::optional<PropertyValue> stored_value(const GraphStore& store, std::uint64_t node,
                                          std::uint32_t property) {
  const NodeRecord* record = store.find_node(node);
  if (record == nullptr) return std::nullopt;
  return record->properties.get(property);
}

}  // namespace

std::optional<std::vector<float>> node_vector_property(const GraphStore& store, std::uint64_t node,
                                                       std::uint32_t property) {
  std::optional<PropertyValue> value = stored_value(store, node, property);
  if (!value) return std::nullopt;
  return vector_from_value(*value);
}

std::vector<std::string> collect_node_texts(const GraphStore& store, std::uint64_t node,
                                            std::span<const std::uint32_t> properties) {
  std::vector<std::string> texts;
  const NodeRecord* record = store.find_node(node);
  if (record == nullptr) return texts;
  for (std::uint32_t property : properties) {
    if (std::optional<PropertyValue> value = record->properties.get(property)) {
      append_value_texts(*value, texts);
    }
  }
  return texts;
}

std::optional<IndexedPoint> point_of(const GraphStore& store, std::uint64_t node,
                                     std::uint32_t property) {
  std::optional<PropertyValue> value = stored_value(store, node, property);
  if (!value) return std::nullopt;
  return point_from_value(*value);
}

std::optional<std::string> node_text_property(const GraphStore& store, std::uint64_t node,
                                              std::uint32_t property) {
  std::optional<PropertyValue> value = stored_value(store, node, property);
  if (!value || value->kind() != PropertyKind::String) return std::nullopt;
  const StoredText text = read_stored_text(value->as_string());
  if (text.kind != StoredTextKind::Text) return std::nullopt;  // a temporal value is no text
  return std::string(text.text);
}

}  // namespace lumivale::core
