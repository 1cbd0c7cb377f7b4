// The sources that find nodes by id or through a property index instead of scanning, and the join
// that looks up, for every input row, the nodes an index holds under a key computed from that row.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/graph/index_key.h"
#include "cypher/cypher_value.h"
#include "cypher/operators/physical_operator.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::cypher::operators {

// The index key of a boolean, integer, float or string value; none for NaN and every other kind.
std::optional<core::IndexKey> index_key_from_value(const CypherValue& value);

// The nodes of the range the plan node describes, in key order, each still readable by `graph`
// (a reader's snapshot lists the nodes changed since it began after the others).
std::vector<std::uint64_t> index_range_ids(const planner::NodeIndexRangeScan& plan,
                                           const core::GraphAccess& graph,
                                           const frame::FrameLayout& layout);

// Hands out one row per id of a list computed on the first pull.
class NodeIdListSource : public PhysicalOperator {
 public:
  std::optional<frame::Row> next(const core::GraphAccess& graph,
                                 const frame::FrameLayout& layout) final;
  std::size_t next_block(const core::GraphAccess& graph, const frame::FrameLayout& layout,
                         std::vector<frame::Row>& out, std::size_t max) final;

 protected:
  // The node variable's name, borrowed from the plan.
  virtual std::string_view variable() const = 0;
  // The ids to emit, in order.
  virtual std::vector<std::uint64_t> compute_ids(const core::GraphAccess& graph,
                                                 const frame::FrameLayout& layout) = 0;

 private:
  void list_ids(const core::GraphAccess& graph, const frame::FrameLayout& layout);
  std::optional<std::vector<std::uint64_t>> ids_;
  std::size_t position_ = 0;
};

// Nodes whose indexed property equals a value under Cypher's =.
class NodeIndexScanOperator final : public NodeIdListSource {
 public:
  // The plan node must outlive the operator.
  explicit NodeIndexScanOperator(const planner::NodeIndexScan& plan) : plan_(plan) {}

 protected:
  std::string_view variable() const override { return plan_.variable; }
  std::vector<std::uint64_t> compute_ids(const core::GraphAccess& graph,
                                         const frame::FrameLayout& layout) override;

 private:
  // A composite index: the components evaluated one by one, every equal stored key sought.
  std::vector<std::uint64_t> composite_ids(const ast::FunctionCall& call,
                                           const core::GraphAccess& graph,
                                           const frame::FrameLayout& layout);
  // `n.p IN list`, exactly: one seek per distinct key of the list (ids ascending), or the test
  // on every node of the label where no key stands for an element.
  std::vector<std::uint64_t> any_key_ids(const ast::FunctionCall& call,
                                         const core::GraphAccess& graph,
                                         const frame::FrameLayout& layout);

  const planner::NodeIndexScan& plan_;
};

// Nodes whose indexed property lies strictly or inclusively on one side of a value, in key order
// (as index_range_ids gives them); seed ids placed by a parallel pipeline are emitted instead, as
// they are.
class NodeIndexRangeScanOperator final : public NodeIdListSource {
 public:
  explicit NodeIndexRangeScanOperator(const planner::NodeIndexRangeScan& plan) : plan_(plan) {}

 protected:
  std::string_view variable() const override { return plan_.variable; }
  std::vector<std::uint64_t> compute_ids(const core::GraphAccess& graph,
                                         const frame::FrameLayout& layout) override;

 private:
  const planner::NodeIndexRangeScan& plan_;
};

// Candidate nodes for a string test through a text index; without an index on the label and
// property, or for a value that is not a string, every node of the label. The test stays above.
class NodeTextIndexScanOperator final : public NodeIdListSource {
 public:
  explicit NodeTextIndexScanOperator(const planner::NodeTextIndexScan& plan) : plan_(plan) {}

 protected:
  std::string_view variable() const override { return plan_.variable; }
  std::vector<std::uint64_t> compute_ids(const core::GraphAccess& graph,
                                         const frame::FrameLayout& layout) override;

 private:
  const planner::NodeTextIndexScan& plan_;
};

// A point a query asks about: a map with numeric "x" and "y", optional numeric "z" (3-D) and
// optional integer "srid" (default 7203, or 9157 with z).
struct QueryPoint {
  double x = 0, y = 0, z = 0;
  std::int64_t srid = 0;
};
std::optional<QueryPoint> query_point_from_value(const CypherValue& value);

// Candidate nodes for a box, distance or nearest-points test through a point index. The test (or
// the Sort and Limit) stays above, so the scan may only narrow: besides the index's answer it
// yields every node of the label whose property holds something the test cannot compare (that
// test fails with an error in the plain plan), and for the nearest points, when fewer than the
// count are found, the nodes without the property too. A query the index cannot answer (no index,
// an argument that is not a point or a number) yields every node of the label.
class NodePointIndexScanOperator final : public NodeIdListSource {
 public:
  explicit NodePointIndexScanOperator(const planner::NodePointIndexScan& plan) : plan_(plan) {}

 protected:
  std::string_view variable() const override { return plan_.variable; }
  std::vector<std::uint64_t> compute_ids(const core::GraphAccess& graph,
                                         const frame::FrameLayout& layout) override;

 private:
  const planner::NodePointIndexScan& plan_;
};

// At most one row: the node of an id, when visible and carrying the label if one is given. For a
// list, the rows `id(v) IN list` keeps over the scan: the visible nodes (of the label) whose id
// equals an element, each once and in id order; none for null; and for any other value the
// error that test raises, when the scan has a node to test.
class NodeByIdSeekOperator final : public PhysicalOperator {
 public:
  explicit NodeByIdSeekOperator(const planner::NodeByIdSeek& plan) : plan_(plan) {}
  std::optional<frame::Row> next(const core::GraphAccess& graph,
                                 const frame::FrameLayout& layout) override;

 private:
  std::vector<std::uint64_t> list_ids(const core::GraphAccess& graph,
                                      const frame::FrameLayout& layout) const;

  const planner::NodeByIdSeek& plan_;
  bool done_ = false;
  std::optional<std::vector<std::uint64_t>> ids_;
  std::size_t position_ = 0;
};

// The visible nodes whose id lies in [lower, upper), optionally of one label, in id order.
class NodeByIdRangeScanOperator final : public PhysicalOperator {
 public:
  explicit NodeByIdRangeScanOperator(const planner::NodeByIdRangeScan& plan) : plan_(plan) {}
  std::optional<frame::Row> next(const core::GraphAccess& graph,
                                 const frame::FrameLayout& layout) override;

 private:
  void initialize(const core::GraphAccess& graph, const frame::FrameLayout& layout);

  const planner::NodeByIdRangeScan& plan_;
  std::optional<std::uint32_t> label_id_;
  std::uint64_t end_ = 0;
  std::uint64_t cursor_ = 0;
  bool initialized_ = false;
};

// Each input row once per node whose property equals the row's key (inner join, index order): the
// join answers the equality itself, so no filter above it needs to test it again. Input rows are
// taken in growing batches and their keys sought together, whole numbers apart in one flat run; a
// key of a kind the index does not hold (a list, a map, a temporal value) is compared against
// every node of the label.
class NodeIndexLookupJoinOperator final : public PhysicalOperator {
 public:
  NodeIndexLookupJoinOperator(OperatorPtr input, const planner::NodeIndexLookupJoin& plan)
      : input_(std::move(input)), plan_(plan) {}
  std::optional<frame::Row> next(const core::GraphAccess& graph,
                                 const frame::FrameLayout& layout) override;
  std::size_t next_block(const core::GraphAccess& graph, const frame::FrameLayout& layout,
                         std::vector<frame::Row>& out, std::size_t max) override;

  // The largest batch of input rows sought at once.
  static constexpr std::size_t kMaxBatch = 1024;

 private:
  // Takes the next batch of input rows and finds their matches; false once the input is done.
  bool fill(const core::GraphAccess& graph, const frame::FrameLayout& layout);
  // The value the key reads where the row holds it as it stands: `v[i]` over a list or `v.k` over
  // a map in the slot of `v` (a parameter's row, a CSV line); toInteger() of it is taken by the
  // caller. Null when the key takes evaluating.
  const CypherValue* held_value(const frame::Row& row) const;
  // Starts loading the list element held_value() reads.
  void prefetch_held(const frame::Row& row) const;
  // Files row i's key: whole numbers apart from the other keys.
  void add_key(std::size_t i, core::IndexKey key);
  // The next output row, none when the batch is used up.
  std::optional<frame::Row> take_match();
  void classify_key(const frame::FrameLayout& layout);

  OperatorPtr input_;
  const planner::NodeIndexLookupJoin& plan_;
  std::optional<std::size_t> slot_;
  std::vector<frame::Row> rows_;
  // Row i's matches are ids_[spans_[i].first, spans_[i].second).
  std::vector<std::pair<std::size_t, std::size_t>> spans_;
  std::vector<std::uint64_t> ids_;
  std::vector<core::IndexKey> keys_;
  std::vector<std::size_t> key_rows_;
  std::vector<std::size_t> key_ends_;
  std::vector<std::int64_t> int_keys_;
  std::vector<std::size_t> int_rows_;
  std::vector<std::size_t> int_ends_;
  std::size_t row_ = 0;
  std::size_t match_ = 0;
  std::size_t batch_ = 16;
  bool input_done_ = false;
  std::optional<bool> label_empty_;  // asked once, at the first batch
  // The key read straight from a row's slot: the element at key_index_ of a list, or the entry
  // key_entry_ of a map.
  enum class KeyShape : std::uint8_t { Unknown, Evaluated, ListElement, MapEntry };
  KeyShape key_shape_ = KeyShape::Unknown;
  std::size_t key_slot_ = 0;
  std::int64_t key_index_ = 0;
  std::string_view key_entry_;
  bool key_to_integer_ = false;
};

}  // namespace lumivale::cypher::operators
