// Running a pipeline chain in chunks of its source ids on the data-parallel pool. Each chunk runs
// its own operator tree over its ids through a MorselView, with a copy of the statement's query
// context; the chunks' rows are joined in chunk order, so the rows come out in source order.
// ORDER BY, DISTINCT and LIMIT, which every chunk applies to its own rows, are applied once more
// over the joined rows on the calling thread.
#pragma once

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

// The worker count of the pool the calling thread runs in.
std::size_t pool_threads();

// Ids per chunk for `n` source ids at an expansion depth: large chunks for scans, smaller ones as
// hops multiply the rows, about four chunks per worker for very large sources.
std::size_t chunk_size(std::size_t n, std::size_t threads, std::uint64_t depth);

// What the chunks of one run share. The first error stored wins; the stop flag keeps further
// chunks from starting.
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
  std::atomic<bool> stop{false};
  std::mutex error_mutex;
  std::exception_ptr error;
};

// Runs chunk `index` over `ids` on the calling thread: its rows, or none when it was skipped or
// failed (the error is then offered to the run). The thread's query state is the run's copy for
// the chunk and is emptied after it, whatever happens.
std::optional<std::vector<frame::Row>> run_chunk(ChunkRun& run, std::size_t index,
                                                 std::span<const std::uint64_t> ids);

// Runs the ids in chunks of `chunk` ids, on the pool when `parallel` (each chunk isolated, so
// nested parallel work never starts another chunk on the same thread mid-chunk), else one after
// another on the calling thread. The chunks' rows in chunk order, or the first stored error.
RowBatches run_chunks(ChunkRun& run, std::span<const std::uint64_t> ids, std::size_t chunk,
                      bool parallel);

// A streaming pipeline (plan execution's "batched pipeline"): its own copies of plan and layout,
// advanced one window of ids at a time. Counts as live from construction to destruction. On the
// pool, the window after the one handed out is computed while the consumer reads, so the
// consumer's work overlaps the workers'; destruction waits for such a window and drops it.
class BatchedMorsels {
 public:
  static constexpr std::size_t kChunk = 2048;
  BatchedMorsels(const planner::LogicalPlan& plan, const frame::FrameLayout& layout,
                 std::vector<std::uint64_t> ids);
  ~BatchedMorsels();
  BatchedMorsels(const BatchedMorsels&) = delete;
  BatchedMorsels& operator=(const BatchedMorsels&) = delete;

  const frame::FrameLayout& layout() const { return layout_; }
  std::size_t position() const { return position_; }
  // Source ids not yet run: a streaming scan's likely row count, for reserving.
  std::size_t remaining_ids() const { return ids_.size() - position_; }

 private:
  friend std::optional<RowBatches> run_batch(BatchedMorsels& state, core::GraphAccess& sync);
  struct Prefetch;
  std::vector<std::uint64_t> ids_;
  planner::LogicalPlan plan_;
  frame::FrameLayout layout_;
  // Chunks per worker in one window: more where each id brings fewer rows, so the workers
  // rarely wait at the end of a window for the last chunk while rows stay bounded.
  std::size_t window_chunks_ = 1;
  std::size_t position_ = 0;            // the first id not yet run (or being run ahead)
  std::unique_ptr<Prefetch> prefetch_;  // the window being computed ahead, if any
};

// The next window (chunk × pool threads × chunks per worker ids) as per-chunk row lists in chunk
// order, none when the ids are used up. `sync` is the thread-shareable view of the view that chose
// the pipeline. On the pool while fewer live pipelines than threads exist, else on the calling
// thread.
std::optional<RowBatches> run_batch(BatchedMorsels& state, core::GraphAccess& sync);

// Either every row (when ORDER BY, DISTINCT or LIMIT were applied again over the joined rows) or
// the chunks' rows in chunk order.
using PipelineRows = std::variant<std::vector<frame::Row>, RowBatches>;

// Runs a qualifying plan over its source ids to completion. `sort_keys` are the ORDER BY items
// restated over the result rows. On the pool while fewer than half its threads' worth of
// pipelines run, else as one chunk on the calling thread. Throws the first error.
PipelineRows run_pipeline(const planner::LogicalPlan& plan, core::GraphAccess& sync,
                          std::vector<std::uint64_t> ids, bool has_order_by, bool distinct,
                          std::span<const ast::SortItem> sort_keys,
                          const frame::FrameLayout& layout);

}  // namespace lumivale::cypher::operators::pipeline_par
