// Number formatting and parsing, Roman numerals, numeric constants, hyperbolic and logistic
// functions, 64-bit bitwise operations and two scores.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "cypher/cypher_error.h"
#include "apoc/scalar_functions/arguments.h"
#include "apoc/scalar_functions/families.h"
#include "cypher/functions/conversion.h"
#include "cypher/unicode_text.h"

namespace lumivale::apoc::functions {

using cypher::CypherError;
using cypher::CypherValue;
using cypher::trim_white_space;
using cypher::ValueKind;
using cypher::functions::parse_float_text;

namespace {

// A pattern asks for as many decimals as its second "."-piece has bytes; a longer piece than the
// fixed-point writer can take is capped.
constexpr std::size_t kMaxDecimals = 65535;

std::size_t pattern_decimals(std::string_view pattern) {
  const std::size_t dot = pattern.find('.');
  if (dot == std::string_view::npos) return 0;
  const std::string_view rest = pattern.substr(dot + 1);
  const std::size_t next = rest.find('.');
  const std::size_t n = next == std::string_view::npos ? rest.size() : next;
  return n > kMaxDecimals ? kMaxDecimals : n;
}

// The fixed-point text of a float with `decimals` places: its exact binary value rounded half to
// even.
std::string fixed_float(double d, std::size_t decimals) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  // At most 309 integer digits, a sign, a point and the decimals.
  std::string out(decimals + 320, '\0');
  const auto res = std::to_chars(out.data(), out.data() + out.size(), d, std::chars_format::fixed,
                                 static_cast<int>(decimals));
  out.resize(static_cast<std::size_t>(res.ptr - out.data()));
  return out;
}

// An Integer from its own digits, so that values beyond 2^53 keep their low digits.
std::string fixed_integer(std::int64_t i, std::size_t decimals) {
  std::string out = std::to_string(i);
  if (decimals > 0) {
    out.push_back('.');
    out.append(decimals, '0');
  }
  return out;
}

std::string group_thousands(const std::string& text) {
  const std::size_t dot = text.find('.');
  // Short integer parts need no separator at all.
  if ((dot == std::string::npos ? text.size() : dot) <= 3) return text;
  std::string_view integer = std::string_view(text).substr(0, dot);
  const bool negative = !integer.empty() && integer.front() == '-';
  if (negative) integer.remove_prefix(1);
  std::string out;
  out.reserve(text.size() + integer.size() / 3 + 1);
  if (negative) out.push_back('-');
  for (std::size_t i = 0; i < integer.size(); ++i) {
    if (i > 0 && (integer.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(integer[i]);
  }
  if (dot != std::string::npos) out.append(text, dot, std::string::npos);
  return out;
}

CypherValue format_number(std::span<const CypherValue> args) {
  const CypherValue& number = arg_or_null(args, 0);
  const CypherValue* pattern_value = arg(args, 1);
  const std::string_view pattern = pattern_value != nullptr && pattern_value->is(ValueKind::String)
                                       ? std::string_view(pattern_value->as_string())
                                       : std::string_view("#,##0");
  const std::size_t decimals = pattern_decimals(pattern);
  std::string text;
  if (number.is(ValueKind::Integer)) {
    text = fixed_integer(number.as_int(), decimals);
  } else if (number.is(ValueKind::Float)) {
    text = fixed_float(number.as_float(), decimals);
  } else {
    return CypherValue::null();
  }
  if (pattern.find(',') != std::string_view::npos) text = group_thousands(text);
  return CypherValue::string(std::move(text));
}

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

std::optional<std::int64_t> parse_radix(std::string_view text, int radix) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  std::uint64_t magnitude = 0;
  for (const char c : text) {
    const int d = digit_value(c);
    if (d >= radix) return std::nullopt;
    if (magnitude > (limit - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(radix)) {
      return std::nullopt;
    }
    magnitude = magnitude * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
  }
  if (negative) return static_cast<std::int64_t>(0 - magnitude);
  return static_cast<std::int64_t>(magnitude);
}

CypherValue parse_int(std::span<const CypherValue> args) {
  const std::optional<std::string_view> text = string_arg(args, 0);
  if (!text) return CypherValue::null();
  std::int64_t radix = 10;
  if (const CypherValue* r = arg(args, 1)) {
    if (auto n = as_integer(*r)) radix = *n < 2 ? 2 : (*n > 36 ? 36 : *n);
  }
  const auto value = parse_radix(trim_white_space(*text), static_cast<int>(radix));
  return value ? CypherValue::integer(*value) : CypherValue::null();
}

CypherValue parse_float(std::span<const CypherValue> args) {
  const std::optional<std::string_view> text = string_arg(args, 0);
  if (!text) return CypherValue::null();
  const auto value = parse_float_text(trim_white_space(*text));
  return value ? CypherValue::floating(*value) : CypherValue::null();
}

struct Numeral {
  int value;
  const char* text;
};
constexpr Numeral kNumerals[] = {{1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"},
                                 {90, "XC"},  {50, "L"},   {40, "XL"},  {10, "X"},  {9, "IX"},
                                 {5, "V"},    {4, "IV"},   {1, "I"}};

CypherValue arabic_to_roman(std::span<const CypherValue> args) {
  const CypherValue& v = arg_or_null(args, 0);
  std::int64_t n = 0;
  if (v.is(ValueKind::Integer)) {
    n = truncate_saturating(static_cast<double>(v.as_int()));
  } else if (v.is(ValueKind::Float)) {
    n = truncate_saturating(v.as_float());
  } else {
    return CypherValue::null();
  }
  if (n < 1 || n > 3999) return CypherValue::null();
  std::string out;
  for (const Numeral& numeral : kNumerals) {
    while (n >= numeral.value) {
      out += numeral.text;
      n -= numeral.value;
    }
  }
  return CypherValue::string(std::move(out));
}

int letter_value(char c) {
  switch (c) {
    case 'I': return 1;
    case 'V': return 5;
    case 'X': return 10;
    case 'L': return 50;
    case 'C': return 100;
    case 'D': return 500;
    case 'M': return 1000;
    default: return 0;
  }
}

CypherValue roman_to_arabic(std::span<const CypherValue> args) {
  const CypherValue& v = arg_or_null(args, 0);
  if (!v.is(ValueKind::String)) return CypherValue::null();
  const std::string& text = v.as_string();
  std::vector<int> values;
  values.reserve(text.size());
  for (char c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const int value = letter_value(c);
    if (value == 0) return CypherValue::null();
    values.push_back(value);
  }
  // Each numeral of a long text is at most 1000, so 64 bits hold any text that fits in memory.
  std::int64_t total = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i + 1 < values.size() && values[i + 1] > values[i]) {
      total -= values[i];
    } else {
      total += values[i];
    }
  }
  return CypherValue::integer(total);
}

CypherValue real_function(NumberOp op, std::span<const CypherValue> args) {
  const CypherValue* v = arg(args, 0);
  const std::optional<double> x = v != nullptr ? as_double(*v) : std::nullopt;
  if (!x) return CypherValue::null();
  switch (op) {
    case NumberOp::Sinh: return CypherValue::floating(std::sinh(*x));
    case NumberOp::Cosh: return CypherValue::floating(std::cosh(*x));
    case NumberOp::Tanh: return CypherValue::floating(std::tanh(*x));
    case NumberOp::Coth: return CypherValue::floating(std::cosh(*x) / std::sinh(*x));
    case NumberOp::Sech: return CypherValue::floating(1.0 / std::cosh(*x));
    case NumberOp::Csch: return CypherValue::floating(1.0 / std::sinh(*x));
    case NumberOp::Sigmoid: return CypherValue::floating(1.0 / (1.0 + std::exp(-*x)));
    default: {
      const double s = 1.0 / (1.0 + std::exp(-*x));
      return CypherValue::floating((1.0 - s) * s);
    }
  }
}

CypherValue bitwise(std::span<const CypherValue> args) {
  const CypherValue* a_value = arg(args, 0);
  const CypherValue* op_value = arg(args, 1);
  const CypherValue* b_value = arg(args, 2);
  if (a_value == nullptr || op_value == nullptr || b_value == nullptr) return CypherValue::null();
  const std::optional<std::int64_t> a = as_integer(*a_value);
  const std::optional<std::int64_t> b = as_integer(*b_value);
  if (!a || !b || !op_value->is(ValueKind::String)) return CypherValue::null();
  const std::string& op = op_value->as_string();
  const std::uint64_t ua = static_cast<std::uint64_t>(*a);
  const std::uint64_t ub = static_cast<std::uint64_t>(*b);
  const unsigned shift = static_cast<unsigned>(ub & 63U);
  std::uint64_t r = 0;
  if (op == "&" || op == "AND" || op == "and") {
    r = ua & ub;
  } else if (op == "|" || op == "OR" || op == "or") {
    r = ua | ub;
  } else if (op == "^" || op == "XOR" || op == "xor") {
    r = ua ^ ub;
  } else if (op == "~" || op == "NOT" || op == "not") {
    r = ~ua;
  } else if (op == "<<" || op == "left shift") {
    r = ua << shift;
  } else if (op == ">>" || op == "right shift") {
    return CypherValue::integer(*a >> shift);
  } else if (op == ">>>" || op == "right shift unsigned") {
    r = ua >> shift;
  } else {
    throw CypherError::semantic("invalid bitwise operator `" + op + "`");
  }
  return CypherValue::integer(static_cast<std::int64_t>(r));
}

CypherValue existence(std::span<const CypherValue> args) {
  const double score = static_cast<double>(int_arg(args, 0, 0));
  const CypherValue* exists = arg(args, 1);
  const bool yes = exists != nullptr && exists->is(ValueKind::Bool) && exists->as_bool();
  return CypherValue::floating(yes ? score : 0.0);
}

CypherValue pareto(std::span<const CypherValue> args) {
  std::int64_t n[4];
  for (std::size_t i = 0; i < 4; ++i) {
    const CypherValue* v = arg(args, i);
    const std::optional<std::int64_t> whole = v != nullptr ? as_integer(*v) : std::nullopt;
    if (!whole) return CypherValue::null();
    n[i] = *whole;
  }
  const std::int64_t minimum = n[0], eighty = n[1], maximum = n[2], score = n[3];
  if (score < minimum) return CypherValue::floating(0.0);
  constexpr double kMinusLn5 = -1.6094379124341003;
  const double ratio = kMinusLn5 / static_cast<double>(eighty);
  return CypherValue::floating((1.0 - std::exp(static_cast<double>(score) * ratio)) *
                               static_cast<double>(maximum));
}

}  // namespace

CypherValue number_function(NumberOp op, std::span<const CypherValue> args) {
  switch (op) {
    case NumberOp::Format: return format_number(args);
    case NumberOp::ParseInt: return parse_int(args);
    case NumberOp::ParseFloat: return parse_float(args);
    case NumberOp::ArabicToRoman: return arabic_to_roman(args);
    case NumberOp::RomanToArabic: return roman_to_arabic(args);
    case NumberOp::MaxLong: return CypherValue::integer(std::numeric_limits<std::int64_t>::max());
    case NumberOp::MinLong: return CypherValue::integer(std::numeric_limits<std::int64_t>::min());
    case NumberOp::MaxInt: return CypherValue::integer(std::numeric_limits<std::int32_t>::max());
    case NumberOp::MinInt: return CypherValue::integer(std::numeric_limits<std::int32_t>::min());
    case NumberOp::MaxByte: return CypherValue::integer(127);
    case NumberOp::MinByte: return CypherValue::integer(-128);
    case NumberOp::MaxDouble: return CypherValue::floating(std::numeric_limits<double>::max());
    case NumberOp::MinDouble: return CypherValue::floating(std::numeric_limits<double>::min());
    case NumberOp::BitwiseOp: return bitwise(args);
    case NumberOp::Existence: return existence(args);
    case NumberOp::Pareto: return pareto(args);
    default: return real_function(op, args);
  }
}

}  // namespace lumivale::apoc::functions
