// Numeric bodies. Integers stay integers where the result can be one; everything else is IEEE
// arithmetic on doubles, so NaN and the infinities pass through without errors.
#include "cypher/functions/numeric.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <string>

#include "cypher/cypher_error.h"
#include "platform/random.h"

namespace lumivale::cypher::functions {
namespace {

[[noreturn]] void type_error(std::string message) { throw CypherError::type(std::move(message)); }

bool is_number(const CypherValue& v) { return v.is(ValueKind::Integer) || v.is(ValueKind::Float); }

double as_double(const CypherValue& v) {
  return v.is(ValueKind::Integer) ? static_cast<double>(v.as_int()) : v.as_float();
}

// Truncation toward zero that never leaves the 64-bit range; NaN gives 0.
std::int64_t saturate(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (d < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

// The counter starts from the OS random source once per process so that two processes do not
// replay one sequence.
std::atomic<std::uint64_t>& rand_counter() {
  static std::atomic<std::uint64_t> counter{platform::os_random_u64()};
  return counter;
}

double next_rand() {
  const std::uint64_t c = rand_counter().fetch_add(1);
  const std::uint64_t u = (c * 0x5851F42D4C957F2DULL + 0x14057B7EF767814FULL) >> 33;
  return static_cast<double>(u) * 4.656612873077393e-10;
}

CypherValue transcendental(const CypherValue& x, std::string_view message, double (*f)(double)) {
  if (x.is_null()) return CypherValue::null();
  if (!is_number(x)) type_error(std::string(message) + std::string(x.type_name()));
  return CypherValue::floating(f(as_double(x)));
}

double half_away(double v) { return std::round(v); }

double round_by_mode(double v, std::string_view mode) {
  const double t = std::trunc(v);
  if (mode == "UP") return std::copysign(std::ceil(std::fabs(v)), v);
  if (mode == "DOWN") return t;
  if (mode == "FLOOR") return std::floor(v);
  if (mode == "CEILING") return std::ceil(v);
  if (mode == "HALF_UP") return half_away(v);
  if (mode == "HALF_DOWN") {
    const double d = v - t;
    if (std::fabs(d) > 0.5) return t + (d > 0 ? 1.0 : -1.0);
    return t;
  }
  // HALF_EVEN
  double r = half_away(v);
  if (std::fmod(r, 2.0) != 0 && std::fabs(v - t) == 0.5) r -= std::copysign(1.0, v);
  return r;
}

CypherValue round_function(std::span<const CypherValue> args) {
  const CypherValue& x = args[0];
  if (args.size() == 1) {
    if (x.is_null()) return CypherValue::null();
    if (x.is(ValueKind::Integer)) return x;
    if (!x.is(ValueKind::Float)) type_error("round() requires a numeric value");
    return CypherValue::floating(half_away(x.as_float()));
  }
  if (x.is_null()) return CypherValue::null();
  if (!is_number(x)) type_error("round() requires a numeric value");
  const CypherValue& precision = args[1];
  if (precision.is_null()) return CypherValue::null();
  std::int64_t wide;
  if (precision.is(ValueKind::Integer)) {
    wide = precision.as_int();
  } else if (precision.is(ValueKind::Float)) {
    wide = saturate(precision.as_float());
  } else {
    type_error("round() precision must be numeric");
  }
  const auto p = static_cast<std::int32_t>(static_cast<std::uint32_t>(wide));
  std::string mode = "HALF_UP";
  if (args.size() == 3) {
    const CypherValue& m = args[2];
    if (m.is_null()) return CypherValue::null();
    if (!m.is(ValueKind::String)) {
      type_error("round() mode must be a string, got " + std::string(m.type_name()));
    }
    mode = m.as_string();
    for (char& c : mode) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    static constexpr std::string_view kModes[] = {"CEILING", "FLOOR",     "UP",       "DOWN",
                                                  "HALF_UP", "HALF_DOWN", "HALF_EVEN"};
    bool known = false;
    for (std::string_view k : kModes) known = known || k == mode;
    if (!known) {
      type_error("Unknown rounding mode '" + m.as_string() +
                 "'. Valid values are: CEILING, FLOOR, UP, DOWN, HALF_UP, HALF_DOWN, HALF_EVEN");
    }
  }
  const double scale = std::pow(10.0, static_cast<double>(p));
  const double v = as_double(x) * scale;
  return CypherValue::floating(round_by_mode(v, mode) / scale);
}

CypherValue mod_function(const CypherValue& a, const CypherValue& b) {
  if (a.is(ValueKind::Integer) && b.is(ValueKind::Integer)) {
    if (b.as_int() == 0) type_error("mod() divisor cannot be zero");
    // The truncating division overflows for the smallest integer by -1; the remainder is 0.
    if (b.as_int() == -1) return CypherValue::integer(0);
    return CypherValue::integer(a.as_int() % b.as_int());
  }
  if (is_number(a) && is_number(b)) {
    return CypherValue::floating(std::fmod(as_double(a), as_double(b)));
  }
  if (a.is_null() || b.is_null()) return CypherValue::null();
  type_error("mod() requires numeric arguments");
}

}  // namespace

void set_rand_counter_for_testing(std::uint64_t value) { rand_counter().store(value); }

CypherValue numeric_function(std::string_view name, NumericOp op,
                             std::span<const CypherValue> args) {
  switch (op) {
    case NumericOp::Abs: {
      const CypherValue& x = args[0];
      if (x.is_null()) return CypherValue::null();
      if (x.is(ValueKind::Integer)) {
        if (x.as_int() == std::numeric_limits<std::int64_t>::min()) type_error("long overflow");
        return CypherValue::integer(x.as_int() < 0 ? -x.as_int() : x.as_int());
      }
      if (x.is(ValueKind::Float)) return CypherValue::floating(std::fabs(x.as_float()));
      type_error("abs() requires a numeric value");
    }
    case NumericOp::Sign: {
      const CypherValue& x = args[0];
      if (x.is_null()) return CypherValue::null();
      if (x.is(ValueKind::Integer)) {
        return CypherValue::integer((x.as_int() > 0) - (x.as_int() < 0));
      }
      if (x.is(ValueKind::Float)) {
        return CypherValue::integer((x.as_float() > 0) - (x.as_float() < 0));
      }
      type_error("sign() requires a numeric value");
    }
    case NumericOp::Ceil:
    case NumericOp::Floor: {
      const CypherValue& x = args[0];
      const bool ceil = op == NumericOp::Ceil;
      if (x.is_null()) return CypherValue::null();
      if (x.is(ValueKind::Integer)) return x;
      if (x.is(ValueKind::Float)) {
        return CypherValue::floating(ceil ? std::ceil(x.as_float()) : std::floor(x.as_float()));
      }
      type_error(ceil ? "ceil() requires a numeric value" : "floor() requires a numeric value");
    }
    case NumericOp::Sqrt:
      return transcendental(args[0], "sqrt() requires a numeric argument, got ",
                            [](double d) { return std::sqrt(d); });
    case NumericOp::Exp:
      return transcendental(args[0], "exp() requires a numeric argument, got ",
                            [](double d) { return std::exp(d); });
    case NumericOp::Log:
      return transcendental(args[0], "log()/ln() requires a numeric argument, got ",
                            [](double d) { return std::log(d); });
    case NumericOp::Log10:
      return transcendental(args[0], "log10() requires a numeric argument, got ",
                            [](double d) { return std::log10(d); });
    case NumericOp::IsNaN: {
      const CypherValue& x = args[0];
      if (x.is_null()) return CypherValue::null();
      if (x.is(ValueKind::Integer)) return CypherValue::boolean(false);
      if (x.is(ValueKind::Float)) return CypherValue::boolean(std::isnan(x.as_float()));
      type_error("isNaN() requires INTEGER or FLOAT, got " + std::string(x.type_name()));
    }
    case NumericOp::Round:
      return round_function(args);
    case NumericOp::E:
      return CypherValue::floating(2.718281828459045);
    case NumericOp::Pi:
      return CypherValue::floating(3.141592653589793);
    case NumericOp::Rand:
      return CypherValue::floating(next_rand());
    case NumericOp::Atan2: {
      for (const CypherValue& v : args) {
        if (v.is_null()) return CypherValue::null();
        if (!is_number(v)) {
          type_error("atan2() requires numeric arguments, got " + std::string(v.type_name()));
        }
      }
      return CypherValue::floating(std::atan2(as_double(args[0]), as_double(args[1])));
    }
    case NumericOp::Power: {
      if (args[0].is_null()) return CypherValue::null();
      if (!is_number(args[0])) type_error("power() requires numeric base");
      if (args[1].is_null()) return CypherValue::null();
      if (!is_number(args[1])) type_error("power() requires numeric exponent");
      return CypherValue::floating(std::pow(as_double(args[0]), as_double(args[1])));
    }
    case NumericOp::Mod:
      return mod_function(args[0], args[1]);
  }
  throw CypherError::semantic("unknown function: " + std::string(name));
}

}  // namespace lumivale::cypher::functions
