// How the pure apoc.* functions read their arguments. Extra arguments are ignored and a missing
// one reads as absent; text and list arguments fail with a Type error naming the kind they got;
// numbers follow one convention (an Integer as it is, a Float truncated toward zero with
// saturation and NaN as 0, any other kind the caller's default).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "cypher/cypher_value.h"

namespace lumivale::apoc::functions {

using cypher::CypherValue;

// The argument at `i`, or nullptr when fewer were passed.
inline const CypherValue* arg(std::span<const CypherValue> args, std::size_t i) {
  return i < args.size() ? &args[i] : nullptr;
}
// The argument at `i`, Null when fewer were passed.
const CypherValue& arg_or_null(std::span<const CypherValue> args, std::size_t i);

// Missing or Null: none; a String: its text; any other kind: the Type error
// "expected a STRING argument, got <TYPE>".
std::optional<std::string_view> string_arg(std::span<const CypherValue> args, std::size_t i);
// Missing or Null: nullptr; a List: the list; any other kind: the Type error
// "expected a LIST argument, got <TYPE>".
const CypherValue::List* list_arg(std::span<const CypherValue> args, std::size_t i);
// The list at `i` when it is one, nullptr otherwise (never an error).
const CypherValue::List* list_or_none(std::span<const CypherValue> args, std::size_t i);

[[noreturn]] void expected_string(const CypherValue& got);
[[noreturn]] void expected_list(const CypherValue& got);

// The double toward zero as a 64-bit integer: saturating at the limits, NaN 0.
std::int64_t truncate_saturating(double d) noexcept;
// An Integer or a Float as a 64-bit integer; none for any other kind.
std::optional<std::int64_t> as_integer(const CypherValue& v) noexcept;
// An Integer (to the nearest double) or a Float; none for any other kind.
std::optional<double> as_double(const CypherValue& v) noexcept;

// The integer at `i`, or `fallback` when it is missing or not a number.
std::int64_t int_arg(std::span<const CypherValue> args, std::size_t i, std::int64_t fallback);
// The Bool at `i`, or `fallback` when it is missing or of another kind.
bool bool_arg(std::span<const CypherValue> args, std::size_t i, bool fallback);

}  // namespace lumivale::apoc::functions
