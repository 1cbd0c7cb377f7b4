// Aggregations over an OPTIONAL MATCH of two steps or more, counted per start: the rows of the
// starts that match something are aggregated as the plain chain (by whichever route answers it,
// without a row per path where one can), the starts that match nothing add one row each, and the
// two meet per group in the order the plain OPTIONAL rows first meet each group.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cypher/operators/folded_chain.h"
#include "cypher/operators/physical_operator.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::cypher::operators {

// Whether the aggregation is answered per start: its input an OptionalExpand whose part takes
// two steps or more (a single step is folded with the chain before it), both sides reading the
// graph only, with no function whose value changes between evaluations; grouping keys reading
// only names bound before the OPTIONAL MATCH; every aggregate count(*) or one of count, sum, avg,
// min, max and collect (DISTINCT or not) of a name only the optional part binds or of a property
// of one. Anything else (an aggregate over a name bound before it, say, which counts each start
// once per match) is aggregated over the plain OPTIONAL rows.
bool optional_starts_apply(const planner::EagerAggregation& plan);

// The aggregation of optional_starts_apply's shape. `general` is the same aggregation over the
// plain OPTIONAL rows: it answers where the aggregation shortcuts are off, the statement is not
// optimised, a parallel chunk of starts is placed, or the counted form raises an error (the plain
// rows then raise theirs, in their order).
class OptionalStartsAggregation final : public BufferedOperator {
 public:
  // `plan` must outlive the operator and satisfy optional_starts_apply.
  OptionalStartsAggregation(const planner::EagerAggregation& plan, OperatorPtr general);
  ~OptionalStartsAggregation() override;

 protected:
  std::vector<frame::Row> compute_rows(const core::GraphAccess& graph,
                                       const frame::FrameLayout& layout) override;

 private:
  // The rows counted per start; none where a column has no slot to merge in.
  std::optional<std::vector<frame::Row>> per_start_rows(const core::GraphAccess& graph,
                                                        const frame::FrameLayout& layout);

  const planner::EagerAggregation& plan_;
  OperatorPtr general_;
  // The same aggregation over the optional part started from the rows before it (the matched
  // rows only), and the unmatched starts' rows aggregated alone.
  std::unique_ptr<planner::LogicalPlan> matched_;
  std::vector<std::size_t> row_counts_;  // the aggregates that are count(*)
  // The node the optional part starts from, and the part as a chain of single steps where it is
  // one (none: each start asked of the part's plan), with the end the start stands at.
  std::string start_;
  std::optional<FoldedChain> fold_;
  std::optional<bool> from_top_;
};

// How many times this thread answered an aggregation per start, for tests telling which form
// answered.
std::uint64_t& optional_start_runs();
// Of those, how many counted the starts of a plain scan in ranges on the pool.
std::uint64_t& optional_start_pooled_runs();

}  // namespace lumivale::cypher::operators
