// Grouped aggregation: the reference behaviour of grouping, which every faster aggregation route
// must reproduce value for value and row for row. Rows are aggregated as they arrive, so memory
// grows with the groups (and the values collect, the percentiles and the deviations keep), never
// with the rows.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cypher/ast/query.h"
#include "cypher/cypher_value.h"
#include "cypher/eval/row_read_memo.h"
#include "cypher/eval/row_value_read.h"
#include "cypher/eval/statement_memory.h"
#include "cypher/frame/frame_layout.h"
#include "cypher/frame/row.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::eval {
class AggregateState;
}

namespace lumivale::cypher::operators {

// collect(x)[a..b] collecting only the slice.
struct BoundedCollect;

// The running aggregation of one grouped projection; the items must outlive it.
class GroupedAggregation {
 public:
  GroupedAggregation(const std::vector<ast::ProjectionItem>& keys,
                     const std::vector<ast::ProjectionItem>& aggregates);
  ~GroupedAggregation();
  GroupedAggregation(GroupedAggregation&&) noexcept;

  // Adds the row to its group (a new group keeps a copy of its first row where an item reads it
  // when finished). Throws the grouping
  // keys' evaluation errors and the aggregates' errors for the row.
  // `weight`: how many equal rows the row stands for (the aggregates must allow it: see
  // AggregateState::add_weighted).
  void add(const frame::Row& row, const core::GraphAccess& graph, const frame::FrameLayout& layout,
           std::uint64_t weight = 1);
  // Makes this a partial aggregation over one run of consecutive rows, which merge_partition can
  // fold into the aggregation of the rows before them. `run` is the run's place among the runs
  // (their groups' first rows are ordered by it, then by their place in the run); with grouping
  // keys the groups are kept in `partitions` tables (a power of two) by a hash of their key, which
  // merge_partition folds apart. `merged_later`: the partial may be merged into an earlier one
  // (its DISTINCT states keep their values in the order first met). Set before the first row.
  void make_partial(std::uint32_t run = 0, std::size_t partitions = 1, bool merged_later = true);
  // Nothing writes to the graph while rows are added (their input makes no writes, the graph is
  // held still): a row whose grouping keys read the very cells the row before it read (the same
  // nodes, say) joins that row's group without its keys being read again, and a node's property
  // read for one row answers the next rows holding the node. Set before the first row.
  void graph_unchanging() {
    unchanging_ = true;
    bound_layout_ = 0;
  }
  // The groups met so far.
  std::size_t group_count() const;
  std::size_t partition_count() const;
  // Whether partial aggregations of the items can be merged at all (a collect(x)[a..b] keeps
  // only the slice its group's first row names: they cannot).
  bool mergeable() const;
  // Folds in one partition of the partial aggregation of the rows that come right after the
  // rows added here (split alike), as if they had been added here one by one: a group first met
  // there comes after the groups here, a group met in both keeps its first row from here, and
  // each aggregate's state takes the later one's (see AggregateState::merge). False, leaving both
  // in no useful state, where a state cannot tell what the rows one by one would have given: the
  // rows must then be added anew. The partitions of a pair may be merged on different threads at
  // once; once every partition is merged, take_charge moves the memory the later partial holds
  // here.
  bool merge_partition(GroupedAggregation& later, std::size_t partition);
  void take_charge(GroupedAggregation& later);
  // Without grouping keys: whether a sum or average of the one group has met a FLOAT (a merge of
  // a later partial with values would decline).
  bool ungrouped_float_total() const;
  // The rows aggregate_rows describes, for the rows added; the state is left empty.
  std::vector<frame::Row> finish(const core::GraphAccess& graph, const frame::FrameLayout& layout);

  // One partition's rows, in the order of their groups' first rows, with the place of each one's
  // first row; the error of the first group failing, with its place, ends them.
  struct PartitionRows {
    std::vector<frame::Row> rows;
    std::vector<std::uint64_t> first_at;
    std::exception_ptr error;
    std::uint64_t error_at = 0;
  };
  // finish for one partition (the partitions may be finished on different threads at once).
  PartitionRows finish_partition(std::size_t partition, const core::GraphAccess& graph,
                                 const frame::FrameLayout& layout);
  // The partitions' rows in the order of their first rows; throws the error of the group met
  // first among those failing.
  static std::vector<frame::Row> interleave(std::vector<PartitionRows>&& parts);

  // merge in place for one partition of the partials of consecutive runs (in run order), split
  // alike: a group met in several runs takes the later runs' states into the earliest run's,
  // which keeps its first row, and its later copies are dropped; no group moves. The partitions
  // may be merged on different threads at once. False where a merge declines.
  static bool merge_runs_partition(std::span<GroupedAggregation* const> runs,
                                   std::size_t partition);
  // An aggregate's error for a row, with where it falls among the errors of the rows: by the
  // row's place (see make_partial), then by `stage` within the row (0 for the grouping keys,
  // one more than the aggregate state's index for its argument or its value).
  struct RowError {
    std::exception_ptr error;
    std::uint64_t at = 0;
    std::uint32_t stage = 0;
    bool before(const RowError& other) const {
      return at < other.at || (at == other.at && stage < other.stage);
    }
  };

  // A run of rows evaluated but not yet grouped: each row's key, its grouping values and its
  // aggregates' argument values, kept in the partition of its key's hash for add_routed, so that
  // every group is built once, in the partition that finishes it.
  struct RoutedRows {
    // Per partition, the rows one after another (see route).
    std::vector<std::string> parts;
    // Per partition, the values kept as they are (those of kinds without a short form).
    std::vector<std::vector<CypherValue>> boxed;
    // The place of the run's first row (the rows keep theirs after it).
    std::uint64_t base = 0;
    // The row whose evaluation failed: its place and stage.
    std::optional<RowError> failed;
    // The rows' bytes, in the statement's memory.
    eval::MemoryCharge held;
  };
  // Whether rows can be routed: grouping keys, and aggregates each of whose states takes the value
  // of its argument alone per row (none reads the group's first row, no collect(x)[a..b], no
  // maxItems/minItems).
  bool routable() const;
  // Whether a merge of partials may decline for some values (see AggregateState::merge).
  bool merge_may_decline() const;
  // An empty run of routed rows, split as this partial aggregation is.
  RoutedRows routed_rows() const;
  // Evaluates the row's grouping keys and its aggregates' arguments into `out`, at the row's place
  // after the rows added or routed here. Throws the evaluation error of the row (noting it in
  // `out.failed`), whose values evaluated before it stay in `out`. Returns the hash of the row's
  // key.
  std::uint64_t route(const frame::Row& row, const core::GraphAccess& graph,
                      const frame::FrameLayout& layout, RoutedRows& out);
  // Adds one partition of a later run's routed rows here, in their order, as add would have added
  // the rows (a group first met there comes after the groups here); the partitions may be added
  // on different threads at once. Returns the first aggregate error, which ends them.
  std::optional<RowError> add_routed(std::size_t partition, RoutedRows& rows);
  // The place of the last row added or routed here.
  std::uint64_t last_place() const { return next_at_ - 1; }

  // finish_partition over such runs merged in place.
  static PartitionRows finish_runs_partition(std::span<GroupedAggregation* const> runs,
                                             std::size_t partition, const core::GraphAccess& graph,
                                             const frame::FrameLayout& layout);

 private:
  struct ItemPlan;
  struct Group;
  struct Table;
  // The slot of the one grouping key where it is a variable holding an INTEGER or a node, its
  // key bytes then in key_ and their hash in `hash`; nullptr otherwise (key_ left as it was).
  const frame::SlotValue* word_key_cell(const frame::Row& row, std::uint64_t& hash);
  // Binds the keys' and the arguments' reads to the layout and the graph's names where they
  // are not bound to them already.
  void bind_reads(const core::GraphAccess& graph, const frame::FrameLayout& layout) {
    if (layout.identity() != bound_layout_ || &graph != bound_graph_) rebind(graph, layout);
  }
  void rebind(const core::GraphAccess& graph, const frame::FrameLayout& layout);
  // Whether the row's key cells are those of the row the last group was found for.
  bool same_key_cells(const frame::Row& row) const;
  // Notes the row's key cells and its group for the next row (or that no later row can use them).
  void note_key_cells(const frame::Row& row, Table* table, std::size_t index);
  void forget_key_cells() { last_table_ = nullptr; }
  // Adds the row to the states of plan `i` (see add).
  void add_to_states(std::size_t i, eval::AggregateState* states, const frame::Row& row,
                     const core::GraphAccess& graph, const frame::FrameLayout& layout,
                     std::uint64_t weight);
  // A new group's collect(x)[a..b] slices, their bounds read from its first row.
  std::vector<std::optional<BoundedCollect>> bounds_of(const frame::Row* first,
                                                       const core::GraphAccess& graph,
                                                       const frame::FrameLayout& layout);
  // Appends the group, its first row (where kept), its values and blank states to the table.
  void start_group(Table& table, Group&& group, std::optional<frame::Row>&& first,
                   std::vector<CypherValue>&& values,
                   std::vector<std::optional<BoundedCollect>>&& bounds);
  CypherValue item_value(const ItemPlan& plan, eval::AggregateState* states,
                         std::optional<BoundedCollect>* bounded, const frame::Row* first,
                         const core::GraphAccess& graph, const frame::FrameLayout& layout);
  // The layout's slot of each key's and then each aggregate's column.
  std::vector<std::optional<std::size_t>> output_slots(const frame::FrameLayout& layout) const;
  frame::Row group_row(Table& table, std::size_t index,
                       std::span<const std::optional<std::size_t>> slots,
                       const core::GraphAccess& graph, const frame::FrameLayout& layout);

  const std::vector<ast::ProjectionItem>& keys_;
  const std::vector<ast::ProjectionItem>& aggregates_;
  std::vector<ItemPlan> plans_;
  // The groups by partition of their key's hash (one table unless partitioned).
  std::vector<Table> tables_;
  std::string key_;
  std::vector<CypherValue> scratch_;
  // One row's node properties, read once for all its keys and aggregates.
  eval::RowReadMemo memo_;
  // The groups, in the statement's memory.
  eval::MemoryCharge held_;
  // What merges of one partition add, by partition (those merges may run at once).
  std::vector<eval::MemoryCharge> held_parts_;
  // The place of the next row: the run in the high bits, the row's ordinal in the low.
  std::uint64_t next_at_ = 0;
  // The aggregate states of a group (every plan's calls).
  std::size_t state_count_ = 0;
  // Whether a group keeps a copy of its first row (an item reads it when finished).
  bool keeps_first_ = false;
  // Per aggregate state: whether its argument's value is routed (count(*) takes none); whether
  // every state takes its argument's value alone.
  std::vector<bool> valued_;
  // The one grouping key where it is a variable (read from its slot where that holds an INTEGER
  // or a node), and that slot in the layout bound (none where the layout lacks it).
  const ast::Variable* key_variable_ = nullptr;
  std::optional<std::size_t> key_slot_;
  // The grouping keys' reads, and per aggregate state the read of its argument where the state
  // takes the argument's value (none for count(*) and maxItems/minItems), bound to
  // bound_layout_ (a layout's identity) and bound_graph_.
  std::vector<eval::RowValueRead> key_reads_;
  std::vector<std::optional<eval::RowValueRead>> argument_reads_;
  std::uint64_t bound_layout_ = 0;
  const core::GraphAccess* bound_graph_ = nullptr;
  bool unchanging_ = false;
  // With an unchanging graph, where every key is read from one slot's cell alone: those slots,
  // the cells (tag and word) the last row found its group with, and that group (none while
  // last_table_ is nullptr). Groups added later (routed rows, merges) leave a group where it is;
  // only the tables' clearing, after the last row, moves it.
  std::vector<std::size_t> key_cell_slots_;
  std::vector<std::pair<frame::SlotTag, std::uint64_t>> last_cells_;
  Table* last_table_ = nullptr;
  std::size_t last_index_ = 0;
  bool values_only_ = true;
  // Whether an item is a collect(x)[a..b] (a group's bounded collections are kept then).
  bool bounds_ = false;
};

// The row's grouping values in item order, with the bytes of their group key in `key` (values
// that group together give equal bytes). Throws their evaluation errors.
std::vector<CypherValue> grouping_values(const std::vector<ast::ProjectionItem>& keys,
                                         const frame::Row& row, const core::GraphAccess& graph,
                                         const frame::FrameLayout& layout, std::string& key);

// One row per group of equal grouping keys, in order of each group's first row, holding the
// first row's grouping values and the aggregates over the group's rows; values go to the slots of
// their column names (a column the layout lacks is computed, not stored). No rows and no grouping
// items give one row over an empty group; no rows with grouping items give none. Throws the first
// evaluation or aggregate error.
std::vector<frame::Row> aggregate_rows(std::span<const frame::Row> rows,
                                       const std::vector<ast::ProjectionItem>& keys,
                                       const std::vector<ast::ProjectionItem>& aggregates,
                                       const core::GraphAccess& graph,
                                       const frame::FrameLayout& layout);

}  // namespace lumivale::cypher::operators
