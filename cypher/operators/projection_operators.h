// Operators that reshape the row stream without touching the graph: RETURN / WITH projection
// (a slot-copying fast path for plain variables, the general path a chunk of rows at a time
// otherwise: nothing waits for the whole input, so a LIMIT above stops it early), UNWIND and
// UNION.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/ast/query.h"
#include "cypher/eval/distinct_rows.h"
#include "cypher/operators/node_integer_memo.h"
#include "cypher/operators/physical_operator.h"

namespace lumivale::cypher::operators {

class Projection final : public PhysicalOperator {
 public:
  // The items and predicate must outlive the operator. No items means `*`.
  Projection(OperatorPtr input, std::span<const ast::ProjectionItem> columns,
             const ast::Expr* where, bool distinct);
  ~Projection() override;
  std::optional<frame::Row> next(const core::GraphAccess& graph,
                                 const frame::FrameLayout& layout) override;
  // Reaches the input only through a plain projection (one output row per input row).
  void set_limit_hint(std::uint64_t limit) override;
  // Projected on the pool: the rows of its blocks handed over at once.
  std::size_t next_block(const core::GraphAccess& graph, const frame::FrameLayout& layout,
                         std::vector<frame::Row>& out, std::size_t max) override;
  // Projected on the pool: the records made on the workers that joined the rows.
  std::optional<std::size_t> next_records(const core::GraphAccess& graph,
                                          const frame::FrameLayout& layout,
                                          std::span<const std::optional<std::size_t>> column_slots,
                                          RecordBlock& out) override;
  // Projected on the pool: the rows of the current block not handed out yet and the input's (of
  // which DISTINCT may drop some); 0 otherwise.
  std::size_t expected_rows() const override;

  // Inputs known after their first row to hold at least this many rows are projected a block at
  // a time on the pool (when there is one and the consumer takes them all).
  static constexpr std::size_t kPooledRows = 32768;
  // Blocks projected on the pool so far, process-wide.
  static std::uint64_t pooled_blocks();
  // Of those, the blocks made into result records on the workers, process-wide.
  static std::uint64_t pooled_record_blocks();

 private:
  void prepare(const frame::FrameLayout& layout);
  // The projected rows of the next chunk of input rows (those that pass the predicate).
  std::vector<frame::Row> project_chunk(const core::GraphAccess& graph,
                                        const frame::FrameLayout& layout);
  // Decided once, at the first pull of the general path: whether the input goes block by block
  // to the pool. Its first row is read ahead for the size it then knows, and kept in `peeked_`.
  void choose_pool(const core::GraphAccess& graph, const frame::FrameLayout& layout);
  // The next block of input rows cut into consecutive ranges that the workers project; the
  // ranges are then joined in order, DISTINCT keeping each row's first occurrence, so the rows and
  // their order are those of one thread. With `record_slots` the rows are made into records as
  // they are joined, into `records`, and none is returned.
  std::vector<frame::Row> project_block(
      const core::GraphAccess& graph, const frame::FrameLayout& layout,
      std::span<const std::optional<std::size_t>>* record_slots = nullptr,
      RecordBlock* records = nullptr);

  // Under the row pool's capacity, so that a long stream's rows come back to the pool and are
  // taken again instead of being allocated and freed chunk after chunk.
  static constexpr std::size_t kMaxChunk = frame::kRowPoolCapacity / 2;

  OperatorPtr input_;
  std::span<const ast::ProjectionItem> columns_;
  const ast::Expr* where_;
  bool distinct_;
  bool prepared_ = false;
  // (source slot, target slot) when every item is a plain variable with slots.
  std::optional<std::vector<std::pair<std::size_t, std::size_t>>> copy_map_;
  bool in_place_ = false;                   // every copy keeps its slot
  std::vector<std::size_t> cleared_slots_;  // with in_place_: the slots no column names
  // The general path streams: rows are projected a chunk at a time, and DISTINCT passes each row
  // that was not seen before.
  std::vector<frame::Row> pending_;
  std::size_t position_ = 0;
  std::size_t chunk_size_ = 16;
  bool input_done_ = false;
  eval::RowDistinctFilter seen_;
  NodeIntegerMemo memo_;
  std::uint64_t limit_hint_ = ~std::uint64_t{0};
  bool pool_chosen_ = false;
  std::optional<frame::Row> peeked_;
  std::unique_ptr<core::GraphAccess> shared_;  // what the workers read through, when pooled
  // Pooled DISTINCT: the rows go by their hash to one of these filters, each taking its rows
  // range after range and block after block, so that it meets every copy of them in order.
  std::vector<eval::RowDistinctFilter> filters_;
  // A pooled block's input rows and DISTINCT's lists (see project_block), kept from block to block
  // so that their memory is taken once, not made and freed again for every block.
  std::vector<frame::Row> block_rows_;
  std::vector<std::vector<std::uint32_t>> to_filter_;
  std::vector<std::vector<std::uint8_t>> kept_;
  std::vector<std::vector<eval::RowDistinctFilter::Probe>> probes_;
};

class Unwind final : public PhysicalOperator {
 public:
  // With `consume`, a plain-variable list is moved out of the input row instead of copied.
  Unwind(OperatorPtr input, const ast::Expr& list, std::string_view alias, bool consume)
      : input_(std::move(input)), list_(&list), alias_(alias), consume_(consume) {}
  std::optional<frame::Row> next(const core::GraphAccess& graph,
                                 const frame::FrameLayout& layout) override;
  // The elements of a list parameter a block at a time; every other list as next() gives it.
  std::size_t next_block(const core::GraphAccess& graph, const frame::FrameLayout& layout,
                         std::vector<frame::Row>& out, std::size_t max) override;

 private:
  OperatorPtr input_;
  const ast::Expr* list_;
  std::string_view alias_;
  bool consume_;
  std::optional<std::size_t> alias_slot_;
  std::vector<CypherValue> pending_;
  // A list parameter is read where the statement's parameters hold it; the parameters stay
  // unchanged for the whole statement. Its rows read each element in place (lists, maps and texts
  // are not copied), except on a parallel worker, whose rows get copies.
  const std::vector<CypherValue>* borrowed_ = nullptr;
  bool read_in_place_ = false;
  std::size_t position_ = 0;
  std::optional<frame::Row> current_;
  // The slots of current_ that hold a value, while borrowed_ is read.
  std::vector<std::size_t> current_held_;
  // `UNWIND range(a, b[, step])` counts through the integers instead of building the list, so a
  // long range costs no memory. The list form is still evaluated whenever the arguments would
  // make range() fail, so its errors are unchanged.
  std::optional<bool> list_is_range_;
  std::uint64_t range_left_ = 0;
  std::uint64_t range_taken_ = 0;
  std::int64_t range_next_ = 0;
  std::int64_t range_step_ = 1;
  bool start_range(const frame::Row& input, const core::GraphAccess& graph,
                   const frame::FrameLayout& layout);
};

// The branches of a UNION chain drained in order, each one's rows after the earlier ones';
// without `all`, later duplicates go. One operator holds the whole chain, so a statement of
// thousands of UNIONs runs without a call per branch on the stack.
class Union final : public BufferedOperator {
 public:
  Union(std::vector<OperatorPtr> branches, bool all) : branches_(std::move(branches)), all_(all) {}

 protected:
  std::vector<frame::Row> compute_rows(const core::GraphAccess& graph,
                                       const frame::FrameLayout& layout) override;

 private:
  std::vector<OperatorPtr> branches_;
  bool all_;
};

}  // namespace lumivale::cypher::operators
