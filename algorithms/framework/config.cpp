#include "algorithms/framework/config.h"

namespace lumivale::algorithms {

using cypher::CypherValue;
using cypher::ValueKind;

namespace {

std::string quoted_key(std::string_view key) {
  std::string text = "config key `";
  text += key;
  text += '`';
  return text;
}

}  // namespace

ConfigError ConfigError::missing_key(std::string_view key) {
  return {Kind::MissingKey, std::string(key), quoted_key(key) + " is required"};
}

ConfigError ConfigError::wrong_type(std::string_view key, std::string_view expected,
                                    std::string_view actual) {
  std::string text = quoted_key(key) + " has wrong type (expected ";
  text += expected;
  text += ", got ";
  text += actual;
  text += ')';
  return {Kind::WrongType, std::string(key), std::move(text)};
}

ConfigError ConfigError::invalid_value(std::string_view key, std::string message) {
  return {Kind::InvalidValue, std::string(key), quoted_key(key) + " has invalid value: " + message};
}

AlgorithmError config_error_message(const ConfigError& error) {
  return AlgorithmError::invalid_config(error.message());
}

const CypherValue* config_find(const ConfigMap& map, std::string_view key) {
  const auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

std::int64_t config_get_int(const ConfigMap& map, std::string_view key, std::int64_t fallback) {
  const CypherValue* value = config_find(map, key);
  if (value == nullptr) return fallback;
  if (!value->is(ValueKind::Integer))
    throw ConfigError::wrong_type(key, "integer", value->type_name());
  return value->as_int();
}

bool config_get_bool(const ConfigMap& map, std::string_view key, bool fallback) {
  const CypherValue* value = config_find(map, key);
  if (value == nullptr) return fallback;
  if (!value->is(ValueKind::Bool)) throw ConfigError::wrong_type(key, "bool", value->type_name());
  return value->as_bool();
}

double config_get_float(const ConfigMap& map, std::string_view key, double fallback) {
  const CypherValue* value = config_find(map, key);
  if (value == nullptr) return fallback;
  if (value->is(ValueKind::Float)) return value->as_float();
  if (value->is(ValueKind::Integer)) return static_cast<double>(value->as_int());
  throw ConfigError::wrong_type(key, "float", value->type_name());
}

std::string config_get_string(const ConfigMap& map, std::string_view key,
                              std::string_view fallback) {
  const CypherValue* value = config_find(map, key);
  if (value == nullptr) return std::string(fallback);
  if (!value->is(ValueKind::String))
    throw ConfigError::wrong_type(key, "string", value->type_name());
  return value->as_string();
}

std::vector<std::string> config_get_string_list(std::string_view key, const CypherValue& value) {
  if (!value.is(ValueKind::List))
    throw ConfigError::wrong_type(key, "list of strings", value.type_name());
  std::vector<std::string> texts;
  texts.reserve(value.as_list().size());
  for (const CypherValue& element : value.as_list()) {
    if (!element.is(ValueKind::String))
      throw ConfigError::wrong_type(key, "list of strings", element.type_name());
    texts.push_back(element.as_string());
  }
  return texts;
}

std::optional<Orientation> parse_orientation(std::string_view text) {
  std::string upper(text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (upper == "NATURAL") return Orientation::Natural;
  if (upper == "REVERSE") return Orientation::Reverse;
  if (upper == "UNDIRECTED") return Orientation::Undirected;
  return std::nullopt;
}

ProjectionConfig ProjectionConfig::parse(const ConfigMap& map) {
  ProjectionConfig config;
  if (const CypherValue* v = config_find(map, "nodeLabels"))
    config.node_labels = config_get_string_list("nodeLabels", *v);
  if (const CypherValue* v = config_find(map, "relationshipTypes"))
    config.relationship_types = config_get_string_list("relationshipTypes", *v);
  if (const CypherValue* v = config_find(map, "orientation")) {
    if (!v->is(ValueKind::String))
      throw ConfigError::wrong_type("orientation", "string", v->type_name());
    const std::optional<Orientation> parsed = parse_orientation(v->as_string());
    if (!parsed)
      throw ConfigError::invalid_value(
          "orientation", "expected NATURAL|REVERSE|UNDIRECTED, got " + v->as_string());
    config.orientation = *parsed;
  }
  if (config_find(map, "relationshipWeightProperty") != nullptr)
    config.relationship_weight_property = config_get_string(map, "relationshipWeightProperty", "");
  if (const CypherValue* v = config_find(map, "concurrency")) {
    if (!v->is(ValueKind::Integer))
      throw ConfigError::wrong_type("concurrency", "integer", v->type_name());
    config.concurrency = v->as_int() < 0 ? 0 : static_cast<std::uint64_t>(v->as_int());
  }
  if (config_find(map, "writeProperty") != nullptr)
    config.write_property = config_get_string(map, "writeProperty", "");
  return config;
}

}  // namespace lumivale::algorithms
