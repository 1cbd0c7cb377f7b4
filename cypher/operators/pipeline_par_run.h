// Running a pipeline chain in chunks of its source ids on the data-parallel pool. Each chunk runs
// its own operator tree over its ids through a MorselView, with a copy of the statement's query
// context; the chunks' rows are joined in chunk order, so the rows come out in source order.
// ORDER BY, DISTINCT and LIMIT, which every chunk applies to its own rows, are applied once more
// over the joined rows on the calling thread.
#pragma once

#include <tbb/task_arena.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "cypher/ast/query.h"
#include "cypher/frame/frame_layout.h"
#include "cypher/frame/row.h"
#include "cypher/operators/result_record.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::eval {
struct QueryContext;
}

namespace lumivale::cypher::operators::pipeline_par {

using RowBatches = std::vector<std::vector<frame::Row>>;

// Fills the calling thread's morsel-id slot: the next source scan on this thread emits exactly
// these ids (freeing any list still there).
void set_morsel_ids(std::vector<std::uint64_t> ids);

// run_pipeline calls in progress, process-wide.
std::uint64_t active_pipeline_count();
// BatchedMorsels pipelines alive, process-wide.
std::uint64_t live_batched_pipeline_count();
// Pipelines started since the process began (run_pipeline calls and BatchedMorsels created).
std::uint64_t started_pipeline_count();
// Chunks of streaming pipelines run since the process began.
std::uint64_t streamed_chunk_count();

// The statement's context with its statement instant fixed, for the chunks of one run: taken on
// the calling thread, so that every chunk reads the same instant. It carries a fresh set of the
// tables the run's chunks share (eval::RunTables).
eval::QueryContext shared_context();

// One chunked run in progress, counted among active_pipeline_count(); `previous` is how many
// were running before it. Not counted among the started pipelines.
struct ActiveRun {
  ActiveRun();
  ~ActiveRun();
  ActiveRun(const ActiveRun&) = delete;
  ActiveRun& operator=(const ActiveRun&) = delete;
  const std::uint64_t previous;
};

// The worker count of the pool the calling thread runs in.
std::size_t pool_threads();

// Ids per chunk for `n` source ids at an expansion depth: large chunks for scans, smaller ones as
// hops multiply the rows, about four chunks per worker for very large sources.
std::size_t chunk_size(std::size_t n, std::size_t threads, std::uint64_t depth);

// What the chunks of one run share. The error of the earliest failing chunk is kept; chunks after
// a failed one do not start.
struct ChunkRun {
  ChunkRun(const planner::LogicalPlan& plan, const frame::FrameLayout& layout,
           core::GraphAccess& graph, const eval::QueryContext& context,
           std::optional<std::uint64_t> limit, std::size_t chunks);

  const planner::LogicalPlan& plan;
  const frame::FrameLayout& layout;
  core::GraphAccess& graph;           // the view the chunks read through (shared by the workers)
  const eval::QueryContext& context;  // copied into every chunk's thread
  // The LIMIT that lets a chunk be skipped once the chunks before it hold that many rows.
  std::optional<std::uint64_t> limit;
  // Rows each chunk produced; -1 while it has not finished.
  std::unique_ptr<std::atomic<std::int64_t>[]> produced;
  // The earliest failed chunk so far (none: the largest index).
  std::atomic<std::size_t> failed_at{~std::size_t{0}};
  // A chunk saw the statement end (its deadline, a cancel): no chunk starts after that.
  std::atomic<bool> ended{false};
  std::mutex error_mutex;
  std::size_t error_index = ~std::size_t{0};  // under error_mutex, with `error`
  std::exception_ptr error;
};

// Runs chunk `index` over `ids` on the calling thread: its rows, or none when it was skipped or
// failed (the error is then offered to the run). The thread's query state is the run's copy for
// the chunk and is emptied after it, whatever happens.
std::optional<std::vector<frame::Row>> run_chunk(ChunkRun& run, std::size_t index,
                                                 std::span<const std::uint64_t> ids);

// Runs the ids in chunks of `chunk` ids, on the pool when `parallel` (each chunk isolated, so
// nested parallel work never starts another chunk on the same thread mid-chunk), else one after
// another on the calling thread. The chunks' rows in chunk order, or the earliest chunk's error.
RowBatches run_chunks(ChunkRun& run, std::span<const std::uint64_t> ids, std::size_t chunk,
                      bool parallel);

// One chunk of a streaming pipeline as its reader receives it: its rows, or its records when the
// reader asked for records, and the error that ended the chunk (its rows are then dropped).
struct ChunkOutput {
  std::vector<frame::Row> rows;
  std::vector<Record> records;
  std::uint64_t record_bytes = 0;  // record_bytes of every record, summed
  // When the reader asked for encoded rows: their bytes one after another, and where each ends.
  std::vector<std::uint8_t> bytes;
  std::vector<std::size_t> ends;
  std::exception_ptr error;
};

// A streaming pipeline (plan execution's "batched pipeline"): its own copies of plan and layout,
// its source ids cut into chunks of kChunk ids that are handed to the reader one at a time in
// source order. Pool workers run the chunks ahead of the reader, at most a bounded number of
// chunks ahead, so rows in memory stay bounded; a reader waiting for a chunk runs the next
// unclaimed one itself, so the pipeline advances even when no worker is free. Workers build the
// records themselves when asked, leaving the reader only to hand them over. The first chunk to
// fail stops the pipeline; the reader meets its error after every chunk before it, as a single
// thread reading in source order would. Asked for encoded rows, the workers write the rows' bytes
// as each row comes out of the chunk's operators. Counts as live from construction to destruction;
// destruction lets no further chunk start and waits for those running.
class BatchedMorsels {
 public:
  static constexpr std::size_t kChunk = 2048;
  BatchedMorsels(const planner::LogicalPlan& plan, const frame::FrameLayout& layout,
                 std::vector<std::uint64_t> ids);
  ~BatchedMorsels();
  BatchedMorsels(const BatchedMorsels&) = delete;
  BatchedMorsels& operator=(const BatchedMorsels&) = delete;

  const frame::FrameLayout& layout() const;
  // Source ids whose chunks the reader has not received yet: a streaming scan's likely row
  // count, for reserving.
  std::size_t remaining_ids() const;
  // Chunks come with records of these slots (see row_record) instead of rows; false, changing
  // nothing, once the first chunk was asked for.
  bool build_records(std::vector<std::optional<std::size_t>> column_slots);
  // Chunks come as the rows' bytes written by `encoder` on the workers (ChunkOutput's bytes and
  // ends) instead of rows; false, changing nothing, once the first chunk was asked for.
  bool build_encoded(RowEncoder encoder);

  // The next chunk in source order, none once all were received. `sync` is the thread-shareable
  // view of the view that chose the pipeline; it must be the same on every call and outlive the
  // pipeline. Rethrows the error of a failed chunk, on this and every later call.
  std::optional<ChunkOutput> next_chunk(core::GraphAccess& sync);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<tbb::task_arena> arena_;  // where the workers are asked for, once reading
  std::size_t received_ = 0;                // chunks handed to the reader
};

// Either every row (when ORDER BY, DISTINCT or LIMIT were applied again over the joined rows) or
// the chunks' rows in chunk order.
using PipelineRows = std::variant<std::vector<frame::Row>, RowBatches>;

// Runs a qualifying plan over its source ids to completion. `sort_keys` are the ORDER BY items
// restated over the result rows. On the pool while fewer than half its threads' worth of
// pipelines run, else as one chunk on the calling thread. Throws the earliest chunk's error.
PipelineRows run_pipeline(const planner::LogicalPlan& plan, core::GraphAccess& sync,
                          std::vector<std::uint64_t> ids, bool has_order_by, bool distinct,
                          std::span<const ast::SortItem> sort_keys,
                          const frame::FrameLayout& layout);

}  // namespace lumivale::cypher::operators::pipeline_par
