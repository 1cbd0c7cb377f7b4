// Arithmetic on decimal texts through the exact decimal type, and the conversions of such texts.
#include <cstdint>
#include <string>

#include "cypher/cypher_error.h"
#include "apoc/scalar_functions/arguments.h"
#include "apoc/scalar_functions/exact_decimal.h"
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

// A count of places: an Integer as it is, a Float toward zero; anything else and negatives 0.
std::uint32_t precision_arg(std::span<const CypherValue> args) {
  const CypherValue* v = arg(args, 2);
  const std::optional<std::int64_t> n = v != nullptr ? as_integer(*v) : std::nullopt;
  if (!n || *n < 0) return 0;
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(*n));
}

CypherValue exact_arith(ExactOp op, std::span<const CypherValue> args) {
  if (args.size() < 2 || !args[0].is(ValueKind::String) || !args[1].is(ValueKind::String)) {
    return CypherValue::null();
  }
  const std::optional<ExactDecimal> a = parse_decimal(args[0].as_string());
  const std::optional<ExactDecimal> b = parse_decimal(args[1].as_string());
  if (!a || !b) throw CypherError::semantic("invalid decimal string");
  const std::uint32_t places = precision_arg(args);
  std::optional<ExactDecimal> result = exact_apply(op, *a, *b);
  if (!result) throw CypherError::semantic("exact arithmetic overflow");
  if (places > 0) result = round_places(*result, places);
  return CypherValue::string(render(normalise(*result)));
}

}  // namespace

CypherValue exact_function(ExactFnOp op, std::span<const CypherValue> args) {
  switch (op) {
    case ExactFnOp::Add: return exact_arith(ExactOp::Add, args);
    case ExactFnOp::Sub: return exact_arith(ExactOp::Sub, args);
    case ExactFnOp::Mul: return exact_arith(ExactOp::Mul, args);
    case ExactFnOp::Div: return exact_arith(ExactOp::Div, args);
    case ExactFnOp::ToInteger: {
      const CypherValue& v = arg_or_null(args, 0);
      if (!v.is(ValueKind::String)) return CypherValue::null();
      const std::optional<ExactDecimal> d = parse_decimal(v.as_string());
      const std::optional<std::int64_t> i = d ? to_int64(*d) : std::nullopt;
      return i ? CypherValue::integer(*i) : CypherValue::null();
    }
    case ExactFnOp::ToFloat: {
      const CypherValue& v = arg_or_null(args, 0);
      if (!v.is(ValueKind::String)) return CypherValue::null();
      const std::optional<double> f = parse_float_text(trim_white_space(v.as_string()));
      return f ? CypherValue::floating(*f) : CypherValue::null();
    }
    case ExactFnOp::ToExact:
      return arg_or_null(args, 0);
  }
  return CypherValue::null();
}

}  // namespace lumivale::apoc::functions
