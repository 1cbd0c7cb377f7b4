// Not-a-number, infinity, finiteness tests and node lookups by id.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "algorithms/gds_functions/gds_functions.h"

namespace lumivale::algorithms::gds_functions {

using cypher::CypherValue;
using cypher::ValueKind;

namespace {

CypherValue as_node(const CypherValue& v, const core::GraphAccess& graph) {
  std::uint64_t id = 0;
  if (v.is(ValueKind::NodeRef)) {
    id = v.as_node_ref().id;
  } else if (v.is(ValueKind::Integer) && v.as_int() >= 0) {
    id = static_cast<std::uint64_t>(v.as_int());
  } else {
    return CypherValue::null();
  }
  try {
    graph.get_node(id);
  } catch (const core::GraphError&) {
    return CypherValue::null();
  }
  return CypherValue::node_ref(id);
}

}  // namespace

CypherValue utility(UtilityOp op, std::span<const CypherValue> args,
                    const core::GraphAccess& graph) {
  const CypherValue* first = args.empty() ? nullptr : &args[0];
  switch (op) {
    case UtilityOp::Nan:
      return CypherValue::floating(std::bit_cast<double>(std::uint64_t{0x7FF8000000000000}));
    case UtilityOp::Infinity:
      return CypherValue::floating(std::numeric_limits<double>::infinity());
    case UtilityOp::IsFinite:
      if (first == nullptr) return CypherValue::boolean(false);
      if (first->is(ValueKind::Integer)) return CypherValue::boolean(true);
      return CypherValue::boolean(first->is(ValueKind::Float) && std::isfinite(first->as_float()));
    case UtilityOp::IsInfinite:
      return CypherValue::boolean(first != nullptr && first->is(ValueKind::Float) &&
                                  std::isinf(first->as_float()));
    case UtilityOp::AsNode:
      return first == nullptr ? CypherValue::null() : as_node(*first, graph);
    case UtilityOp::AsNodes: {
      CypherValue::List out;
      if (first != nullptr && first->is(ValueKind::List)) {
        out.reserve(first->as_list().size());
        for (const CypherValue& v : first->as_list()) out.push_back(as_node(v, graph));
      }
      return CypherValue::list(std::move(out));
    }
  }
  return CypherValue::null();
}

}  // namespace lumivale::algorithms::gds_functions
