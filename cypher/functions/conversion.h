// Conversions between kinds, the null-handling predicates, the entity readers and randomUUID().
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cypher/cypher_value.h"
#include "cypher/functions/builtin_table.h"

namespace lumivale::cypher::functions {

// The body of a conversion, predicate or entity function; the count was checked by the dispatcher.
CypherValue conversion_function(std::string_view name, ConversionOp op,
                                std::span<const CypherValue> args);

// The shortest decimal digits that read back as a finite double: its sign, the digits without
// trailing zeros ("0" for zero) and the decimal exponent of the first digit.
struct DecimalDigits {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};
DecimalDigits shortest_digits(double d);
// Appends the digits with the decimal point after the first `point` of them, padding with zeros
// on either side ("0.00123", "1200", "12.3"); no point when nothing follows it.
void append_positional(std::string& out, std::string_view digits, int point);

// The shortest digits that read back as `d`, written positionally without exponent and without a
// trailing ".0" ("1", "-0", "0.0000001", "NaN", "inf", "-inf").
std::string float_shortest_text(double d);

// An optional sign and ASCII digits within 64 bits; nothing else.
std::optional<std::int64_t> parse_integer_text(std::string_view text);
// An optional sign, then digits with an optional fraction and exponent, or inf/infinity/nan in
// any case; nothing around it.
std::optional<double> parse_float_text(std::string_view text);
// Truncation toward zero kept within 64 bits; NaN gives 0.
std::int64_t saturating_integer(double d);

// Integer text, else float text saturated, else none.
std::optional<std::int64_t> text_to_integer(std::string_view text);
// "true"/"false" after full lower-casing, else none.
std::optional<bool> text_to_boolean(std::string_view text);

}  // namespace lumivale::cypher::functions
