// Conversions between rows and named value maps, and the two binding look-ups that write clauses
// and procedures make over such maps.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "cypher/frame/frame_layout.h"
#include "cypher/frame/row.h"

namespace lumivale::core {
class Interner;
}

namespace lumivale::cypher::frame {

// Slot i under names[i] for every non-null slot; a repeated name keeps the later slot.
// Requires names.size() <= row.size().
NamedValueMap row_to_value_map(const Row& row, std::span<const std::string> names);

// A pooled row with one slot per layout name, filled with copies of the map's values; names the
// layout does not know are ignored.
Row row_from_value_map(const NamedValueMap& map, const FrameLayout& layout);
// The same, moving the values; the map is left empty (capacity kept).
Row row_from_value_map_draining(NamedValueMap& map, const FrameLayout& layout);

// The node id held under `name`. Throws Semantic "variable 'x' not found" or Type
// "expected node for variable 'x', got T".
std::uint64_t lookup_node_variable(const NamedValueMap& map, std::string_view name);

// None for an empty list (no filtering); else the ids of the names the interner holds, so a list
// of unknown names gives an empty set that admits nothing.
std::optional<std::unordered_set<std::uint32_t>> relationship_type_id_filter(
    const core::Interner& interner, std::span<const std::string> type_names);

}  // namespace lumivale::cypher::frame
