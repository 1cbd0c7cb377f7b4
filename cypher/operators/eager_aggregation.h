// The aggregation operator: the whole input consumed on the first pull, one row per group after.
// A count of relationships by type is answered from the type's id list without building a row;
// every other shape feeds its input, row by row as it is pulled, into the grouped aggregation.
#pragma once

#include <array>
#include <cstdint>

#include "cypher/operators/chain_walk.h"
#include "cypher/operators/counted_expand.h"
#include "cypher/operators/folded_chain.h"
#include "cypher/operators/physical_operator.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::cypher::operators {

class EagerAggregationOperator final : public BufferedOperator {
 public:
  // The plan node must outlive the operator; `input` is pulled only when no shortcut applies.
  EagerAggregationOperator(const planner::EagerAggregation& plan, OperatorPtr input)
      : plan_(plan), input_(std::move(input)) {}
  // Over the counted form of the input: each row stands for as many paths as `weights` says.
  EagerAggregationOperator(const planner::EagerAggregation& plan,
                           std::unique_ptr<CountedExpand> input);

 protected:
  std::vector<frame::Row> compute_rows(const core::GraphAccess& graph,
                                       const frame::FrameLayout& layout) override;

 private:
  const planner::EagerAggregation& plan_;
  OperatorPtr input_;
  CountedExpand* weights_ = nullptr;
  // The counted ends come in any order: right while every value read is an INTEGER (no groups,
  // exact sums); otherwise the ends are walked again in the order the plain steps meet them.
  bool any_order_ = false;
  // Grouped aggregates over counted ends: the ends counted in any order (which many processors
  // share), the groups then put in the order the first plain rows meet them; `weights_` walks
  // in the plain order where that does not answer.
  std::unique_ptr<CountedExpand> unordered_;
  std::optional<std::vector<frame::Row>> unordered_groups(const core::GraphAccess& graph,
                                                          const frame::FrameLayout& layout);
  // The input as a chain whose aggregates are counted per node of the position each reads.
  std::optional<FoldedChain> fold_;
  // An ORDER BY of every grouping key follows: the groups may come in any order.
  bool groups_ordered_ = false;
  // The rows of the folded chain, none where it does not answer (asked once).
  std::optional<std::vector<frame::Row>> folded_rows(const core::GraphAccess& graph,
                                                     const frame::FrameLayout& layout);
  bool fold_tried_ = false;
  // The input as a chain whose paths are walked one by one, each standing for its row only as
  // the values its items read (see chain_walk.h): where the fold does not answer.
  std::optional<WalkedChain> walk_;
  bool walk_tried_ = false;
  std::optional<std::vector<frame::Row>> walked_rows(const core::GraphAccess& graph,
                                                     const frame::FrameLayout& layout);
  // The rows of a one-step chain folded per node of its keys' end (see one_step_groups.h), none
  // where that form does not answer (asked once).
  std::optional<std::vector<frame::Row>> one_step_rows(const core::GraphAccess& graph,
                                                       const frame::FrameLayout& layout);
  bool one_step_tried_ = false;
  // The folded groups put in the order the plain rows first meet them.
  void first_met_order(std::vector<frame::Row>& rows, const std::vector<std::string>& keys,
                       const core::GraphAccess& graph, const frame::FrameLayout& layout);
  friend OperatorPtr make_row_aggregation(const planner::EagerAggregation& plan,
                                          bool groups_ordered);
};

// The aggregation of the plan node: over the counted form of its input when the aggregates allow
// it (see counted_input), over the plain input otherwise. `groups_ordered`: an ORDER BY of every
// grouping key follows, so the groups' own order does not show.
OperatorPtr make_eager_aggregation(const planner::EagerAggregation& plan,
                                   bool groups_ordered = false);

// The same over the rows of its input as they are (counted or folded where the aggregates allow
// it), never counted per start of an OPTIONAL MATCH.
OperatorPtr make_row_aggregation(const planner::EagerAggregation& plan, bool groups_ordered);

// The number every item of a pure relationship count receives, none when the plan is not one:
// no grouping keys, an EdgeTypeScan input, and only count(*) or non-DISTINCT count of one of the
// scan's variables. Undirected: two per relationship, one per self-loop.
std::optional<std::int64_t> relationship_count_shortcut(const planner::EagerAggregation& plan,
                                                        const core::GraphAccess& graph);

// The routes that answer an aggregation, tried in this order; the counts of this thread tell
// tests which one answered.
enum class AggregationRoute : std::uint8_t {
  RelationshipCount,
  IndexKeys,
  NodeScan,
  TwoHopCount,
  Expansion,
  General,
  TwoHopDistinct  // the input of a DISTINCT projection, not an aggregation
};
std::array<std::uint64_t, 7>& aggregation_route_counts();

}  // namespace lumivale::cypher::operators
