// Vector bodies. Sums start from -0.0 and run in component order, so an empty sum is -0.0.
#include "cypher/functions/vectors.h"

#include <cmath>
#include <string>
#include <vector>

#include "cypher/cypher_error.h"
#include "cypher/functions/math_functions.h"
#include "cypher/unicode_text.h"

namespace lumivale::cypher::functions {
namespace {

[[noreturn]] void type_error(std::string message) { throw CypherError::type(std::move(message)); }

CypherValue build_vector(std::span<const CypherValue> args) {
  const CypherValue& list = args[0];
  if (list.is_null()) return list;
  if (!list.is(ValueKind::List)) {
    type_error("vector() requires a list, got " + std::string(list.type_name()));
  }
  CypherValue::List out;
  out.reserve(list.as_list().size());
  for (const CypherValue& e : list.as_list()) {
    if (e.is(ValueKind::Integer)) {
      out.push_back(CypherValue::floating(static_cast<double>(e.as_int())));
    } else if (e.is(ValueKind::Float)) {
      out.push_back(e);
    } else {
      type_error("vector() elements must be numbers, got " + std::string(e.type_name()));
    }
  }
  if (args.size() >= 2 && args[1].is(ValueKind::Integer) && args[1].as_int() >= 0 &&
      static_cast<std::uint64_t>(args[1].as_int()) != out.size()) {
    type_error("vector(): declared dimension " + std::to_string(args[1].as_int()) +
               " != list length " + std::to_string(out.size()));
  }
  return CypherValue::list(std::move(out));
}

double dot(const std::vector<double>& a, const std::vector<double>& b) {
  double sum = -0.0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
  return sum;
}

CypherValue distance(std::span<const CypherValue> args) {
  if (args[0].is_null() || args[1].is_null()) return CypherValue::null();
  const std::vector<double> a = read_vector_argument("vector_distance", args[0]);
  const std::vector<double> b = read_vector_argument("vector_distance", args[1]);
  if (a.size() != b.size()) {
    type_error("vector_distance(): dimension mismatch (" + std::to_string(a.size()) + " vs " +
               std::to_string(b.size()) + ")");
  }
  if (!args[2].is(ValueKind::String)) type_error("vector_distance() metric must be a string");
  const std::string metric = unicode_upper(args[2].as_string());
  if (metric == "EUCLIDEAN" || metric == "L2") {
    double sum = -0.0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
    return CypherValue::floating(std::sqrt(sum));
  }
  if (metric == "COSINE") {
    const double aa = dot(a, a);
    const double bb = dot(b, b);
    if (aa == 0 || bb == 0) return CypherValue::null();
    return CypherValue::floating(1.0 - dot(a, b) / (std::sqrt(bb) * std::sqrt(aa)));
  }
  if (metric == "DOT_PRODUCT" || metric == "DOT") return CypherValue::floating(-dot(a, b));
  type_error("vector_distance(): unknown metric '" + metric +
             "' (expected EUCLIDEAN, COSINE, or DOT_PRODUCT)");
}

}  // namespace

CypherValue vector_function(std::string_view name, VectorOp op, std::span<const CypherValue> args) {
  switch (op) {
    case VectorOp::Build:
      return build_vector(args);
    case VectorOp::Distance:
      return distance(args);
    case VectorOp::Norm: {
      if (args[0].is_null()) return args[0];
      const std::vector<double> v = read_vector_argument("vector_norm", args[0]);
      return CypherValue::floating(std::sqrt(dot(v, v)));
    }
    case VectorOp::DimensionCount:
      if (args[0].is_null()) return args[0];
      if (!args[0].is(ValueKind::List)) {
        type_error("vector_dimension_count() requires a vector, got " +
                   std::string(args[0].type_name()));
      }
      return CypherValue::integer(static_cast<std::int64_t>(args[0].as_list().size()));
  }
  throw CypherError::semantic("unknown function: " + std::string(name));
}

}  // namespace lumivale::cypher::functions
