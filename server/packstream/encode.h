// Writing PackStream values, always in their smallest form, straight into one growing output
// buffer. The pieces are public so that answers built on the fly (records, summaries) need no
// intermediate values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "server/packstream/value.h"

namespace lumivale::core {
class GraphAccess;
}
namespace lumivale::cypher::frame {
class SlotValue;
}

namespace lumivale::server::packstream {

using ByteBuffer = std::vector<std::uint8_t>;

// Appends the encoding of `value`. Cannot fail: callers never build a structure of more than
// 65,535 fields or any other value of more than 2^32 - 1 entries or bytes.
void encode_value(const PackStreamValue& value, ByteBuffer& out);

void write_null(ByteBuffer& out);
void write_bool(ByteBuffer& out, bool value);
void write_int(ByteBuffer& out, std::int64_t value);
// The double's bits as stored (NaN payloads and -0.0 unchanged).
void write_float(ByteBuffer& out, double value);
// Header and bytes; `text` must be valid UTF-8.
void write_string(ByteBuffer& out, std::string_view text);
void write_bytes(ByteBuffer& out, std::span<const std::uint8_t> bytes);
void write_list_header(ByteBuffer& out, std::size_t count);
void write_map_header(ByteBuffer& out, std::size_t count);
// Field-count header and the tag byte.
void write_struct_header(ByteBuffer& out, std::size_t fields, std::uint8_t tag);

// Appends one complete RECORD message for a result row: `column_slots` gives each output column's
// slot in `row` (none: the column is null). Scalars are written straight from their slots; every
// other value is materialised through `graph` and converted for Bolt `major`. The bytes equal
// those of BoltResponse::record of the converted values.
void encode_record_row(ByteBuffer& out, std::span<const cypher::frame::SlotValue> row,
                       std::span<const std::optional<std::size_t>> column_slots,
                       const core::GraphAccess& graph, std::uint8_t major);

}  // namespace lumivale::server::packstream
