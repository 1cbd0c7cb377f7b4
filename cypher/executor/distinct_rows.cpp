// Group keys and duplicate removal.
#include "cypher/executor/distinct_rows.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <unordered_set>

namespace lumivale::cypher::executor {
namespace {

GroupKey integer_key(std::uint64_t payload) {
  GroupKey k;
  k.kind = 2;
  k.payload = payload;
  return k;
}

GroupKey float_key(double d) {
  if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) <= 9223372036854775808.0) {
    const std::int64_t i = d >= 9223372036854775807.0 ? INT64_MAX : static_cast<std::int64_t>(d);
    return integer_key(static_cast<std::uint64_t>(i));
  }
  GroupKey k;
  k.kind = 3;
  k.payload = std::bit_cast<std::uint64_t>(d);
  return k;
}

void append_word(std::string& out, std::uint64_t w) {
  char bytes[8];
  std::memcpy(bytes, &w, 8);
  out.append(bytes, 8);
}

}  // namespace

GroupKey value_to_group_key(const CypherValue& value) {
  GroupKey k;
  switch (value.kind()) {
    case ValueKind::Null:
      return k;
    case ValueKind::Bool:
      k.kind = 1;
      k.flag = value.as_bool();
      return k;
    case ValueKind::Integer:
      return integer_key(static_cast<std::uint64_t>(value.as_int()));
    case ValueKind::Float:
      return float_key(value.as_float());
    case ValueKind::String:
      k.kind = 4;
      k.text = value.as_string();
      return k;
    case ValueKind::Node:
      return integer_key(value.as_node().id);
    case ValueKind::Edge:
      return integer_key(value.as_edge().id);
    case ValueKind::NodeRef:
      return integer_key(value.as_node_ref().id);
    case ValueKind::EdgeRef:
      return integer_key(value.as_edge_ref().id);
    default:
      k.kind = 5;
      k.text = debug_value_text(value);
      return k;
  }
}

GroupKey slot_to_group_key(const frame::SlotValue& slot) {
  using frame::SlotTag;
  switch (slot.tag()) {
    case SlotTag::Null:
      return {};
    case SlotTag::Bool: {
      GroupKey k;
      k.kind = 1;
      k.flag = slot.as_bool();
      return k;
    }
    case SlotTag::Integer:
      return integer_key(static_cast<std::uint64_t>(slot.as_int()));
    case SlotTag::Float:
      return float_key(slot.as_float());
    case SlotTag::NodeRef:
      return integer_key(slot.node_id());
    case SlotTag::EdgeRef:
      return integer_key(slot.edge_ref().id);
    case SlotTag::SingleHop:
      return value_to_group_key(frame::slot_to_value(slot));
    case SlotTag::Boxed:
      return value_to_group_key(slot.boxed_value());
  }
  return {};
}

void append_group_key_bytes(std::string& out, const GroupKey& key) {
  out.push_back(static_cast<char>(key.kind));
  switch (key.kind) {
    case 1:
      out.push_back(key.flag ? 1 : 0);
      break;
    case 2:
    case 3:
      append_word(out, key.payload);
      break;
    case 4:
    case 5:
      append_word(out, key.text.size());
      out += key.text;
      break;
    default:
      break;
  }
}

std::vector<frame::Row> distinct_rows(std::vector<frame::Row> rows) {
  if (rows.empty()) return rows;
  if (rows.front().empty()) {
    rows.resize(1);
    return rows;
  }
  std::vector<frame::Row> out;
  out.reserve(rows.size());
  std::unordered_set<std::string> seen;
  std::string key;
  for (frame::Row& row : rows) {
    key.clear();
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (row[i].is_null()) continue;
      append_word(key, i);
      append_group_key_bytes(key, slot_to_group_key(row[i]));
    }
    if (seen.insert(key).second) out.push_back(std::move(row));
  }
  return out;
}

}  // namespace lumivale::cypher::executor
