// The pull contract every operator of a running plan follows, the buffered base of the operators
// that compute all their rows on the first pull, and the helper that drains an operator.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "cypher/eval/statement_memory.h"
#include "cypher/frame/frame_layout.h"
#include "cypher/frame/row.h"
#include "cypher/operators/result_record.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::operators {

class PhysicalOperator {
 public:
  PhysicalOperator() = default;
  virtual ~PhysicalOperator() = default;
  PhysicalOperator(const PhysicalOperator&) = delete;
  PhysicalOperator& operator=(const PhysicalOperator&) = delete;

  // The next row (its length is the layout's slot count), none at the end; throws CypherError,
  // after which the operator is not pulled again. The graph and layout are the same on every
  // call; names and expressions the operator borrows from its plan must outlive it.
  virtual std::optional<frame::Row> next(const core::GraphAccess& graph,
                                         const frame::FrameLayout& layout) = 0;
  // The next rows as next() would give them, appended to `out`: `max` rows (max > 0), or fewer
  // once the end is reached, after which the operator is not pulled again. An operator that works
  // on blocks of rows hands a block over at once instead of a call per row; by default it takes
  // next() until `max` rows or the end.
  virtual std::size_t next_block(const core::GraphAccess& graph, const frame::FrameLayout& layout,
                                 std::vector<frame::Row>& out, std::size_t max);
  // next_block with each row's charge (eval::row_bytes) appended to `bytes`: an operator that
  // holds its rows' charges already hands them over instead of a pass over the rows again.
  virtual std::size_t next_block_charged(const core::GraphAccess& graph,
                                         const frame::FrameLayout& layout,
                                         std::vector<frame::Row>& out, std::size_t max,
                                         std::vector<std::uint64_t>& bytes);
  // For an operator that makes its rows on the pool a block at a time: its next block of rows
  // made there into the records of `column_slots` (as row_record makes them), appended to `out`
  // (of their width);
  // the number appended, 0 only at the end, after which the operator is not pulled again. None,
  // with nothing pulled, from an operator that makes its rows on the pulling thread (the
  // default): the caller takes rows instead. The same rows in the same order as next() gives.
  virtual std::optional<std::size_t> next_records(
      const core::GraphAccess& graph, const frame::FrameLayout& layout,
      std::span<const std::optional<std::size_t>> column_slots, RecordBlock& out) {
    (void)graph, (void)layout, (void)column_slots, (void)out;
    return std::nullopt;
  }
  // Every row still to come moved into `out` (empty) at once, as next() would give them, with
  // each one's charge appended to `bytes` where given; the operator is not pulled again then.
  // False, with nothing pulled, from an operator that does not hold (or compute) them all at once
  // (the default): the caller pulls them.
  virtual bool take_rest(const core::GraphAccess& graph, const frame::FrameLayout& layout,
                         std::vector<frame::Row>& out, std::vector<std::uint64_t>* bytes) {
    (void)graph, (void)layout, (void)out, (void)bytes;
    return false;
  }
  // The consumer pulls at most `limit` rows. Ignored unless an operator says otherwise.
  virtual void set_limit_hint(std::uint64_t limit) { (void)limit; }
  // Rows still to come as far as the operator knows them (for reserving), 0 when unknown.
  virtual std::size_t expected_rows() const { return 0; }
};

using OperatorPtr = std::unique_ptr<PhysicalOperator>;

// Computes every row on the first pull and hands them out one per pull, moving each out. A failed
// first pull leaves nothing computed (the next pull computes again); rows not handed out go back
// to the row pool when the operator is released. An operator that computes its rows a batch at a
// time says so through more_to_compute: the pull after a batch's last row computes the next one.
class BufferedOperator : public PhysicalOperator {
 public:
  std::optional<frame::Row> next(const core::GraphAccess& graph,
                                 const frame::FrameLayout& layout) final;
  // The rows computed, moved out a block at a time.
  std::size_t next_block(const core::GraphAccess& graph, const frame::FrameLayout& layout,
                         std::vector<frame::Row>& out, std::size_t max) final;
  std::size_t next_block_charged(const core::GraphAccess& graph, const frame::FrameLayout& layout,
                                 std::vector<frame::Row>& out, std::size_t max,
                                 std::vector<std::uint64_t>& bytes) final;
  // The rows computed (computing them first), the vector itself handed over where none was taken
  // yet; false for an operator that computes its rows in batches.
  bool take_rest(const core::GraphAccess& graph, const frame::FrameLayout& layout,
                 std::vector<frame::Row>& out, std::vector<std::uint64_t>* bytes) final;

 protected:
  // The operator's rows in output order.
  virtual std::vector<frame::Row> compute_rows(const core::GraphAccess& graph,
                                               const frame::FrameLayout& layout) = 0;
  // Whether compute_rows has more batches to give after the one handed out.
  virtual bool more_to_compute() const { return false; }
  // The statement memory the operator holds. While compute_rows runs it takes the rows the
  // operator drains and what compute_rows adds for its own tables; afterwards it holds the rows
  // not yet handed out.
  eval::MemoryCharge& held_memory() { return held_; }
  // The charges (eval::row_bytes) of the rows compute_rows is about to return, in their order,
  // where it knows them: they are taken instead of a pass over the rows. Call from compute_rows.
  void known_row_bytes(std::vector<std::uint64_t> bytes) { known_sizes_ = std::move(bytes); }

 private:
  std::optional<std::vector<frame::Row>> rows_;
  std::vector<std::uint64_t> row_sizes_;  // what each row of rows_ was charged
  std::vector<std::uint64_t> known_sizes_;  // see known_row_bytes
  // Moves up to `max` computed rows (and their charges, where `bytes` is given) to `out`.
  std::size_t take_block(const core::GraphAccess& graph, const frame::FrameLayout& layout,
                         std::vector<frame::Row>& out, std::size_t max,
                         std::vector<std::uint64_t>* bytes);
  // Computes the rows where none are held (or a batch is used up and another is to come).
  void compute_if_needed(const core::GraphAccess& graph, const frame::FrameLayout& layout);
  std::size_t position_ = 0;
  eval::MemoryCharge held_;
};

// The slot the planner gave `name`; a missing one is a planner fault, reported as a Runtime error.
std::size_t required_slot(const frame::FrameLayout& layout, std::string_view name);

// Room in `rows` for `n` more, grown geometrically as push_back grows it (a block taken from an
// operator reserves at most once per doubling).
void reserve_more(std::vector<frame::Row>& rows, std::size_t n);

// Every remaining row of `op` in order (at most `max_rows`), testing the deadline and the memory
// limit every 4,096 rows. The rows are charged to the statement's memory: inside a buffered
// operator's compute_rows to that operator, elsewhere only while the drain runs.
// With `bytes`, each row's charge is appended to it, in the rows' order.
std::vector<frame::Row> drain_operator(PhysicalOperator& op, const core::GraphAccess& graph,
                                       const frame::FrameLayout& layout,
                                       std::size_t max_rows = SIZE_MAX,
                                       std::vector<std::uint64_t>* bytes = nullptr);

}  // namespace lumivale::cypher::operators
