// Reading an algorithm's settings map: typed getters that tell "absent" (the default) from
// "present" (a null included, which is a wrong type), the orientation texts, and the projection
// settings every algorithm shares. A setting error is thrown as ConfigError before the run
// touches the graph.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "algorithms/framework/algorithm_error.h"
#include "cypher/cypher_value.h"

namespace lumivale::algorithms {

using cypher::CypherValue;

using ConfigMap = CypherValue::Map;

class ConfigError : public std::exception {
 public:
  enum class Kind : std::uint8_t { MissingKey, WrongType, InvalidValue };

  static ConfigError missing_key(std::string_view key);
  static ConfigError wrong_type(std::string_view key, std::string_view expected,
                                std::string_view actual);
  static ConfigError invalid_value(std::string_view key, std::string message);

  Kind kind() const { return kind_; }
  const std::string& key() const { return key_; }
  // "config key `k` ..." as the caller reads it after "invalid algorithm config: ".
  const std::string& message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  ConfigError(Kind kind, std::string key, std::string message)
      : kind_(kind), key_(std::move(key)), message_(std::move(message)) {}
  Kind kind_;
  std::string key_;
  std::string message_;
};

// InvalidConfig carrying the setting error's message.
AlgorithmError config_error_message(const ConfigError& error);

// Absent gives the default; an Integer its value; anything else (Float and Null included)
// WrongType "integer".
std::int64_t config_get_int(const ConfigMap& map, std::string_view key, std::int64_t fallback);
// Absent gives the default; a Bool its value; anything else WrongType "bool".
bool config_get_bool(const ConfigMap& map, std::string_view key, bool fallback);
// Absent gives the default; a Float its value, an Integer widened; anything else WrongType "float".
double config_get_float(const ConfigMap& map, std::string_view key, double fallback);
// Absent gives the default; a String a copy; anything else WrongType "string".
std::string config_get_string(const ConfigMap& map, std::string_view key,
                              std::string_view fallback);
// The texts of a List of Strings (an empty List gives an empty list); any other value, or a List
// with a non-String element, WrongType "list of strings" with the (first bad element's) type.
std::vector<std::string> config_get_string_list(std::string_view key, const CypherValue& value);
// The value under `key`, nullptr when absent.
const CypherValue* config_find(const ConfigMap& map, std::string_view key);

enum class Orientation : std::uint8_t { Natural, Reverse, Undirected };

// ASCII case-insensitive "NATURAL", "REVERSE" or "UNDIRECTED"; none for any other text.
std::optional<Orientation> parse_orientation(std::string_view text);

struct ProjectionConfig {
  std::optional<std::vector<std::string>> node_labels;
  std::optional<std::vector<std::string>> relationship_types;
  std::optional<std::string> relationship_weight_property;
  std::optional<std::string> write_property;
  // Read and kept for the algorithms; the framework's parallel work uses the pool's own size.
  std::uint64_t concurrency = 0;
  Orientation orientation = Orientation::Natural;

  // Reads nodeLabels, relationshipTypes, orientation, relationshipWeightProperty, concurrency,
  // writeProperty in that order; the first failing key throws its ConfigError.
  static ProjectionConfig parse(const ConfigMap& map);
};

}  // namespace lumivale::algorithms
