// The rows of a started plan, pulled one at a time whatever form the plan started in: computed
// rows, computed batches, a streaming pipeline's chunks (computed ahead by its workers) or the
// operator tree. A reader that wants result records asks for them up front, so a streaming
// pipeline's workers build them and the reader only hands them over.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "cypher/eval/statement_memory.h"
#include "cypher/executor/plan_execution.h"
#include "cypher/operators/result_record.h"

namespace lumivale::cypher::executor {

class StreamSource {
 public:
  explicit StreamSource(Execution execution);
  StreamSource(StreamSource&&) noexcept = default;
  StreamSource& operator=(StreamSource&&) noexcept = default;
  StreamSource(const StreamSource&) = delete;
  StreamSource& operator=(const StreamSource&) = delete;

  // The next row (moved out; the caller owns it), none at the end and after it. `graph` is the
  // view the plan was started on; a streaming pipeline reads its thread-shareable base and fails
  // with "BatchedMorsels requires sync graph" without one. Throws the plan's errors. Not after
  // want_records.
  std::optional<frame::Row> next_row(const core::GraphAccess& graph,
                                     const frame::FrameLayout& layout);
  // Whether the rows come from an operator tree pulled on this thread (not a pipeline's workers
  // nor rows already made).
  bool pulls_operators() const;
  // Up to `max` next rows appended to `out`, as next_row would give them; fewer only at the end.
  std::size_t next_rows(const core::GraphAccess& graph, const frame::FrameLayout& layout,
                        std::vector<frame::Row>& out, std::size_t max);

  // Every row still to come moved into `out` (empty) at once, where the operator tree's root
  // holds them all (see PhysicalOperator::take_rest); false, with nothing pulled, otherwise.
  bool take_rest_rows(const core::GraphAccess& graph, const frame::FrameLayout& layout,
                      std::vector<frame::Row>& out);

  // For an operator tree whose root makes its rows on the pool a block at a time: the next block
  // made there into records of `column_slots`, appended to `out`; the number appended, 0 only at
  // the end. None, with nothing pulled, when the rows are made on this thread: next_rows serves
  // then.
  std::optional<std::size_t> next_pooled_records(
      const core::GraphAccess& graph, const frame::FrameLayout& layout,
      std::span<const std::optional<std::size_t>> column_slots, operators::RecordBlock& out);

  // From now on the source hands out records of these slots (see row_to_record) through
  // next_record instead of rows through next_row.
  void want_records(std::vector<std::optional<std::size_t>> column_slots);
  // The next record, none at the end; what the records handed out hold is added to `held` (a
  // pipeline's chunk at once when it arrives). Throws like next_row.
  std::optional<Record> next_record(const core::GraphAccess& graph,
                                    const frame::FrameLayout& layout, eval::MemoryCharge& held);

  // From now on the source hands out rows written by `encoder` (on a streaming pipeline's
  // workers, else on the reading thread) through take_encoded and has_more only.
  void want_encoded(operators::RowEncoder encoder);
  // Appends the next rows' bytes to `out` (or drops them when `out` is null): at most
  // `max_records` rows, and none after one that brought `out` to `until_bytes` or more. The number
  // of rows taken, 0 only at the end (or for a `max_records` of 0). Between rows read on this
  // thread waiting writers get through. Throws like next_row.
  std::size_t take_encoded(const core::GraphAccess& graph, const frame::FrameLayout& layout,
                           std::vector<std::uint8_t>* out, std::size_t max_records,
                           std::size_t until_bytes);
  // Whether another row follows (reading it ahead when needed). Throws like next_row.
  bool has_more(const core::GraphAccess& graph, const frame::FrameLayout& layout);

  // Rows computed before the first pull (0 for a streaming pipeline or an operator tree).
  std::size_t known_rows() const;
  // Room worth reserving for the rows still to come: the computed rows, or a streaming pipeline's
  // ids not yet received (its current chunk's rows included), or what the operator tree's root
  // knows after a pull; 0 when nothing suggests a count.
  std::size_t expected_rows() const;

 private:
  std::optional<frame::Row> pull_row(const core::GraphAccess& graph,
                                     const frame::FrameLayout& layout);
  // The streaming pipeline's next chunk in chunk_; false at its end.
  bool next_chunk(const core::GraphAccess& graph);

  Execution execution_;
  std::optional<std::vector<std::optional<std::size_t>>> record_slots_;
  bool pipeline_records_ = false;               // the streaming pipeline's workers build them
  std::optional<operators::RowEncoder> encoder_;
  bool pipeline_encoded_ = false;               // the streaming pipeline's workers encode
  std::optional<frame::Row> ahead_;             // a row has_more read ahead (not yet encoded)
  operators::pipeline_par::ChunkOutput chunk_;  // the streaming pipeline's current chunk
  std::size_t batch_ = 0;                       // batch being read
  std::size_t row_ = 0;  // next row (or record) within it, the chunk or all rows
};

}  // namespace lumivale::cypher::executor
