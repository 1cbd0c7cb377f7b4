#include "server/http/mcp/pretty_json.h"

#include <variant>

namespace lumivale::server::http::mcp {
namespace {

using cypher::functions::JsonArray;
using cypher::functions::JsonObject;
using cypher::functions::JsonValue;

void indent(std::string& out, int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); }

void write(std::string& out, const JsonValue& value, int level) {
  if (const auto* array = std::get_if<JsonArray>(&value.data)) {
    if (array->empty()) {
      out += "[]";
      return;
    }
    out += "[\n";
    for (std::size_t i = 0; i < array->size(); ++i) {
      if (i) out += ",\n";
      indent(out, level + 1);
      write(out, (*array)[i], level + 1);
    }
    out.push_back('\n');
    indent(out, level);
    out.push_back(']');
    return;
  }
  if (const auto* object = std::get_if<JsonObject>(&value.data)) {
    if (object->empty()) {
      out += "{}";
      return;
    }
    out += "{\n";
    bool first = true;
    for (const auto& [key, member] : *object) {
      if (!first) out += ",\n";
      first = false;
      indent(out, level + 1);
      cypher::functions::write_json_string(out, key);
      out += ": ";
      write(out, member, level + 1);
    }
    out.push_back('\n');
    indent(out, level);
    out.push_back('}');
    return;
  }
  cypher::functions::write_json(out, value);
}

}  // namespace

std::string pretty_json(const JsonValue& value) {
  std::string out;
  write(out, value, 0);
  return out;
}

}  // namespace lumivale::server::http::mcp
