// Bytes as a JSON document for our own reader (the one behind the JSON functions and procedures).
// A refusal names a position inside the text (line and column from 1, a column of 0 only for the
// end of an empty line); nesting past 127 levels is refused, never recursed into; an accepted
// document written compactly reads back as the same document and writes the same text again, and
// converts into a runtime value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "cypher/functions/json.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using lumivale::cypher::functions::JsonValue;
using lumivale::fuzz::require;
namespace json = lumivale::cypher::functions;

// Arrays and objects deep at most: the reader's bound.
constexpr int kMaxDepth = 127;

int depth_of(const JsonValue& v) {
  int deepest = 0;
  if (const auto* a = std::get_if<json::JsonArray>(&v.data)) {
    for (const JsonValue& e : *a) deepest = std::max(deepest, depth_of(e));
    return deepest + 1;
  }
  if (const auto* o = std::get_if<json::JsonObject>(&v.data)) {
    for (const auto& [k, e] : *o) deepest = std::max(deepest, depth_of(e));
    return deepest + 1;
  }
  return 0;
}

std::size_t line_count(std::string_view text) {
  std::size_t lines = 1;
  for (char c : text) lines += c == '\n';
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  json::JsonParse parsed;
  lumivale::fuzz::on_deep_stack([&] { parsed = json::parse_json(text); });
  if (!parsed.value) {
    const json::JsonError& e = parsed.error;
    require(!e.description.empty(), "a refusal without a description");
    require(e.line >= 1 && e.line <= line_count(text), "a refusal on a line the text lacks");
    require(e.column <= size + 1, "a refusal past the text's end");
    require(!e.text().empty(), "a refusal without a text");
    return 0;
  }
  require(depth_of(*parsed.value) <= kMaxDepth, "a document deeper than the bound was accepted");
  std::string written;
  json::write_json(written, *parsed.value);
  json::JsonParse again = json::parse_json(written);
  require(again.value.has_value(), "the compact text of a document is refused: " +
                                       again.error.text() + "\n" + written);
  std::string twice;
  json::write_json(twice, *again.value);
  require(twice == written, "writing is not a function of the document:\n" + written + "\n" +
                                twice);
  const lumivale::cypher::CypherValue value = json::value_from_json(std::move(*parsed.value));
  (void)value;
  return 0;
}
