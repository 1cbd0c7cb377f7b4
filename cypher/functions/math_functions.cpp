// Trigonometric, similarity and type-description bodies.
#include "cypher/functions/math_functions.h"

#include <cmath>
#include <limits>
#include <optional>

#include "cypher/cypher_error.h"
#include "cypher/eval/regex_match.h"

namespace lumivale::cypher::functions {
namespace {

[[noreturn]] void fail(std::string_view name, std::string_view rest, std::string_view type) {
  std::string message(name);
  message += rest;
  message += type;
  throw CypherError::type(std::move(message));
}

double apply(UnaryOp op, double x) {
  switch (op) {
    case UnaryOp::Sin:
      return std::sin(x);
    case UnaryOp::Cos:
      return std::cos(x);
    case UnaryOp::Tan:
      return std::tan(x);
    case UnaryOp::Cot:
      return 1.0 / std::tan(x);
    case UnaryOp::Asin:
      return std::asin(x);
    case UnaryOp::Acos:
      return std::acos(x);
    case UnaryOp::Atan:
      return std::atan(x);
    case UnaryOp::Sinh:
      return std::sinh(x);
    case UnaryOp::Cosh:
      return std::cosh(x);
    case UnaryOp::Tanh:
      return std::tanh(x);
    case UnaryOp::Degrees:
      return x * 57.29577951308232;
    case UnaryOp::Radians:
      return x * 0.017453292519943295;
    case UnaryOp::Haversin:
      return (1.0 - std::cos(x)) * 0.5;
  }
  return std::numeric_limits<double>::quiet_NaN();
}

// None for null; the numbers of a list otherwise.
std::optional<std::vector<double>> read_number_list(std::string_view name, const CypherValue& v) {
  if (v.is_null()) return std::nullopt;
  if (!v.is(ValueKind::List)) fail(name, "() requires a LIST argument, got ", v.type_name());
  std::vector<double> out;
  out.reserve(v.as_list().size());
  for (const CypherValue& e : v.as_list()) {
    if (e.is(ValueKind::Integer)) {
      out.push_back(static_cast<double>(e.as_int()));
    } else if (e.is(ValueKind::Float)) {
      out.push_back(e.as_float());
    } else {
      fail(name, "() requires a LIST of numbers, got ", e.type_name());
    }
  }
  return out;
}

}  // namespace

CypherValue unary_float(std::string_view name, UnaryOp op, const CypherValue& arg) {
  double x;
  if (arg.is(ValueKind::Float)) {
    x = arg.as_float();
  } else if (arg.is(ValueKind::Integer)) {
    x = static_cast<double>(arg.as_int());
  } else if (arg.is_null()) {
    return CypherValue::null();
  } else {
    fail(name, "() requires a numeric argument, got ", arg.type_name());
  }
  return CypherValue::floating(apply(op, x));
}

CypherValue vector_similarity(std::string_view name, std::uint8_t op, const CypherValue& a,
                              const CypherValue& b) {
  const auto x = read_number_list(name, a);
  const auto y = read_number_list(name, b);
  if (!x || !y) return CypherValue::null();
  if (x->size() != y->size()) {
    throw CypherError::type(std::string(name) + "() requires equal-length vectors; got " +
                            std::to_string(x->size()) + " and " + std::to_string(y->size()));
  }
  if (op == 0) {
    double dot = 0, xx = 0, yy = 0;
    for (std::size_t i = 0; i < x->size(); ++i) {
      dot += (*x)[i] * (*y)[i];
      xx += (*x)[i] * (*x)[i];
      yy += (*y)[i] * (*y)[i];
    }
    const double p = xx * yy;
    return CypherValue::floating(p == 0 ? 0.5 : (dot / std::sqrt(p) + 1) * 0.5);
  }
  double sum = 0;
  for (std::size_t i = 0; i < x->size(); ++i) {
    const double d = (*x)[i] - (*y)[i];
    sum += d * d;
  }
  return CypherValue::floating(1.0 / (1.0 + sum));
}

std::vector<double> read_vector_argument(std::string_view name, const CypherValue& value) {
  if (!value.is(ValueKind::List)) fail(name, "() requires a vector, got ", value.type_name());
  std::vector<double> out;
  out.reserve(value.as_list().size());
  for (const CypherValue& e : value.as_list()) {
    if (e.is(ValueKind::Integer)) {
      out.push_back(static_cast<double>(e.as_int()));
    } else if (e.is(ValueKind::Float)) {
      out.push_back(e.as_float());
    } else {
      fail(name, "() requires a numeric vector, got element ", e.type_name());
    }
  }
  return out;
}

std::string value_type_description(const CypherValue& value) {
  if (value.is_null()) return "NULL";
  if (value.is(ValueKind::List)) {
    for (const CypherValue& e : value.as_list()) {
      if (!e.is_null()) return "LIST<" + value_type_description(e) + "> NOT NULL";
    }
    return "LIST<NOTHING> NOT NULL";
  }
  return std::string(eval::predicate_type_name(value)) + " NOT NULL";
}

}  // namespace lumivale::cypher::functions
