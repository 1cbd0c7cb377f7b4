// A chain of relationship steps whose rows feed only a consumer that reads the end node and does
// not care how many paths reach it beyond their number: counts, sums, averages, minima and maxima,
// grouping by the end node, DISTINCT over it. Instead of one row per path the chain hands out one
// row per end node reached, with the number of paths reaching it (its weight), found level by
// level: every node of a level holds the number of paths to it, and the next level adds that
// number to each neighbour. The rows come out in the order the plain steps first meet each end
// node, so a grouping or a DISTINCT over them keeps the plain path's groups, rows and order.
//
// The shape: single steps (no variable-length range) over any input binding the start; Filters
// between them that read only the node of the step below them; no name of the chain bound below
// it; relationship uniqueness between the first two steps, or, for three steps counted in any
// order, between all three (a longer single pattern is left to the plain steps). The rows bind
// only the end node: the consumer may read nothing else.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/graph/adjacency.h"
#include "cypher/ast/expr.h"
#include "cypher/ast/variable_analysis.h"
#include "cypher/operators/counted_met.h"
#include "cypher/operators/physical_operator.h"
#include "cypher/operators/plan_builder.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::cypher::operators {

// One step of the chain, with the Filters on its end node (lowest first).
struct CountedStep {
  const planner::ExpandFields* expand = nullptr;  // the plan's step, when it is one
  core::Direction direction = core::kOutgoing;
  std::span<const std::string> types;  // empty: any type
  std::string_view to;                 // the end node's name (read by the filters)
  std::vector<std::string> labels;     // labels the end node must carry, asked first
  std::vector<const ast::Expr*> filters;
  // The step may not take the step below's relationship again.
  bool apart = false;
  // Filters reading only the step's relationship (its name then the plan's): counted in any
  // order only, by the exact walk.
  std::vector<const ast::Expr*> rel_filters;
  std::string_view rel;
};

struct CountedChain {
  const planner::LogicalPlan* input = nullptr;  // below the first step: binds the start
  std::vector<CountedStep> steps;               // the first step first
  std::string start;
  std::string end;
  ast::NameSet bound_below;  // the names the input binds
  // A chain the plan starts in its middle (the optimizer scans a filtered intermediate node and
  // expands both ways from it) is walked from its far end instead: `owned_input` then scans that
  // end, and `plain` is the plan's own form, whose rows answer where the walk's order or a
  // parallel chunk of the middle's ids matters.
  std::shared_ptr<const planner::LogicalPlan> owned_input;
  const planner::LogicalPlan* plain = nullptr;
  // Up to three steps with Filters on their relationships, or three steps whose last may take
  // neither of the others' relationships: each relationship's Filters asked where it is taken,
  // the paths arriving over it read off the level below, less the paths taking the first
  // relationship again as the last (in any order only; `plain` answers otherwise).
  bool exact = false;
  bool first_apart_from_last = false;
};

// The chain at `top` whose rows may be counted; none for any other shape.
std::optional<CountedChain> counted_chain_of(const planner::LogicalPlan& top);

// Whether an aggregate item gives the same value over a weighted row as over that many copies of
// it: count, sum, avg, min, max, and any DISTINCT aggregate, possibly inside an expression.
bool weight_neutral_aggregate(const ast::Expr& item);

// The order the end nodes come out in.
enum class CountedOrder : std::uint8_t {
  Any,       // a global count: no order needed
  FirstMet,  // the order the plain steps first meet them (groups and first rows kept alike)
  Tagged,    // any order, each end with its CountedMet (take_ends): a consumer orders what it
             // makes of them by it; rows handed out one by one come in the FirstMet order
  ByStart,   // by the first input row starting a path to them, then by id (the distinct
             // expansion's order)
};

// What comes out: one row per end node reached (binding only the end node), or the input rows
// that start a path, in input order, each standing for the paths it starts.
enum class CountedFeed : std::uint8_t { Ends, Starts };

class CountedExpand final : public PhysicalOperator {
 public:
  // `build` (build_operator) builds the chain's input, and its plain form where that answers.
  CountedExpand(CountedChain chain, CountedOrder order, CountedFeed feed, PlanBuilder build);
  ~CountedExpand() override;

  std::optional<frame::Row> next(const core::GraphAccess& graph,
                                 const frame::FrameLayout& layout) override;
  // The number of paths the last row handed out stands for.
  std::uint64_t weight() const { return weight_; }
  // Every path's count at once, instead of the rows (which are then spent). In any order the
  // last step's ends are counted without being listed.
  std::uint64_t total_paths(const core::GraphAccess& graph, const frame::FrameLayout& layout);
  // Every end node with its weight at once, in the order the rows would come out (Tagged: in
  // any order, with `met` receiving where each is first met), instead of the rows (which are
  // then spent). Only for a chain feeding its end nodes.
  void take_ends(const core::GraphAccess& graph, const frame::FrameLayout& layout,
                 std::vector<std::uint64_t>& ends, std::vector<std::uint64_t>& weights,
                 std::vector<CountedMet>* met = nullptr);
  CountedFeed feed() const { return feed_; }
  CountedOrder order() const { return order_; }
  const CountedChain& chain() const { return chain_; }

 private:
  struct Walk;
  void run(const core::GraphAccess& graph, const frame::FrameLayout& layout);
  // The starts of an input of Filters over a node scan of the start, each once in the scan's
  // order, the Filters asked on the pool; false (nothing read that the rows would miss) where the
  // input has another shape, is small, or a Filter does not compile or raised an error.
  bool filtered_starts(const core::GraphAccess& graph, const frame::FrameLayout& layout,
                       std::vector<std::uint64_t>& starts);

  CountedChain chain_;
  CountedOrder order_;
  CountedFeed feed_;
  PlanBuilder build_;
  std::vector<frame::Row> rows_;  // the input rows, when they come out
  bool started_ = false;
  std::vector<std::uint64_t> ends_;
  std::vector<std::uint64_t> weights_;
  std::vector<CountedMet> met_;  // Tagged: per end
  bool sorted_ = false;          // Tagged: ends_ put in the FirstMet order
  bool totals_only_ = false;     // total_paths: only the number of paths is wanted
  std::uint64_t total_ = 0;
  std::size_t at_ = 0;
  std::size_t end_slot_ = 0;
  std::uint64_t weight_ = 1;
  eval::MemoryCharge held_;
};

// How many times this thread ran a counted chain, for tests telling which form answered.
std::uint64_t& counted_expansion_runs();
// Whether consumers of this thread take the counted form where it applies (on unless a test
// turns it off to compare with the plain steps of the same plan).
bool& counted_expansion_allowed();

// The counted form of a consumer's input when it has the shape, nullptr otherwise (and always
// when the statement runs unoptimized, which keeps the plain steps as the reference). `build` is
// build_operator.
std::unique_ptr<CountedExpand> counted_input(const planner::LogicalPlan& input,
                                             const ast::NameSet& read_above, CountedOrder order,
                                             PlanBuilder build);

// The same for a distinct expansion of two steps without a repeated relationship, under a
// DISTINCT projection reading only its end (the end nodes in the expansion's own order).
std::unique_ptr<CountedExpand> counted_distinct_expand(const planner::DistinctExpand& plan,
                                                       PlanBuilder build);

}  // namespace lumivale::cypher::operators
