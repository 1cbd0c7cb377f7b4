// JSON text in and out: our own reader (its messages and positions are part of what users see),
// the conversion of a JSON document into runtime values, the compact writer and the path walk that
// reads one value out of a converted document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cypher/cypher_value.h"

namespace lumivale::cypher::functions {

struct JsonValue;
using JsonArray = std::vector<JsonValue>;
// Keys in byte order; a key written twice keeps its last value.
using JsonObject = std::map<std::string, JsonValue, std::less<>>;

// One JSON document tree. A number is an unsigned integer (written without fraction or exponent,
// 0 to 2^64 - 1), a negative integer (-1 down to -2^63) or a float (everything else, -0 too).
struct JsonValue {
  using Data = std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string,
                            JsonArray, JsonObject>;
  Data data;
};

// Why a text is not JSON: the description and the position, both counted from 1 (a column of 0
// means the end of an empty line).
struct JsonError {
  std::string description;
  std::size_t line = 0;
  std::size_t column = 0;

  // "<description> at line <line> column <column>".
  std::string text() const;
};

// What a document being read is about to hold: told to a JsonAllowance as the tree grows.
struct JsonCost {
  std::uint64_t values = 0;   // values of the tree, items and members included
  std::uint64_t members = 0;  // object members (each a node of its map)
  std::uint64_t bytes = 0;    // text bytes that live outside their value
};
// The reader tells the cost of the values read since it last told at least this often.
inline constexpr std::uint64_t kJsonTellEvery = 4096;

class JsonAllowance {
 public:
  virtual ~JsonAllowance() = default;
  // Allows `more`; false refuses it, and reading ends with JsonParse::refused.
  virtual bool take(const JsonCost& more) = 0;
};

// The whole text as exactly one JSON value, white space around it allowed. Arrays and objects nest
// at most 127 deep: the 128th level is "recursion limit exceeded". With an allowance, what the
// tree holds is told to it as it grows; once it refuses, nothing more is built.
struct JsonParse {
  std::optional<JsonValue> value;
  JsonError error;  // meaningful when value is empty
  bool refused = false;  // the allowance refused the tree (error is then empty)
};
JsonParse parse_json(std::string_view text, JsonAllowance* allowance = nullptr);

// The runtime value of a document: numbers above the signed 64-bit range become floats.
CypherValue value_from_json(const JsonValue& json);
CypherValue value_from_json(JsonValue&& json);

// How a float's exponent is written: with its sign ("1e+16", what the functions write) or, as
// exports write it, with a minus sign only ("1e16").
enum class JsonExponent : std::uint8_t { Signed, Bare };

// Appends the compact text: no white space, members in key order, strings with the escapes JSON
// requires (other characters unescaped), floats in their shortest form (write_json_float).
void write_json(std::string& out, const JsonValue& json,
                JsonExponent exponent = JsonExponent::Signed);

// Appends the indented text: the compact writer's values, but every member and element on a line
// of its own, two spaces deeper per level, ": " after member names, "{}" and "[]" for empty ones,
// no line break after the last closing bracket.
void write_json_indented(std::string& out, const JsonValue& json);

// Appends `text` as a JSON string: quotation mark and reverse solidus escaped, \b \t \n \f \r
// for those controls, \u00xx for the other characters below U+0020, everything else as it is.
void write_json_string(std::string& out, std::string_view text);

// The shortest digits that read back as `value`: plain with at least one digit after the point for
// 0.00001 <= |value| < 10^16 and for zero (0.0, -0.0, 1234.5), otherwise scientific with a signed
// exponent (1e+16, 1.5e-7; 1e16 with JsonExponent::Bare). `value` must be finite.
void write_json_float(std::string& out, double value,
                      JsonExponent exponent = JsonExponent::Signed);

// The value addressed by a path such as "$.a.b[1]": white space around it and every leading "$"
// skipped, then ".key" (up to the next "." or "[", possibly empty) into maps and "[n]" (unsigned
// decimal, optional "+") into lists. Anything that does not resolve, a malformed index or any
// other character gives Null; the empty path gives the whole value.
CypherValue json_path_get(const CypherValue& value, std::string_view path);

}  // namespace lumivale::cypher::functions
