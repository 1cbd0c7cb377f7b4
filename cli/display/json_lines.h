// Results as JSON: the conversion of runtime values into JSON values and the compact writer of
// the one-object-per-row form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "cypher/cypher_value.h"
#include "cypher/functions/json.h"

namespace lumivale::cli {

// A JSON value. Objects keep their members in ascending byte order of the names; setting a name
// that is present replaces its value.
class JsonValue {
 public:
  using Array = std::vector<JsonValue>;
  using Object = std::vector<std::pair<std::string, JsonValue>>;
  using Data = std::variant<std::monostate, bool, std::int64_t, double, std::string, Array, Object>;

  JsonValue() = default;  // null
  explicit JsonValue(Data data) : data_(std::move(data)) {}
  static JsonValue object() { return JsonValue(Data(std::in_place_index<6>)); }

  // Requires an object.
  void set(std::string name, JsonValue value);

  const Data& data() const { return data_; }

 private:
  Data data_;
};

// Nodes, relationships and paths become objects ("_id", "_labels", "_properties"; "_end", "_id",
// "_properties", "_start", "_type"; "_edges", "_nodes") whose properties are the stored values'
// debug texts; floats that are not finite become null; kinds without a JSON counterpart become
// their display text. Never fails.
JsonValue result_value_to_json(const cypher::CypherValue& value);

// Appends the compact text: no blanks; strings escape the quote, the backslash, \b \t \n \f \r
// and other controls as \u00XX; floats shortest, positional from 1e-5 up to below 1e16 (".0"
// for integral values), else with an exponent such as 1e16 or 1.5e-7.
void write_json(std::string& out, const JsonValue& value);

// Appends a float as write_json writes it (finite values only).
void write_json_float(std::string& out, double value);

// Appends a JSON string literal (the engine's writer).
using cypher::functions::write_json_string;

// Appends one row as an object of the first min(columns, values) columns, then "\n".
void write_json_row(std::string& out, const std::vector<std::string>& columns,
                    const std::vector<cypher::CypherValue>& row);

// The same text without building the JSON value: the columns' member order (ascending names, the
// later of equal names) is computed once per result with json_member_order.
std::vector<std::size_t> json_member_order(const std::vector<std::string>& columns);
void write_json_row(std::string& out, const std::vector<std::string>& columns,
                    const std::vector<std::size_t>& order,
                    const std::vector<cypher::CypherValue>& row);

// Appends the text write_json(result_value_to_json(value)) gives, directly.
void write_result_value_json(std::string& out, const cypher::CypherValue& value);

}  // namespace lumivale::cli
