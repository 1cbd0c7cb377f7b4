// A decimal number of a sign, a 96-bit unsigned coefficient and a scale of 0 to 28 decimal places:
// exact for the sums, differences and products it can hold, rounded half to even where a result
// must lose fractional digits, and an overflow where even its integer part does not fit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumivale::apoc::functions {

struct ExactDecimal {
  unsigned __int128 coefficient = 0;  // below 2^96
  std::uint8_t scale = 0;             // 0 to 28
  bool negative = false;

  static constexpr std::uint8_t kMaxScale = 28;
  static constexpr unsigned __int128 kLimit = static_cast<unsigned __int128>(1) << 96;
};

enum class ExactOp : std::uint8_t { Add, Sub, Mul, Div };

// A decimal text in plain or scientific notation, trimmed of white space first; none when the
// text is not one. Underscores may follow the first digit; fractional digits beyond what the type
// holds are rounded half up by the first one dropped.
std::optional<ExactDecimal> parse_decimal(std::string_view text);

// a op b; none when the integer part of the result does not fit, or on a zero divisor.
std::optional<ExactDecimal> exact_apply(ExactOp op, const ExactDecimal& a, const ExactDecimal& b);

// `value` rounded half to even to `places` decimal places when it has more.
ExactDecimal round_places(const ExactDecimal& value, std::uint32_t places);

// Without trailing fractional zeros; zero is a positive zero of scale 0.
ExactDecimal normalise(const ExactDecimal& value);

// "-" for a negative value, the integer digits, then "." and the `scale` fractional digits.
std::string render(const ExactDecimal& value);

// Rounded half to even to a whole number; none beyond the 64-bit range.
std::optional<std::int64_t> to_int64(const ExactDecimal& value);

}  // namespace lumivale::apoc::functions
