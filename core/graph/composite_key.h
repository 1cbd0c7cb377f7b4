// Composite index keys: the values of several properties of one entity encoded as one text, in
// component order, so that a composite index is an ordinary property index over that text. The
// query engine builds its seek keys with the same encoding, so the bytes are fixed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/graph/compact_props.h"
#include "core/graph/index_key.h"

namespace lumivale::core {

class Interner;

// "b:0"/"b:1", "i:" + decimal, "f:" + the 16 lowercase hex digits of the bits, "s:" + byte
// length + ":" + bytes; parts joined by the 0x1F separator. Int 1 and Float 1.0 differ.
std::string encode_composite_key(std::span<const IndexKey> parts);

// The entity's composite key: none when a component is absent or of a kind without an IndexKey.
std::optional<IndexKey> composite_key(const CompactProps& props,
                                      std::span<const std::uint32_t> component_ids);

// Whether a property-key name marks a composite index (it holds the separator byte).
bool is_composite_name(std::string_view name);

// The component ids of a joined name, resolved without interning; none when a part is unknown.
std::optional<std::vector<std::uint32_t>> resolve_components(const Interner& interner,
                                                             std::string_view joined);

}  // namespace lumivale::core
