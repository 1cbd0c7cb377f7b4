// PackStream encoding into a byte buffer.
#include "server/packstream/encode.h"

#include <cstring>

namespace lumivale::server::packstream {
namespace {

// Byte by byte for the few bytes most values take, where vector::insert costs more than it copies.
inline void append_raw(ByteBuffer& out, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  if (size <= 16) {
    for (std::size_t i = 0; i < size; ++i) out.push_back(bytes[i]);
  } else {
    out.insert(out.end(), bytes, bytes + size);
  }
}

// The marker and the low `width` bytes of `v` in big-endian order, appended in one step.
inline void put_marker_be(ByteBuffer& out, std::uint8_t marker, std::uint64_t v,
                          std::size_t width) {
  std::uint8_t buf[9];
  buf[0] = marker;
  const std::uint64_t be = __builtin_bswap64(v << (64 - 8 * width));
  std::memcpy(buf + 1, &be, 8);
  append_raw(out, buf, 1 + width);
}

// Tiny form up to 15, then 1, 2 or 4 size bytes.
void put_sized(ByteBuffer& out, std::size_t count, std::uint8_t tiny, std::uint8_t one,
               std::uint8_t two, std::uint8_t four) {
  if (count <= 15) {
    out.push_back(static_cast<std::uint8_t>(tiny + count));
  } else if (count <= 0xFF) {
    put_marker_be(out, one, count, 1);
  } else if (count <= 0xFFFF) {
    put_marker_be(out, two, count, 2);
  } else {
    put_marker_be(out, four, count, 4);
  }
}

}  // namespace

void write_null(ByteBuffer& out) { out.push_back(0xC0); }

void write_bool(ByteBuffer& out, bool value) { out.push_back(value ? 0xC3 : 0xC2); }

void write_int(ByteBuffer& out, std::int64_t v) {
  if (v >= -16 && v <= 127) {
    out.push_back(static_cast<std::uint8_t>(v));
  } else if (v >= INT8_MIN && v <= INT8_MAX) {
    put_marker_be(out, 0xC8, static_cast<std::uint64_t>(v), 1);
  } else if (v >= INT16_MIN && v <= INT16_MAX) {
    put_marker_be(out, 0xC9, static_cast<std::uint64_t>(v), 2);
  } else if (v >= INT32_MIN && v <= INT32_MAX) {
    put_marker_be(out, 0xCA, static_cast<std::uint64_t>(v), 4);
  } else {
    put_marker_be(out, 0xCB, static_cast<std::uint64_t>(v), 8);
  }
}

void write_float(ByteBuffer& out, double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  put_marker_be(out, 0xC1, bits, 8);
}

void write_string(ByteBuffer& out, std::string_view text) {
  put_sized(out, text.size(), 0x80, 0xD0, 0xD1, 0xD2);
  append_raw(out, text.data(), text.size());
}

void write_bytes(ByteBuffer& out, std::span<const std::uint8_t> bytes) {
  // No tiny form for byte arrays.
  if (bytes.size() <= 0xFF) {
    put_marker_be(out, 0xCC, bytes.size(), 1);
  } else if (bytes.size() <= 0xFFFF) {
    put_marker_be(out, 0xCD, bytes.size(), 2);
  } else {
    put_marker_be(out, 0xCE, bytes.size(), 4);
  }
  append_raw(out, bytes.data(), bytes.size());
}

void write_list_header(ByteBuffer& out, std::size_t count) {
  put_sized(out, count, 0x90, 0xD4, 0xD5, 0xD6);
}

void write_map_header(ByteBuffer& out, std::size_t count) {
  put_sized(out, count, 0xA0, 0xD8, 0xD9, 0xDA);
}

void write_struct_header(ByteBuffer& out, std::size_t fields, std::uint8_t tag) {
  if (fields <= 15) {
    out.push_back(static_cast<std::uint8_t>(0xB0 + fields));
  } else if (fields <= 0xFF) {
    put_marker_be(out, 0xDC, fields, 1);
  } else {
    put_marker_be(out, 0xDD, fields, 2);
  }
  out.push_back(tag);
}

void encode_value(const PackStreamValue& value, ByteBuffer& out) {
  switch (value.kind()) {
    case PackStreamKind::Null:
      write_null(out);
      return;
    case PackStreamKind::Bool:
      write_bool(out, value.as_bool());
      return;
    case PackStreamKind::Integer:
      write_int(out, value.as_int());
      return;
    case PackStreamKind::Float:
      write_float(out, value.as_float());
      return;
    case PackStreamKind::Bytes:
      write_bytes(out, value.as_bytes());
      return;
    case PackStreamKind::String:
      write_string(out, value.as_string());
      return;
    case PackStreamKind::List:
      write_list_header(out, value.as_list().size());
      for (const PackStreamValue& item : value.as_list()) encode_value(item, out);
      return;
    case PackStreamKind::Map:
      write_map_header(out, value.as_map().size());
      for (const auto& [key, item] : value.as_map()) {
        write_string(out, key);
        encode_value(item, out);
      }
      return;
    case PackStreamKind::Structure: {
      const PackStreamStructure& s = value.as_structure();
      write_struct_header(out, s.fields.size(), s.tag);
      for (const PackStreamValue& field : s.fields) encode_value(field, out);
      return;
    }
  }
}

}  // namespace lumivale::server::packstream
