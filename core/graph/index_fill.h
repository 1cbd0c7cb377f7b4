// Shared steps of node and relationship property indexes: back-filling a new index from the
// members of its label or type, and finding a composite index's component ids.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/graph/composite_key.h"
#include "core/graph/id_bits.h"
#include "core/graph/id_map.h"
#include "core/interner.h"

namespace lumivale::core::index_fill {

// The component ids of a composite index (a NodeIndex or EdgeIndex): those resolved at creation,
// else resolved now into `scratch` from its joined name; nullptr while a part is unknown.
template <class Index>
const std::vector<std::uint32_t>* components(const Index& index, const Interner& names,
                                             std::optional<std::vector<std::uint32_t>>& scratch) {
  if (index.components) return &*index.components;
  std::optional<std::string_view> joined = names.try_name(index.key_id);
  if (!joined) return nullptr;
  scratch = resolve_components(names, *joined);
  return scratch ? &*scratch : nullptr;
}

// Marks the index composite when `property` holds the separator, then enters every member whose
// property buffer `find(id)` gives (nullptr: nothing to index) under its value or composite key.
template <class Index, class Find>
void fill(Index& index, std::string_view property, const Interner& names, const IdBits* members,
          Find&& find) {
  index.composite = is_composite_name(property);
  if (index.composite) index.components = resolve_components(names, property);
  if (members == nullptr || (index.composite && !index.components)) return;
  for (std::uint64_t id : *members) {
    const CompactProps* props = find(id);
    if (props == nullptr) continue;
    if (index.composite) {
      if (auto key = composite_key(*props, *index.components)) {
        index.tree.insert(std::move(*key), id);
      }
    } else if (auto value = props->get(index.key_id); value && !value->is_null()) {
      auto key = IndexKey::from_property_value(*value);
      if constexpr (requires { index.other_kinds; }) {
        index.enter(std::move(key), value->kind() == PropertyKind::Int, id);
      } else if (key) {
        index.tree.insert(std::move(*key), id);
      }
    }
  }
}

}  // namespace lumivale::core::index_fill
