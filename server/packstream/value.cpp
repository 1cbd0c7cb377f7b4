// Equality and the debug form of PackStream values.
#include "server/packstream/value.h"

#include <cstring>
#include <ostream>

#include "platform/text_escape.h"

namespace lumivale::server::packstream {

bool operator==(const PackStreamValue& a, const PackStreamValue& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case PackStreamKind::Null:
      return true;
    case PackStreamKind::Bool:
      return a.as_bool() == b.as_bool();
    case PackStreamKind::Integer:
      return a.as_int() == b.as_int();
    case PackStreamKind::Float: {
      const double x = a.as_float(), y = b.as_float();
      return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case PackStreamKind::Bytes:
      return a.as_bytes() == b.as_bytes();
    case PackStreamKind::String:
      return a.as_string() == b.as_string();
    case PackStreamKind::List:
      return a.as_list() == b.as_list();
    case PackStreamKind::Map:
      return a.as_map() == b.as_map();
    case PackStreamKind::Structure:
      return a.as_structure() == b.as_structure();
  }
  return false;
}

void append_debug_text(std::string& out, const PackStreamValue& value) {
  switch (value.kind()) {
    case PackStreamKind::Null:
      out += "Null";
      return;
    case PackStreamKind::Bool:
      out += value.as_bool() ? "Bool(true)" : "Bool(false)";
      return;
    case PackStreamKind::Integer:
      out += "Integer(";
      out += std::to_string(value.as_int());
      out += ')';
      return;
    case PackStreamKind::Float:
      out += "Float(";
      platform::append_debug_float(out, value.as_float());
      out += ')';
      return;
    case PackStreamKind::Bytes: {
      out += "Bytes([";
      bool first = true;
      for (std::uint8_t b : value.as_bytes()) {
        if (!first) out += ", ";
        first = false;
        out += std::to_string(b);
      }
      out += "])";
      return;
    }
    case PackStreamKind::String:
      out += "String(";
      platform::append_debug_string(out, value.as_string());
      out += ')';
      return;
    case PackStreamKind::List: {
      out += "List([";
      bool first = true;
      for (const PackStreamValue& item : value.as_list()) {
        if (!first) out += ", ";
        first = false;
        append_debug_text(out, item);
      }
      out += "])";
      return;
    }
    case PackStreamKind::Map: {
      out += "Map([";
      bool first = true;
      for (const auto& [key, item] : value.as_map()) {
        if (!first) out += ", ";
        first = false;
        out += '(';
        platform::append_debug_string(out, key);
        out += ", ";
        append_debug_text(out, item);
        out += ')';
      }
      out += "])";
      return;
    }
    case PackStreamKind::Structure: {
      const PackStreamStructure& s = value.as_structure();
      out += "Structure { tag: ";
      out += std::to_string(s.tag);
      out += ", fields: [";
      bool first = true;
      for (const PackStreamValue& field : s.fields) {
        if (!first) out += ", ";
        first = false;
        append_debug_text(out, field);
      }
      out += "] }";
      return;
    }
  }
}

std::string debug_text(const PackStreamValue& value) {
  std::string out;
  append_debug_text(out, value);
  return out;
}

void PrintTo(const PackStreamValue& value, std::ostream* out) { *out << debug_text(value); }

const PackStreamValue* find_key(const PackStreamValue::Map& map, std::string_view key) {
  for (const auto& [k, v] : map) {
    if (k == key) return &v;
  }
  return nullptr;
}

}  // namespace lumivale::server::packstream
