// Writing PackStream values, always in their smallest form, straight into one growing output
// buffer. The pieces are public so that answers built on the fly (records, summaries, the
// benchmark's requests) need no intermediate values. Nothing here knows the engine's values:
// rows become RECORD messages in server/bolt/record_row.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "server/packstream/value.h"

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

}  // namespace lumivale::server::packstream
