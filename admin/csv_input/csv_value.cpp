// Field typing: booleans by exact spelling, integers by hand (a leading "+" is allowed), floats
// by their grammar first so that the conversion routine never decides what counts as a number.
#include "admin/csv_input/csv_value.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "core/graph/stored_text.h"

namespace lumivale::admin {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (lower(text[i]) != word[i]) return false;
  }
  return true;
}

// An optional sign and digits only; the value when it fits 64 bits.
std::optional<std::int64_t> parse_int(std::string_view text, bool& all_digits) {
  all_digits = false;
  std::size_t i = 0;
  const bool negative = text[0] == '-';
  if (text[0] == '+' || text[0] == '-') i = 1;
  if (i == text.size()) return std::nullopt;
  for (std::size_t k = i; k < text.size(); ++k) {
    if (!is_digit(text[k])) return std::nullopt;
  }
  all_digits = true;
  // Accumulated as a negative number: its range holds the most negative value.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (; i < text.size(); ++i) {
    const int d = text[i] - '0';
    if (value < kMin / 10 || value * 10 < kMin + d) return std::nullopt;
    value = value * 10 - d;
  }
  if (!negative) {
    if (value == kMin) return std::nullopt;
    value = -value;
  }
  return value;
}

// Digits with an optional point and fraction (a digit on at least one side), then an optional
// exponent; or one of the words inf, infinity, nan. `text` has no sign.
bool is_float_text(std::string_view text) {
  if (equals_ignoring_case(text, "inf") || equals_ignoring_case(text, "infinity") ||
      equals_ignoring_case(text, "nan")) {
    return true;
  }
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  return i == text.size();
}

double to_double(std::string_view text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc() && end == text.data() + text.size()) return value;
  // Out of range: strtod gives infinity for overflow and zero (or a subnormal) for underflow.
  const std::string copy(text);
  return std::strtod(copy.c_str(), nullptr);
}

}  // namespace

core::PropertyValue parse_csv_value(std::string_view text) {
  if (text.empty()) return {};
  if (text == "true" || text == "TRUE" || text == "True") return true;
  if (text == "false" || text == "FALSE" || text == "False") return false;
  bool all_digits = false;
  if (auto i = parse_int(text, all_digits)) return *i;
  std::string_view unsigned_text = text;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    unsigned_text.remove_prefix(1);
  }
  if (all_digits || is_float_text(unsigned_text)) {
    const double magnitude = to_double(unsigned_text);
    return negative ? -magnitude : magnitude;
  }
  return core::stored_user_text(std::string(text));
}

}  // namespace lumivale::admin
