#include "algorithms/framework/listing_json.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "algorithms/framework/registry.h"
#include "cypher/functions/json.h"

namespace lumivale::algorithms {

using cypher::CypherValue;
using cypher::ValueKind;

namespace {

using cypher::functions::write_json_float;
using cypher::functions::write_json_string;

void member(std::string& out, std::string_view key) {
  write_json_string(out, key);
  out += ':';
}

void strings(std::string& out, const std::vector<std::string_view>& list) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    write_json_string(out, list[i]);
  }
  out += ']';
}

// Non-finite floats have no JSON form: they are listed as null, like a missing default.
void default_json(std::string& out, const CypherValue& value) {
  if (value.is(ValueKind::Bool)) {
    out += value.as_bool() ? "true" : "false";
  } else if (value.is(ValueKind::Integer)) {
    out += std::to_string(value.as_int());
  } else if (value.is(ValueKind::Float) && std::isfinite(value.as_float())) {
    write_json_float(out, value.as_float());
  } else if (value.is(ValueKind::String)) {
    write_json_string(out, value.as_string());
  } else if (value.is(ValueKind::List)) {
    out += '[';
    bool first = true;
    for (const CypherValue& item : value.as_list()) {
      if (!first) out += ',';
      first = false;
      default_json(out, item);
    }
    out += ']';
  } else {
    out += "null";
  }
}

// Members in ascending byte order of their names, as every JSON object of the HTTP API lists
// them.
void entry_json(std::string& out, const AlgorithmEntry& entry) {
  const bool writable = is_writable(entry.output_kind);
  out += '{';
  member(out, "category");
  write_json_string(out, category_text(entry.category));
  out += ',';
  member(out, "configSchema");
  out += '[';
  for (std::size_t i = 0; i < entry.parameters.size(); ++i) {
    const ParamSpec& p = entry.parameters[i];
    if (i > 0) out += ',';
    out += '{';
    member(out, "advanced");
    out += p.advanced ? "true" : "false";
    out += ',';
    member(out, "default");
    default_json(out, p.default_value);
    out += ',';
    member(out, "description");
    write_json_string(out, p.description);
    out += ',';
    member(out, "key");
    write_json_string(out, p.name);
    out += ',';
    member(out, "required");
    out += p.required ? "true" : "false";
    out += ',';
    member(out, "type");
    write_json_string(out, param_type_text(p.type));
    out += '}';
  }
  out += "],";
  member(out, "description");
  write_json_string(out, entry.description);
  out += ',';
  member(out, "displayName");
  write_json_string(out, entry.display_name);
  out += ',';
  member(out, "modes");
  out += writable ? R"(["stream","stats","write"])" : R"(["stream","stats"])";
  out += ',';
  member(out, "name");
  write_json_string(out, entry.name);
  out += ',';
  member(out, "outputColumns");
  strings(out, entry.stream_columns);
  out += ',';
  member(out, "outputKind");
  write_json_string(out, output_kind_text(entry.output_kind));
  out += ',';
  member(out, "stability");
  write_json_string(out, stability_text(entry.stability));
  out += ',';
  member(out, "statsColumns");
  strings(out, entry.stats_columns);
  out += ',';
  member(out, "writable");
  out += writable ? "true" : "false";
  out += ',';
  member(out, "writeColumns");
  strings(out, entry.write_columns);
  out += '}';
}

}  // namespace

std::string algorithm_listing_json() {
  std::vector<std::shared_ptr<const AlgorithmEntry>> entries = algorithm_registry().entries();
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    const std::string_view ca = category_text(a->category);
    const std::string_view cb = category_text(b->category);
    if (ca != cb) return ca < cb;
    return a->name < b->name;
  });
  std::string out = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ',';
    entry_json(out, *entries[i]);
  }
  out += ']';
  return out;
}

}  // namespace lumivale::algorithms
