// PackStream encoding into a byte buffer, and RECORD messages written straight from result rows.
#include "server/packstream/encode.h"

#include <cstring>

#include "cypher/eval/materialize.h"
#include "cypher/frame/slot_value.h"
#include "server/bolt/bolt_type.h"
#include "server/bolt/messages.h"

namespace lumivale::server::packstream {
namespace {

void put_be(ByteBuffer& out, std::uint64_t v, std::size_t width) {
  for (std::size_t i = width; i-- > 0;) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Tiny form up to 15, then 1, 2 or 4 size bytes; `wide` marks the 4-byte form.
void put_sized(ByteBuffer& out, std::size_t count, std::uint8_t tiny, std::uint8_t one,
               std::uint8_t two, std::uint8_t four) {
  if (count <= 15) {
    out.push_back(static_cast<std::uint8_t>(tiny + count));
  } else if (count <= 0xFF) {
    out.push_back(one);
    out.push_back(static_cast<std::uint8_t>(count));
  } else if (count <= 0xFFFF) {
    out.push_back(two);
    put_be(out, count, 2);
  } else {
    out.push_back(four);
    put_be(out, count, 4);
  }
}

}  // namespace

void write_null(ByteBuffer& out) { out.push_back(0xC0); }

void write_bool(ByteBuffer& out, bool value) { out.push_back(value ? 0xC3 : 0xC2); }

void write_int(ByteBuffer& out, std::int64_t v) {
  if (v >= -16 && v <= 127) {
    out.push_back(static_cast<std::uint8_t>(v));
  } else if (v >= INT8_MIN && v <= INT8_MAX) {
    out.push_back(0xC8);
    out.push_back(static_cast<std::uint8_t>(v));
  } else if (v >= INT16_MIN && v <= INT16_MAX) {
    out.push_back(0xC9);
    put_be(out, static_cast<std::uint64_t>(v), 2);
  } else if (v >= INT32_MIN && v <= INT32_MAX) {
    out.push_back(0xCA);
    put_be(out, static_cast<std::uint64_t>(v), 4);
  } else {
    out.push_back(0xCB);
    put_be(out, static_cast<std::uint64_t>(v), 8);
  }
}

void write_float(ByteBuffer& out, double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  out.push_back(0xC1);
  put_be(out, bits, 8);
}

void write_string(ByteBuffer& out, std::string_view text) {
  put_sized(out, text.size(), 0x80, 0xD0, 0xD1, 0xD2);
  out.insert(out.end(), text.begin(), text.end());
}

void write_bytes(ByteBuffer& out, std::span<const std::uint8_t> bytes) {
  // No tiny form for byte arrays.
  if (bytes.size() <= 0xFF) {
    out.push_back(0xCC);
    out.push_back(static_cast<std::uint8_t>(bytes.size()));
  } else if (bytes.size() <= 0xFFFF) {
    out.push_back(0xCD);
    put_be(out, bytes.size(), 2);
  } else {
    out.push_back(0xCE);
    put_be(out, bytes.size(), 4);
  }
  out.insert(out.end(), bytes.begin(), bytes.end());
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
    out.push_back(0xDC);
    out.push_back(static_cast<std::uint8_t>(fields));
  } else {
    out.push_back(0xDD);
    put_be(out, fields, 2);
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

void encode_record_row(ByteBuffer& out, std::span<const cypher::frame::SlotValue> row,
                       std::span<const std::optional<std::size_t>> column_slots,
                       const core::GraphAccess& graph, std::uint8_t major) {
  using cypher::CypherValue;
  using cypher::ValueKind;
  using cypher::frame::SlotTag;
  const auto write_converted = [&](CypherValue value) {
    value = cypher::eval::materialize_value(std::move(value), graph);
    encode_value(bolt::to_packstream(value, major), out);
  };
  out.push_back(0xB1);
  out.push_back(bolt::kRecordTag);
  write_list_header(out, column_slots.size());
  for (const std::optional<std::size_t>& slot_index : column_slots) {
    if (!slot_index) {
      write_null(out);
      continue;
    }
    const cypher::frame::SlotValue& slot = row[*slot_index];
    switch (slot.tag()) {
      case SlotTag::Null:
        write_null(out);
        break;
      case SlotTag::Bool:
        write_bool(out, slot.as_bool());
        break;
      case SlotTag::Integer:
        write_int(out, slot.as_int());
        break;
      case SlotTag::Float:
        write_float(out, slot.as_float());
        break;
      case SlotTag::NodeRef:
      case SlotTag::EdgeRef:
      case SlotTag::SingleHop:
        write_converted(cypher::frame::slot_to_value(slot));
        break;
      case SlotTag::Boxed: {
        const CypherValue& v = slot.boxed_value();
        switch (v.kind()) {
          case ValueKind::Null:
            write_null(out);
            break;
          case ValueKind::Bool:
            write_bool(out, v.as_bool());
            break;
          case ValueKind::Integer:
            write_int(out, v.as_int());
            break;
          case ValueKind::Float:
            write_float(out, v.as_float());
            break;
          case ValueKind::String:
            write_string(out, v.as_string());
            break;
          default:
            write_converted(v.clone());
        }
        break;
      }
    }
  }
}

}  // namespace lumivale::server::packstream
