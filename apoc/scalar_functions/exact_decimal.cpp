#include "apoc/scalar_functions/exact_decimal.h"

#include <array>
#include <boost/multiprecision/cpp_int.hpp>

#include "cypher/unicode_text.h"

namespace lumivale::apoc::functions {

using cypher::trim_white_space;

namespace {

using u128 = unsigned __int128;
using Wide = boost::multiprecision::uint256_t;
constexpr u128 kLimit = ExactDecimal::kLimit;

constexpr std::array<u128, 39> kPow10 = [] {
  std::array<u128, 39> p{};
  p[0] = 1;
  for (std::size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
  return p;
}();

Wide wide(u128 v) {
  Wide w = static_cast<std::uint64_t>(v >> 64);
  w <<= 64;
  w |= static_cast<std::uint64_t>(v);
  return w;
}

u128 narrow(const Wide& w) {
  const std::uint64_t low = static_cast<std::uint64_t>(w & Wide(~std::uint64_t{0}));
  const std::uint64_t high = static_cast<std::uint64_t>((w >> 64) & Wide(~std::uint64_t{0}));
  return (static_cast<u128>(high) << 64) | low;
}

Wide wide_pow10(unsigned n) {
  Wide p = 1;
  for (unsigned i = 0; i < n; ++i) p *= 10U;
  return p;
}

// The exact value n / 10^scale as a decimal: as many fractional digits as fit, the dropped ones
// rounded half to even; none when the integer part does not fit.
std::optional<ExactDecimal> reduce(const Wide& n, unsigned scale, bool negative) {
  unsigned drop = scale > ExactDecimal::kMaxScale ? scale - ExactDecimal::kMaxScale : 0;
  const Wide limit = wide(kLimit);
  while (true) {
    if (drop > scale) return std::nullopt;
    const Wide divisor = wide_pow10(drop);
    Wide q = n / divisor;
    if (q >= limit) {
      ++drop;
      continue;
    }
    if (drop > 0) {
      const Wide rem = n % divisor;
      const Wide twice = rem * 2U;
      if (twice > divisor || (twice == divisor && (q & 1U) != 0)) q += 1U;
      if (q >= limit) {
        ++drop;
        continue;
      }
    }
    ExactDecimal out;
    out.coefficient = narrow(q);
    out.scale = static_cast<std::uint8_t>(scale - drop);
    out.negative = negative && out.coefficient != 0;
    return out;
  }
}

// The quotient ca / cb × 10^shift carried to the most fractional digits that fit (at most 28),
// with 128-bit arithmetic only: the remainder stays below the divisor, so each chunk of up to nine
// more digits is one multiply and one divide.
std::optional<ExactDecimal> divide(u128 ca, unsigned sa, u128 cb, unsigned sb, bool negative) {
  if (cb == 0) return std::nullopt;
  // The value is (ca / cb) · 10^(sb − sa); at scale 28 the coefficient needs `wanted` digits of
  // the quotient beyond its integer part (never fewer than 0, as sa is at most 28).
  const int wanted = static_cast<int>(ExactDecimal::kMaxScale) + static_cast<int>(sb) -
                     static_cast<int>(sa);
  u128 coef = ca / cb;
  u128 rem = ca - coef * cb;
  int taken = 0;
  while (taken < wanted && rem != 0) {
    int k = 0;
    while (k < 9 && taken + k < wanted && (coef + 1) * kPow10[k + 1] <= kLimit) ++k;
    if (k > 0) {
      const u128 scaled = rem * kPow10[k];
      const u128 q = scaled / cb;
      coef = coef * kPow10[k] + q;
      rem = scaled - q * cb;
      taken += k;
      continue;
    }
    // One more digit may still fit exactly even when the bound above is not met.
    const u128 scaled = rem * 10;
    const u128 q = scaled / cb;
    const u128 next = coef * 10 + q;
    if (next >= kLimit) break;
    coef = next;
    rem = scaled - q * cb;
    ++taken;
  }
  // The coefficient holds `taken` quotient digits past the point: scale = taken − (sb − sa).
  int scale = taken - static_cast<int>(sb) + static_cast<int>(sa);
  if (rem == 0 && scale >= 0) {
    ExactDecimal out;
    out.coefficient = coef;
    out.scale = static_cast<std::uint8_t>(scale);
    out.negative = negative && coef != 0;
    return out;
  }
  if (scale < 0) {
    // Digits were dropped before the point (the integer part does not fit), or the exact
    // quotient still needs its trailing zeros.
    if (rem != 0) return std::nullopt;
    const Wide n = wide(coef) * wide_pow10(static_cast<unsigned>(-scale));
    if (n >= wide(kLimit)) return std::nullopt;
    ExactDecimal out;
    out.coefficient = narrow(n);
    out.negative = negative && out.coefficient != 0;
    return out;
  }
  // Round by the remainder, half to even; a raise to 2^96 drops one more digit.
  const u128 twice = rem * 2;
  if (twice > cb || (twice == cb && (coef & 1) != 0)) {
    ++coef;
    if (coef >= kLimit) {
      if (scale == 0) return std::nullopt;
      // coef − 1 and the remainder as a value at one place less.
      const u128 floor_prev = (coef - 1) / 10;
      const u128 last = (coef - 1) % 10;
      const u128 part = last * cb + rem;  // of 10 · cb
      const u128 twice_part = part * 2;
      coef = floor_prev;
      if (twice_part > 10 * cb || (twice_part == 10 * cb && (coef & 1) != 0)) ++coef;
      --scale;
    }
  }
  ExactDecimal out;
  out.coefficient = coef;
  out.scale = static_cast<std::uint8_t>(scale);
  out.negative = negative && coef != 0;
  return out;
}

int digit(char c) { return c >= '0' && c <= '9' ? c - '0' : -1; }

// A raise by one unit in the last place kept; when it reaches 2^96 one more digit is dropped,
// half up.
std::optional<ExactDecimal> raise(ExactDecimal d) {
  ++d.coefficient;
  if (d.coefficient < kLimit) return d;
  if (d.scale == 0) return std::nullopt;
  d.coefficient = (d.coefficient + 5) / 10;
  --d.scale;
  return d;
}

std::optional<ExactDecimal> parse_plain(std::string_view s) {
  std::size_t i = 0;
  ExactDecimal d;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    d.negative = s[i] == '-';
    ++i;
  }
  bool seen_digit = false;
  bool seen_point = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    const int v = digit(c);
    if (v >= 0) {
      if (!seen_point) {
        d.coefficient = d.coefficient * 10 + static_cast<u128>(v);
        if (d.coefficient >= kLimit) return std::nullopt;
      } else if (d.scale == ExactDecimal::kMaxScale ||
                 d.coefficient * 10 + static_cast<u128>(v) >= kLimit) {
        // This digit cannot be kept: it decides the rounding and nothing after it is read.
        if (v >= 5) {
          auto raised = raise(d);
          if (!raised) return std::nullopt;
          d = *raised;
        }
        d.negative = d.negative && d.coefficient != 0;
        return d;
      } else {
        d.coefficient = d.coefficient * 10 + static_cast<u128>(v);
        ++d.scale;
      }
      seen_digit = true;
    } else if (c == '_') {
      if (!seen_digit) return std::nullopt;
    } else if (c == '.') {
      if (seen_point) return std::nullopt;
      seen_point = true;
    } else {
      return std::nullopt;
    }
  }
  if (!seen_digit) return std::nullopt;
  d.negative = d.negative && d.coefficient != 0;
  return d;
}

std::optional<ExactDecimal> parse_scientific(std::string_view s) {
  const std::size_t e = s.find_first_of("eE");
  if (e == std::string_view::npos) return std::nullopt;
  std::optional<ExactDecimal> mantissa = parse_plain(s.substr(0, e));
  if (!mantissa) return std::nullopt;
  std::string_view exp = s.substr(e + 1);
  bool negative = false;
  if (!exp.empty() && (exp.front() == '+' || exp.front() == '-')) {
    negative = exp.front() == '-';
    exp.remove_prefix(1);
  }
  if (exp.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : exp) {
    const int v = digit(c);
    if (v < 0) return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(v);
    if (n > 0xFFFFFFFFULL) return std::nullopt;
  }
  ExactDecimal d = *mantissa;
  if (negative) {
    if (n > ExactDecimal::kMaxScale || d.scale + n > ExactDecimal::kMaxScale) return std::nullopt;
    d.scale = static_cast<std::uint8_t>(d.scale + n);
  } else if (n <= d.scale) {
    d.scale = static_cast<std::uint8_t>(d.scale - n);
  } else {
    if (n > ExactDecimal::kMaxScale) return std::nullopt;
    const u128 factor = kPow10[n - d.scale];
    if (d.coefficient > (kLimit - 1) / factor) return std::nullopt;
    d.coefficient *= factor;
    d.scale = 0;
  }
  return d;
}

}  // namespace

std::optional<ExactDecimal> parse_decimal(std::string_view text) {
  const std::string_view s = trim_white_space(text);
  if (auto plain = parse_plain(s)) return plain;
  return parse_scientific(s);
}

std::optional<ExactDecimal> exact_apply(ExactOp op, const ExactDecimal& a, const ExactDecimal& b) {
  switch (op) {
    case ExactOp::Add:
    case ExactOp::Sub: {
      const bool b_negative = op == ExactOp::Sub ? !b.negative : b.negative;
      const unsigned scale = a.scale > b.scale ? a.scale : b.scale;
      const Wide wa = wide(a.coefficient) * wide_pow10(scale - a.scale);
      const Wide wb = wide(b.coefficient) * wide_pow10(scale - b.scale);
      if (a.negative == b_negative) return reduce(wa + wb, scale, a.negative);
      if (wa >= wb) return reduce(wa - wb, scale, a.negative);
      return reduce(wb - wa, scale, b_negative);
    }
    case ExactOp::Mul:
      return reduce(wide(a.coefficient) * wide(b.coefficient), a.scale + b.scale,
                    a.negative != b.negative);
    case ExactOp::Div:
      return divide(a.coefficient, a.scale, b.coefficient, b.scale, a.negative != b.negative);
  }
  return std::nullopt;
}

ExactDecimal round_places(const ExactDecimal& value, std::uint32_t places) {
  if (places >= value.scale) return value;
  const unsigned drop = value.scale - places;
  const u128 divisor = kPow10[drop];
  u128 q = value.coefficient / divisor;
  const u128 twice = (value.coefficient % divisor) * 2;
  if (twice > divisor || (twice == divisor && (q & 1) != 0)) ++q;
  ExactDecimal out;
  out.coefficient = q;
  out.scale = static_cast<std::uint8_t>(places);
  out.negative = value.negative && q != 0;
  return out;
}

namespace {

// The remainder by 10 from the two 64-bit halves (2^64 ≡ 6 mod 10), without a 128-bit division.
unsigned last_digit(u128 v) {
  const auto high = static_cast<std::uint64_t>(v >> 64);
  const auto low = static_cast<std::uint64_t>(v);
  return static_cast<unsigned>(((high % 10) * 6 + low % 10) % 10);
}

}  // namespace

ExactDecimal normalise(const ExactDecimal& value) {
  if (value.coefficient == 0) return ExactDecimal{};
  // Count the trailing zeros first and divide once.
  unsigned zeros = 0;
  u128 c = value.coefficient;
  while (zeros < value.scale && last_digit(c) == 0) {
    ++zeros;
    c = static_cast<std::uint64_t>(c >> 64) == 0 ? static_cast<u128>(static_cast<std::uint64_t>(c) / 10) : c / 10;
  }
  ExactDecimal out = value;
  out.coefficient = c;
  out.scale = static_cast<std::uint8_t>(value.scale - zeros);
  return out;
}

std::string render(const ExactDecimal& value) {
  // At most 29 digits: the low 19 from one 128-bit division, the rest in 64 bits.
  char digits[40];
  std::size_t n = 0;
  u128 c = value.coefficient;
  constexpr std::uint64_t kTen19 = 10000000000000000000ULL;
  if (static_cast<std::uint64_t>(c >> 64) != 0 || static_cast<std::uint64_t>(c) >= kTen19) {
    std::uint64_t low = static_cast<std::uint64_t>(c % kTen19);
    c /= kTen19;
    for (int i = 0; i < 19; ++i, low /= 10) digits[n++] = static_cast<char>('0' + low % 10);
  }
  std::uint64_t rest = static_cast<std::uint64_t>(c);
  do {
    digits[n++] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  // Strip the zeros the fixed 19-digit step may have put above the highest digit.
  while (n > 1 && digits[n - 1] == '0') --n;
  while (n < static_cast<std::size_t>(value.scale) + 1) digits[n++] = '0';
  char text[48];
  std::size_t len = 0;
  if (value.negative && value.coefficient != 0) text[len++] = '-';
  for (std::size_t i = n; i-- > 0;) {
    text[len++] = digits[i];
    if (i == value.scale && value.scale > 0) text[len++] = '.';
  }
  return std::string(text, len);
}

std::optional<std::int64_t> to_int64(const ExactDecimal& value) {
  const ExactDecimal whole = round_places(value, 0);
  constexpr u128 kMaxPositive = (static_cast<u128>(1) << 63) - 1;
  if (whole.negative) {
    if (whole.coefficient > kMaxPositive + 1) return std::nullopt;
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(0) -
                                     static_cast<std::uint64_t>(whole.coefficient));
  }
  if (whole.coefficient > kMaxPositive) return std::nullopt;
  return static_cast<std::int64_t>(whole.coefficient);
}

}  // namespace lumivale::apoc::functions
