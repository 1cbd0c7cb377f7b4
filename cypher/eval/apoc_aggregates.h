// The apoc.agg.* aggregates, finished over a group's value list (its non-null first-argument
// values in row order, DISTINCT already applied). maxItems and minItems are computed row by row
// by AggregateState itself.
// Kept in the engine (not apoc/): aggregation runs them inside the evaluator's group states.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "cypher/ast/expr.h"
#include "cypher/cypher_value.h"
#include "cypher/frame/frame_layout.h"
#include "cypher/frame/row.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::eval {

enum class ApocAggregate : std::uint8_t {
  Nth,
  First,
  Last,
  Slice,
  Graph,
  Median,
  Product,
  MaxItems,
  MinItems,
  Statistics,
  Percentiles
};

// The aggregate named by the lower-cased `name`, if it is one of the apoc.agg.* family.
std::optional<ApocAggregate> apoc_aggregate_of(std::string_view name);

// The result over `values`. Extra arguments are evaluated once against `first`, the group's first
// row (nullptr for a group without rows); their errors propagate.
CypherValue finish_apoc_aggregate(ApocAggregate function, std::vector<CypherValue> values,
                                  const std::vector<ast::Expr>& args, const frame::Row* first,
                                  const core::GraphAccess& graph, const frame::FrameLayout& layout);

// The numbers among `values` as doubles, in order; other kinds are skipped.
std::vector<double> collect_numbers_as_f64(const std::vector<CypherValue>& values);

}  // namespace lumivale::cypher::eval
