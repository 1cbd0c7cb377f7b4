#include "cypher/functions/export_json.h"

#include <openssl/evp.h>

#include <cmath>
#include <string>

#include "cypher/values/fmt_value.h"

namespace lumivale::cypher::functions {
namespace {

std::string padded_base64(const CypherValue::Bytes& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace

JsonValue value_to_export_json(const CypherValue& value) {
  switch (value.kind()) {
    case ValueKind::Null:
      return JsonValue{};
    case ValueKind::Bool:
      return JsonValue{value.as_bool()};
    case ValueKind::Integer:
      return JsonValue{value.as_int()};
    case ValueKind::Float:
      if (!std::isfinite(value.as_float())) return JsonValue{};
      return JsonValue{value.as_float()};
    case ValueKind::String:
      return JsonValue{value.as_string()};
    case ValueKind::List: {
      JsonArray items;
      items.reserve(value.as_list().size());
      for (const CypherValue& item : value.as_list()) items.push_back(value_to_export_json(item));
      return JsonValue{std::move(items)};
    }
    case ValueKind::Map: {
      JsonObject members;
      for (const auto& [key, item] : value.as_map()) {
        members.emplace_hint(members.end(), key, value_to_export_json(item));
      }
      return JsonValue{std::move(members)};
    }
    case ValueKind::Bytes:
      return JsonValue{padded_base64(value.as_bytes())};
    default:
      return JsonValue{values::fmt_value(value)};
  }
}

void write_export_json(std::string& out, const CypherValue& value) {
  switch (value.kind()) {
    case ValueKind::Integer:
      out += std::to_string(value.as_int());
      return;
    case ValueKind::String:
      write_json_string(out, value.as_string());
      return;
    default:
      write_json(out, value_to_export_json(value), JsonExponent::Bare);
  }
}

}  // namespace lumivale::cypher::functions
