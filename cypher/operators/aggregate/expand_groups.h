// The groups of the expansion aggregation: found by the grouping values of the first expansion
// that reaches them, kept in order of first appearance, each holding one running value per
// recognised aggregate, finished into rows as the general aggregation finishes them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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
  Sum,               // sum(v.p): an exact INTEGER total until a FLOAT comes
  Avg,               // avg(v.p)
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

// One spec's running value in one group; only what its kind needs is used, so a group of counts
// and sums holds no heap state.
struct ExpandAccumulator {
  // Sum: the INTEGER total modulo 2^64 and how often it wrapped (up: +1, down: -1).
  std::int64_t int_total = 0;
  std::int32_t wraps = 0;
  bool saw_float = false;   // Sum
  double float_total = 0;   // Sum, Avg
  std::uint64_t count = 0;  // CountExpansions; Sum and Avg: the values added
  std::unique_ptr<std::unordered_set<std::uint64_t>> ends;  // CountDistinctEnd
  std::unique_ptr<eval::AggregateState> state;              // Value
};

// Makes default-made accumulators a fresh state: zero counts, empty sets, and the calls' own
// initial states.
void new_group_state(std::span<ExpandAccumulator> state, const std::vector<ExpandSpec>& specs);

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

  // The group of the row's grouping values (a new group takes them), as a number that stays valid
  // while groups are added. Throws their errors.
  std::size_t group_entry(const frame::Row& row, const core::GraphAccess& graph,
                          const frame::FrameLayout& layout);
  // Adds one accepted expansion (the row binds it) to every running value of the group. Throws
  // property-read and aggregate errors. `rel_value`, when given, is the relationship's value of
  // property `rel_key` that the walk's own test already read (null: absent).
  void update(std::size_t group, const frame::Row& row, std::size_t start_slot,
              const core::AdjacentEdge& step, const core::GraphAccess& graph,
              std::string_view rel_key = {}, const CypherValue* rel_value = nullptr);
  // Asks the memory for what `update` will read about the end node, ahead of time.
  void prefetch(std::uint64_t end) const;
  // One row per group in order of first appearance; one row over no expansion when there are no
  // keys. Throws the aggregates' errors.
  std::vector<frame::Row> finish(const std::vector<ExpandItem>& items,
                                 const planner::EagerAggregation& plan,
                                 const core::GraphAccess& graph, const frame::FrameLayout& layout);

 private:
  // An end-node property's INTEGER and absent values by node id, kept once the reads outnumber a
  // sixty-fourth of the id range: an end node met again is answered without a store read.
  struct EndValues {
    std::uint64_t reads_left = 0;  // before the table is made; none when it never is
    std::optional<std::uint32_t> key_id;
    struct Entry {
      std::int64_t value = 0;
      std::uint8_t kind = 0;  // 0 not read yet, 1 INTEGER, 2 absent, 3 another kind
    };
    std::vector<Entry> entries;
  };
  CypherValue end_value(std::size_t spec, std::uint64_t node, const core::GraphAccess& graph);
  static void fill_end_values(EndValues& kept, const core::GraphAccess& graph);
  std::size_t add_group(std::vector<CypherValue> values, std::uint64_t hash);

  const std::vector<ast::ProjectionItem>& keys_;
  const std::vector<ExpandSpec>& specs_;
  std::vector<EndValues> end_values_;    // one per aggregate item
  std::vector<std::size_t> kept_specs_;  // the specs whose end values are kept
  // Group g's grouping values at [g * keys, (g + 1) * keys), its accumulators likewise, one per
  // aggregate item.
  std::vector<CypherValue> values_;
  std::vector<ExpandAccumulator> accumulators_;
  std::size_t group_count_ = 0;
  // Open addressing over the groups' key bytes: a slot holds the hash's high half over group + 1
  // (0: empty), so most probes of another group stop at the slot.
  static constexpr std::uint64_t kTagMask = 0xFFFFFFFF00000000ull;
  void place(std::size_t group);
  std::vector<std::string> key_bytes_;
  std::vector<std::uint64_t> hashes_;
  std::vector<std::uint64_t> table_;
  std::string key_;
};

}  // namespace lumivale::cypher::operators
