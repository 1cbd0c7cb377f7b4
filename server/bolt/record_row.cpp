// RECORD messages written straight from result rows: scalar rows in one pass through a raw
// pointer, everything else through the Bolt value conversion.
#include "server/bolt/record_row.h"

#include <cstring>

#include "cypher/eval/materialize.h"
#include "cypher/frame/slot_value.h"
#include "server/bolt/bolt_type.h"
#include "server/bolt/framing.h"
#include "server/bolt/messages.h"
#include "server/packstream/encode.h"

namespace lumivale::server::packstream {
namespace {

// The record fast path writes through a raw pointer into room made beforehand; every writer may
// store up to eight bytes past what it keeps, covered by the slack of that room.
constexpr std::size_t kRawSlack = 8;

inline std::uint8_t* raw_be(std::uint8_t* p, std::uint8_t marker, std::uint64_t v,
                            std::size_t width) {
  *p++ = marker;
  const std::uint64_t be = __builtin_bswap64(v << (64 - 8 * width));
  std::memcpy(p, &be, 8);
  return p + width;
}

inline std::uint8_t* raw_int(std::uint8_t* p, std::int64_t v) {
  if (v >= -16 && v <= 127) {
    *p = static_cast<std::uint8_t>(v);
    return p + 1;
  }
  const auto u = static_cast<std::uint64_t>(v);
  if (v >= INT8_MIN && v <= INT8_MAX) return raw_be(p, 0xC8, u, 1);
  if (v >= INT16_MIN && v <= INT16_MAX) return raw_be(p, 0xC9, u, 2);
  if (v >= INT32_MIN && v <= INT32_MAX) return raw_be(p, 0xCA, u, 4);
  return raw_be(p, 0xCB, u, 8);
}

inline std::uint8_t* raw_float(std::uint8_t* p, double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return raw_be(p, 0xC1, bits, 8);
}

inline std::uint8_t* raw_string(std::uint8_t* p, std::string_view text) {
  const std::size_t n = text.size();
  if (n <= 15) {
    *p++ = static_cast<std::uint8_t>(0x80 + n);
  } else if (n <= 0xFF) {
    p = raw_be(p, 0xD0, n, 1);
  } else if (n <= 0xFFFF) {
    p = raw_be(p, 0xD1, n, 2);
  } else {
    p = raw_be(p, 0xD2, n, 4);
  }
  std::memcpy(p, text.data(), n);
  return p + n;
}

// The most bytes a column takes on the fast path, or 0 when it needs the conversion path.
inline std::size_t fast_column_size(const cypher::frame::SlotValue& slot) {
  using cypher::ValueKind;
  using cypher::frame::SlotTag;
  switch (slot.tag()) {
    case SlotTag::Null:
    case SlotTag::Bool:
    case SlotTag::Integer:
    case SlotTag::Float:
      return 9;
    case SlotTag::Boxed:
      switch (slot.boxed_value().kind()) {
        case ValueKind::Null:
        case ValueKind::Bool:
        case ValueKind::Integer:
        case ValueKind::Float:
          return 9;
        case ValueKind::String:
          return 5 + slot.boxed_value().as_string().size();
        default:
          return 0;
      }
    default:
      return 0;
  }
}

inline std::uint8_t* raw_scalar(std::uint8_t* p, const cypher::frame::SlotValue& slot) {
  using cypher::ValueKind;
  using cypher::frame::SlotTag;
  switch (slot.tag()) {
    case SlotTag::Null:
      *p = 0xC0;
      return p + 1;
    case SlotTag::Bool:
      *p = slot.as_bool() ? 0xC3 : 0xC2;
      return p + 1;
    case SlotTag::Integer:
      return raw_int(p, slot.as_int());
    case SlotTag::Float:
      return raw_float(p, slot.as_float());
    default:
      break;
  }
  const cypher::CypherValue& v = slot.boxed_value();
  switch (v.kind()) {
    case ValueKind::Bool:
      *p = v.as_bool() ? 0xC3 : 0xC2;
      return p + 1;
    case ValueKind::Integer:
      return raw_int(p, v.as_int());
    case ValueKind::Float:
      return raw_float(p, v.as_float());
    case ValueKind::String:
      return raw_string(p, v.as_string());
    default:
      *p = 0xC0;
      return p + 1;
  }
}

void encode_record_row_general(ByteBuffer& out, std::span<const cypher::frame::SlotValue> row,
                               std::span<const std::optional<std::size_t>> column_slots,
                               const core::GraphAccess& graph, std::uint8_t major) {
  using cypher::CypherValue;
  using cypher::ValueKind;
  using cypher::frame::SlotTag;
  const auto write_converted = [&](CypherValue value) {
    bolt::encode_bolt_value(cypher::eval::materialize_value(std::move(value), graph), major, out);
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

// The most bytes the record of a row of scalars takes on the fast path (slack included), or 0
// when a column needs the conversion path.
std::size_t fast_record_bound(std::span<const cypher::frame::SlotValue> row,
                              std::span<const std::optional<std::size_t>> column_slots) {
  std::size_t bound = 2 + 5 + kRawSlack;
  for (const std::optional<std::size_t>& slot_index : column_slots) {
    if (!slot_index) {
      bound += 1;
      continue;
    }
    const std::size_t size = fast_column_size(row[*slot_index]);
    if (size == 0) return 0;
    bound += size;
  }
  return bound;
}

// Writes the record of a row of scalars at `p`, inside room of fast_record_bound; returns its end.
std::uint8_t* write_fast_record(std::uint8_t* p, std::span<const cypher::frame::SlotValue> row,
                                std::span<const std::optional<std::size_t>> column_slots) {
  *p++ = 0xB1;
  *p++ = bolt::kRecordTag;
  const std::size_t n = column_slots.size();
  if (n <= 15) {
    *p++ = static_cast<std::uint8_t>(0x90 + n);
  } else if (n <= 0xFF) {
    p = raw_be(p, 0xD4, n, 1);
  } else if (n <= 0xFFFF) {
    p = raw_be(p, 0xD5, n, 2);
  } else {
    p = raw_be(p, 0xD6, n, 4);
  }
  for (const std::optional<std::size_t>& slot_index : column_slots) {
    if (!slot_index) {
      *p++ = 0xC0;
    } else {
      p = raw_scalar(p, row[*slot_index]);
    }
  }
  return p;
}

}  // namespace

void encode_record_row(ByteBuffer& out, std::span<const cypher::frame::SlotValue> row,
                       std::span<const std::optional<std::size_t>> column_slots,
                       const core::GraphAccess& graph, std::uint8_t major) {
  // Rows of scalars only (the bulk of all traffic) are written in one pass into room made once.
  const std::size_t bound = fast_record_bound(row, column_slots);
  if (bound == 0) {
    encode_record_row_general(out, row, column_slots, graph, major);
    return;
  }
  const std::size_t start = out.size();
  out.resize(start + bound);
  std::uint8_t* end = write_fast_record(out.data() + start, row, column_slots);
  out.resize(static_cast<std::size_t>(end - out.data()));
}

void encode_framed_record_row(ByteBuffer& out, std::span<const cypher::frame::SlotValue> row,
                              std::span<const std::optional<std::size_t>> column_slots,
                              const core::GraphAccess& graph, std::uint8_t major) {
  const std::size_t start = out.size();
  // A row of scalars that fits one chunk (nearly every row): its chunk header, the record and
  // the end marker written into room made once.
  if (const std::size_t bound = fast_record_bound(row, column_slots);
      bound != 0 && bound <= bolt::kMaxChunkSize) {
    out.resize(start + 2 + bound + 2);
    std::uint8_t* base = out.data() + start;
    std::uint8_t* end = write_fast_record(base + 2, row, column_slots);
    const std::size_t length = static_cast<std::size_t>(end - base) - 2;
    base[0] = static_cast<std::uint8_t>(length >> 8);
    base[1] = static_cast<std::uint8_t>(length & 0xFF);
    end[0] = 0;
    end[1] = 0;
    out.resize(start + 2 + length + 2);
    return;
  }
  // Room for the length of a single chunk, so the record is written in place.
  out.push_back(0);
  out.push_back(0);
  encode_record_row(out, row, column_slots, graph, major);
  const std::size_t length = out.size() - start - 2;
  if (length <= bolt::kMaxChunkSize) {
    out[start] = static_cast<std::uint8_t>(length >> 8);
    out[start + 1] = static_cast<std::uint8_t>(length & 0xFF);
    out.push_back(0);
    out.push_back(0);
    return;
  }
  out.erase(out.begin() + static_cast<std::ptrdiff_t>(start),
            out.begin() + static_cast<std::ptrdiff_t>(start + 2));
  bolt::frame_in_place(out, start);
}

}  // namespace lumivale::server::packstream
