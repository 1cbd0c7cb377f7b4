// The four registries of secondary indexes a store holds (vector, full-text, point, text), keyed
// by index name, with the lookups by (label, property) and the readers that turn a stored node's
// property into what each kind indexes. Registries are unordered: walks follow the hash order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/graph/fulltext/fulltext_index.h"
#include "core/graph/spatial/point_index.h"
#include "core/graph/text/text_index.h"
#include "core/graph/vector/vector_index.h"

namespace lumivale::core {

class GraphStore;

// Exact byte comparison of names, with lookups by string_view that build no string.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const noexcept {
    return std::hash<std::string_view>{}(name);
  }
};

template <class Index>
using NameRegistry = std::unordered_map<std::string, Index, NameHash, std::equal_to<>>;

struct SecondaryIndexes {
  NameRegistry<VectorIndex> vector;
  NameRegistry<FullTextIndex> fulltext;
  NameRegistry<PointIndex> point;
  NameRegistry<TextIndex> text;

  bool empty() const { return vector.empty() && fulltext.empty() && point.empty() && text.empty(); }
};

// The entry named exactly `name`, or nullptr. An empty registry answers without hashing.
template <class Index>
const Index* registry_get(const NameRegistry<Index>& registry, std::string_view name) {
  if (registry.empty()) return nullptr;
  auto it = registry.find(name);
  return it == registry.end() ? nullptr : &it->second;
}

// The index on (label, property) whose name is smallest in byte order, or nullptr.
template <class Index>
const Index* registry_for(const NameRegistry<Index>& registry, std::uint32_t label,
                          std::uint32_t property) {
  const Index* chosen = nullptr;
  for (const auto& [name, index] : registry) {
    if (index.label() != label || index.property() != property) continue;
    if (chosen == nullptr || std::string_view(name) < std::string_view(chosen->name())) {
      chosen = &index;
    }
  }
  return chosen;
}

// One kind of secondary index, as a drop hands it over and an undo puts it back.
enum class SecondaryKind : std::uint8_t { Vector, Fulltext, Point, Text };
struct DetachedSecondaryIndex {
  std::variant<VectorIndex, FullTextIndex, PointIndex, TextIndex> index;
};

// What a save keeps of a vector or full-text index; names come from the interner (empty when an
// id has no name).
struct VectorIndexDefinition {
  std::string name, label, property;
  std::uint64_t dimension = 0;
  VectorSimilarity similarity = VectorSimilarity::Cosine;
  HnswConfig config;
  bool operator==(const VectorIndexDefinition&) const = default;
};
struct FulltextIndexDefinition {
  std::string name;
  std::vector<std::string> labels, properties;
  Analyzer analyzer = Analyzer::Standard;
  bool operator==(const FulltextIndexDefinition&) const = default;
};

// The node's property as an index vector: a list of Int/Float converted to f32; none for a
// missing node or property, any other kind, or a list holding anything else.
std::optional<std::vector<float>> node_vector_property(const GraphStore& store, std::uint64_t node,
                                                       std::uint32_t property);
// The texts a full-text index takes from the node: per property in order, a String's text or the
// String elements of a List. Empty for a missing node.
std::vector<std::string> collect_node_texts(const GraphStore& store, std::uint64_t node,
                                            std::span<const std::uint32_t> properties);
// The node's property read as a point (Point2D/Point3D or an {x, y[, z][, srid]} map), or none.
std::optional<IndexedPoint> point_of(const GraphStore& store, std::uint64_t node,
                                     std::uint32_t property);
// The node's property when it is a String, for a text index.
std::optional<std::string> node_text_property(const GraphStore& store, std::uint64_t node,
                                              std::uint32_t property);

}  // namespace lumivale::core
