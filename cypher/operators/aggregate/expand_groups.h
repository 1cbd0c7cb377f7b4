// The groups of the expansion aggregation: found by the grouping values of the first expansion
// that reaches them, kept in order of first appearance, each holding one running value per
// recognised aggregate, finished into rows as the general aggregation finishes them.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/graph/records.h"
#include "cypher/ast/query.h"
#include "cypher/cypher_value.h"
#include "cypher/eval/compute_aggregate.h"
#include "cypher/frame/frame_layout.h"
#include "cypher/frame/row.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::operators {

// Which variable of the step an aggregate reads.
enum class ExpandSource : std::uint8_t { Start, Rel, End };

enum class ExpandSpecKind : std::uint8_t {
  CountExpansions,   // count(*), count(v) of a step variable
  CountDistinctEnd,  // count(DISTINCT e) of the end node
  Value,             // the call's own running state over a property or the node itself
};

// One recognised aggregate call (a binary item has one per operand); the names are the plan's.
struct ExpandSpec {
  ExpandSpecKind kind = ExpandSpecKind::CountExpansions;
  const ast::FunctionCall* call = nullptr;
  ExpandSource source = ExpandSource::End;
  const std::string* property = nullptr;  // none: the entity itself
};

// One aggregate item: its specs, and for a binary item the expression combining them.
struct ExpandItem {
  std::size_t first_spec = 0;
  std::size_t spec_count = 1;
  std::optional<ast::Expr> combined;  // the operands replaced by aggregate placeholders
};

struct ExpandAccumulator {
  std::uint64_t count = 0;
  std::unordered_set<std::uint64_t> ends;
  std::optional<eval::AggregateState> state;
};

struct ExpandGroupState {
  std::vector<CypherValue> values;  // the grouping values of the group's first expansion
  std::vector<ExpandAccumulator> accumulators;
};

// A fresh state: zero counts, empty sets, and the calls' own initial states.
ExpandGroupState new_group_state(const std::vector<ExpandSpec>& specs);

// One spec's value for a group.
CypherValue finalize_simple_aggregate(ExpandAccumulator& accumulator, const ExpandSpec& spec,
                                      const core::GraphAccess& graph,
                                      const frame::FrameLayout& layout);

class ExpandGroups {
 public:
  // The keys and specs are borrowed and must outlive the groups.
  ExpandGroups(const std::vector<ast::ProjectionItem>& keys, const std::vector<ExpandSpec>& specs)
      : keys_(keys), specs_(specs) {}

  // The group of the row's grouping values (a new group takes them). Throws their errors.
  ExpandGroupState& group_entry(const frame::Row& row, const core::GraphAccess& graph,
                                const frame::FrameLayout& layout);
  // Adds one accepted expansion (the row binds it) to every running value of the group. Throws
  // property-read and aggregate errors.
  void update(ExpandGroupState& group, const frame::Row& row, std::size_t start_slot,
              const core::AdjacentEdge& step, const core::GraphAccess& graph);
  // One row per group in order of first appearance; one row over no expansion when there are no
  // keys. Throws the aggregates' errors.
  std::vector<frame::Row> finish(const std::vector<ExpandItem>& items,
                                 const planner::EagerAggregation& plan,
                                 const core::GraphAccess& graph, const frame::FrameLayout& layout);

 private:
  const std::vector<ast::ProjectionItem>& keys_;
  const std::vector<ExpandSpec>& specs_;
  std::deque<ExpandGroupState> groups_;  // references stay valid as groups are added
  std::unordered_map<std::string, std::size_t> index_;
  std::string key_;
};

}  // namespace lumivale::cypher::operators
