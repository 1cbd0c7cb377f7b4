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
  // The keys and specs are borrowed and must outlive the groups. With `snapshot` (nothing below
  // the step writes, so no property changes while the groups fill) end-node values may be kept.
  ExpandGroups(const std::vector<ast::ProjectionItem>& keys, const std::vector<ExpandSpec>& specs,
               const core::GraphAccess& graph, bool snapshot);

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
  // An end-node property's INTEGER and absent values by node id, kept once the reads outnumber a
  // quarter of the id range: an end node met again is answered without a store read.
  struct EndValues {
    std::uint64_t reads_left = 0;  // before the table is made; none when it never is
    struct Entry {
      std::int64_t value = 0;
      std::uint8_t kind = 0;  // 0 not read yet, 1 INTEGER, 2 absent, 3 another kind
    };
    std::vector<Entry> entries;
  };
  CypherValue end_value(std::size_t spec, std::uint64_t node, const core::GraphAccess& graph);

  const std::vector<ast::ProjectionItem>& keys_;
  const std::vector<ExpandSpec>& specs_;
  std::vector<EndValues> end_values_;    // per spec
  std::deque<ExpandGroupState> groups_;  // references stay valid as groups are added
  std::unordered_map<std::string, std::size_t> index_;
  std::string key_;
};

}  // namespace lumivale::cypher::operators
