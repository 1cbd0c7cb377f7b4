// The dispatcher: the name's entry decides the count rule and the arm.
#include "cypher/functions/call_builtin.h"

#include <string>

#include "cypher/cypher_error.h"
#include "cypher/eval/builtin_entry.h"
#include "cypher/eval/materialize_value.h"
#include "cypher/functions/builtin_table.h"
#include "cypher/functions/clock_functions.h"
#include "cypher/functions/conversion.h"
#include "cypher/functions/lists.h"
#include "cypher/functions/math_functions.h"
#include "cypher/functions/numeric.h"
#include "cypher/functions/regex.h"
#include "cypher/functions/spatial.h"
#include "cypher/functions/strings.h"
#include "cypher/functions/temporal_functions.h"
#include "cypher/functions/vectors.h"

namespace lumivale::cypher::functions {
namespace {

constexpr std::string_view kNotAvailable = "function not available yet: ";

[[noreturn]] void not_available(std::string_view name) {
  throw CypherError::not_built(CypherError::Kind::Semantic,
                               std::string(kNotAvailable) + std::string(name));
}

bool is_not_available(const CypherError& e) {
  return e.kind() == CypherError::Kind::Semantic && e.message().starts_with(kNotAvailable);
}

void check_count(const Builtin& f, std::size_t got) {
  switch (f.count) {
    case Count::Exact:
      check_arity(f.name, f.min, got);
      return;
    case Count::Range:
      if (got >= f.min && (got <= f.max || f.max == kNoMost)) return;
      if (f.message.ends_with("got ")) {
        throw CypherError::type(std::string(f.message) + std::to_string(got));
      }
      throw CypherError::type(std::string(f.message));
    case Count::Body:
      return;
  }
}

}  // namespace

void check_arity(std::string_view name, std::size_t expected, std::size_t got) {
  if (expected == got) return;
  throw CypherError::type(std::string(name) + "() expected " + std::to_string(expected) +
                          " arguments, got " + std::to_string(got));
}

CypherValue call_builtin(std::string_view name, std::span<const CypherValue> args) {
  const Builtin* f = find_builtin(name);
  if (f == nullptr) throw CypherError::semantic("unknown function: " + std::string(name));
  check_count(*f, args.size());
  switch (f->arm) {
    case Arm::Unary:
      return unary_float(f->name, static_cast<UnaryOp>(f->op), args[0]);
    case Arm::Similarity:
      return vector_similarity(f->name, f->op, args[0], args[1]);
    case Arm::ValueType:
      return CypherValue::string(value_type_description(args[0]));
    case Arm::OrNull:
      try {
        return call_builtin(f->target, args);
      } catch (const CypherError& e) {
        // A missing body is no conversion failure: answering null would be a wrong value.
        if (is_not_available(e)) not_available(f->name);
        return CypherValue::null();
      }
    case Arm::Clock:
      return clock_value(static_cast<ClockKind>(f->op / 2), f->op % 2 == 1, args);
    case Arm::Constructor:
      if (args.empty()) return clock_value(static_cast<ClockKind>(f->op), false, args);
      return temporal_constructor(static_cast<ClockKind>(f->op), args);
    case Arm::CurrentAlias:
      return clock_value(static_cast<ClockKind>(f->op), false, {});
    case Arm::Timestamp:
      if (args.empty()) return statement_timestamp();
      throw CypherError::type("timestamp() expects no arguments");
    case Arm::SessionUser:
      return session_user();
    case Arm::Numeric:
      return numeric_function(f->name, static_cast<NumericOp>(f->op), args);
    case Arm::Strings:
      return string_function(f->name, static_cast<StringOp>(f->op), args);
    case Arm::Lists:
      return list_function(f->name, static_cast<ListOp>(f->op), args);
    case Arm::Conversion:
      return conversion_function(f->name, static_cast<ConversionOp>(f->op), args);
    case Arm::Vectors:
      return vector_function(f->name, static_cast<VectorOp>(f->op), args);
    case Arm::Spatial:
      return spatial_function(f->name, static_cast<SpatialOp>(f->op), args);
    case Arm::Temporal:
      return temporal_function(static_cast<TemporalOp>(f->op), args);
    case Arm::RegexReplace:
      return regex_replace(args);
    case Arm::Later:
      not_available(f->name);
  }
  not_available(f->name);
}

void materialize_call_arguments(std::vector<CypherValue>& args, const core::GraphAccess& graph) {
  for (CypherValue& arg : args) {
    if (arg.is(ValueKind::NodeRef) || arg.is(ValueKind::EdgeRef)) {
      arg = eval::materialize_reference(std::move(arg), graph);
    }
  }
}

}  // namespace lumivale::cypher::functions

namespace lumivale::cypher::eval {

CypherValue call_builtin_function(std::string_view name, std::vector<CypherValue>& args,
                                  const core::GraphAccess& graph) {
  functions::materialize_call_arguments(args, graph);
  return functions::call_builtin(name, args);
}

}  // namespace lumivale::cypher::eval
