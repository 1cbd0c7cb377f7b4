// RECORD messages written straight from the engine's result rows. It extends the codec's
// namespace but lives with the server: it reads slots and materialises graph values, which the
// wire codec library (shared with the shell and the benchmark) must not link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "server/packstream/encode.h"

namespace lumivale::core {
class GraphAccess;
}
namespace lumivale::cypher::frame {
class SlotValue;
}

namespace lumivale::server::packstream {

// Appends one complete RECORD message for a result row: `column_slots` gives each output column's
// slot in `row` (none: the column is null). Scalars are written straight from their slots; every
// other value is materialised through `graph` and converted for Bolt `major`. The bytes equal
// those of BoltResponse::record of the converted values.
void encode_record_row(ByteBuffer& out, std::span<const cypher::frame::SlotValue> row,
                       std::span<const std::optional<std::size_t>> column_slots,
                       const core::GraphAccess& graph, std::uint8_t major);

// The same record framed as Bolt sends it: its chunks and the end marker.
void encode_framed_record_row(ByteBuffer& out, std::span<const cypher::frame::SlotValue> row,
                              std::span<const std::optional<std::size_t>> column_slots,
                              const core::GraphAccess& graph, std::uint8_t major);

}  // namespace lumivale::server::packstream
