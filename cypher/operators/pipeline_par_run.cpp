// Chunked runs on the data-parallel pool.
#include "cypher/operators/pipeline_par_run.h"

#include <tbb/blocked_range.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <future>

#include "core/graph/graph_access.h"
#include "core/graph/parallel_jobs.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/chunk_thread.h"
#include "cypher/eval/current_instant.h"
#include "cypher/eval/distinct_rows.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/query_limits.h"
#include "cypher/operators/build_operator.h"
#include "cypher/operators/pipeline_par_morsel_view.h"
#include "cypher/operators/pipeline_par_plan.h"
#include "cypher/operators/pipeline_par_sort.h"
#include "platform/clock.h"

namespace lumivale::cypher::operators::pipeline_par {
namespace {

std::atomic<std::uint64_t> g_active_pipelines{0};
std::atomic<std::uint64_t> g_live_batched{0};
std::atomic<std::uint64_t> g_started{0};

void offer_error(ChunkRun& run, std::exception_ptr error) {
  // Another chunk holding the lock is storing its own error, which then wins.
  std::unique_lock lock(run.error_mutex, std::try_to_lock);
  if (lock.owns_lock() && !run.error) run.error = std::move(error);
  run.stop.store(true, std::memory_order_release);
}

// Whether the chunks before `index` have finished and already hold the LIMIT's rows.
bool earlier_chunks_suffice(const ChunkRun& run, std::size_t index) {
  if (!run.limit) return false;
  std::uint64_t held = 0;
  for (std::size_t j = 0; j < index; ++j) {
    const std::int64_t n = run.produced[j].load(std::memory_order_acquire);
    if (n < 0) return false;
    held += static_cast<std::uint64_t>(n);
    if (held >= *run.limit) return true;
  }
  return false;
}

// The statement's context with its statement instant fixed, taken on the calling thread so that
// every chunk reads the same instant.
eval::QueryContext shared_context() {
  eval::QueryContext* current = eval::current_query_context();
  if (current != nullptr) {
    if (!current->statement_clock_ns) (void)eval::current_instant(false);
    return current->worker_copy();
  }
  eval::QueryContext context;
  context.statement_clock_ns = platform::wall_clock_ns();
  return context;
}

// One run_pipeline call in progress; `previous` is how many were running before it.
struct ActivePipeline {
  ActivePipeline() : previous(g_active_pipelines.fetch_add(1, std::memory_order_acq_rel)) {
    g_started.fetch_add(1, std::memory_order_relaxed);
  }
  ~ActivePipeline() { g_active_pipelines.fetch_sub(1, std::memory_order_acq_rel); }
  ActivePipeline(const ActivePipeline&) = delete;
  ActivePipeline& operator=(const ActivePipeline&) = delete;
  const std::uint64_t previous;
};

}  // namespace

void set_morsel_ids(std::vector<std::uint64_t> ids) { eval::place_seed_ids(std::move(ids)); }

std::uint64_t active_pipeline_count() { return g_active_pipelines.load(); }
std::uint64_t live_batched_pipeline_count() { return g_live_batched.load(); }
std::uint64_t started_pipeline_count() { return g_started.load(); }

std::size_t pool_threads() {
  return static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
}

std::size_t chunk_size(std::size_t n, std::size_t threads, std::uint64_t depth) {
  const std::size_t base = depth <= 1 ? 65536 : depth == 2 ? 16384 : depth == 3 ? 4096 : 2048;
  if (n > threads * base) return std::max(base, n / (4 * threads) + 1);
  return std::max<std::size_t>(n / threads, 1);
}

ChunkRun::ChunkRun(const planner::LogicalPlan& plan, const frame::FrameLayout& layout,
                   core::GraphAccess& graph, const eval::QueryContext& context,
                   std::optional<std::uint64_t> limit, std::size_t chunks)
    : plan(plan),
      layout(layout),
      graph(graph),
      context(context),
      limit(limit),
      produced(std::make_unique<std::atomic<std::int64_t>[]>(chunks)) {
  for (std::size_t i = 0; i < chunks; ++i) produced[i].store(-1, std::memory_order_relaxed);
}

std::optional<std::vector<frame::Row>> run_chunk(ChunkRun& run, std::size_t index,
                                                 std::span<const std::uint64_t> ids) {
  try {
    eval::ChunkThreadState state(run.context);
    std::vector<frame::Row> rows;
    if (!earlier_chunks_suffice(run, index)) {
      eval::check_deadline();
      set_morsel_ids(std::vector<std::uint64_t>(ids.begin(), ids.end()));
      OperatorPtr root = build_operator(run.plan);
      rows = drain_operator(*root, run.graph, run.layout);
    }
    run.produced[index].store(static_cast<std::int64_t>(rows.size()), std::memory_order_release);
    return rows;
  } catch (...) {
    offer_error(run, std::current_exception());
    return std::nullopt;
  }
}

RowBatches run_chunks(ChunkRun& run, std::span<const std::uint64_t> ids, std::size_t chunk,
                      bool parallel) {
  const std::size_t count = (ids.size() + chunk - 1) / chunk;
  std::vector<std::optional<std::vector<frame::Row>>> results(count);
  auto one = [&](std::size_t i) {
    if (run.stop.load(std::memory_order_acquire)) return;
    const std::size_t begin = i * chunk;
    const auto part = ids.subspan(begin, std::min(chunk, ids.size() - begin));
    core::isolated([&] { results[i] = run_chunk(run, i, part); });
  };
  if (parallel && count > 1) {
    core::parallel_loop(
        tbb::blocked_range<std::size_t>(0, count, 1),
        [&](const tbb::blocked_range<std::size_t>& r) {
          for (std::size_t i = r.begin(); i != r.end(); ++i) one(i);
        },
        tbb::simple_partitioner());
  } else {
    for (std::size_t i = 0; i < count; ++i) one(i);
  }
  if (run.error) std::rethrow_exception(run.error);
  RowBatches batches;
  batches.reserve(count);
  for (auto& result : results) batches.push_back(std::move(*result));
  return batches;
}

BatchedMorsels::BatchedMorsels(const planner::LogicalPlan& plan, const frame::FrameLayout& layout,
                               std::vector<std::uint64_t> ids)
    : ids_(std::move(ids)),
      plan_(plan.clone()),
      layout_(layout),
      window_chunks_(plan_expansion_depth(plan_) == 0 ? 8 : 1) {
  g_live_batched.fetch_add(1, std::memory_order_acq_rel);
  g_started.fetch_add(1, std::memory_order_relaxed);
}

// A window computed on the pool while the consumer reads the previous one. The arena it was
// enqueued in is kept so the task outlives nothing it needs.
struct BatchedMorsels::Prefetch {
  tbb::task_arena arena{tbb::task_arena::attach()};
  std::future<RowBatches> window;
};

BatchedMorsels::~BatchedMorsels() {
  if (prefetch_ && prefetch_->window.valid()) prefetch_->window.wait();
  g_live_batched.fetch_sub(1, std::memory_order_acq_rel);
}

namespace {

// The next window's ids (advancing the position) and its run over `sync` with `context`.
RowBatches run_window(const planner::LogicalPlan& plan, const frame::FrameLayout& layout,
                      std::span<const std::uint64_t> window, core::GraphAccess& sync,
                      const eval::QueryContext& context, bool parallel) {
  MorselView view(sync);
  const std::size_t chunks = (window.size() + BatchedMorsels::kChunk - 1) / BatchedMorsels::kChunk;
  ChunkRun run(plan, layout, view, context, std::nullopt, chunks);
  return run_chunks(run, window, BatchedMorsels::kChunk, parallel);
}

}  // namespace

std::optional<RowBatches> run_batch(BatchedMorsels& state, core::GraphAccess& sync) {
  const std::size_t threads = pool_threads();
  auto next_window = [&] {
    const std::size_t end =
        std::min(state.position_ + BatchedMorsels::kChunk * threads * state.window_chunks_,
                 state.ids_.size());
    const auto window = std::span(state.ids_).subspan(state.position_, end - state.position_);
    state.position_ = end;
    return window;
  };
  std::optional<RowBatches> result;
  if (state.prefetch_) {
    auto prefetch = std::move(state.prefetch_);
    result = prefetch->window.get();
  } else {
    if (state.position_ >= state.ids_.size()) return std::nullopt;
    result = run_window(state.plan_, state.layout_, next_window(), sync, shared_context(),
                        live_batched_pipeline_count() < threads);
  }
  // Run ahead only where workers exist besides this thread, so the window never waits for a
  // thread that is blocked waiting for it.
  if (state.position_ < state.ids_.size() && threads > 1 &&
      live_batched_pipeline_count() < threads) {
    auto prefetch = std::make_unique<BatchedMorsels::Prefetch>();
    auto task = std::make_shared<std::packaged_task<RowBatches()>>(
        [&state, &sync, window = next_window(),
         context = std::make_shared<eval::QueryContext>(shared_context())] {
          return run_window(state.plan_, state.layout_, window, sync, *context, true);
        });
    prefetch->window = task->get_future();
    core::enqueue_job(prefetch->arena, [task] { (*task)(); });
    state.prefetch_ = std::move(prefetch);
  }
  return result;
}

PipelineRows run_pipeline(const planner::LogicalPlan& plan, core::GraphAccess& sync,
                          std::vector<std::uint64_t> ids, bool has_order_by, bool distinct,
                          std::span<const ast::SortItem> sort_keys,
                          const frame::FrameLayout& layout) {
  const std::size_t threads = pool_threads();
  const std::optional<std::uint64_t> limit = plan_limit(plan);
  RowBatches batches;
  {
    const std::uint64_t depth = plan_expansion_depth(plan);
    ActivePipeline active;
    const bool parallel = active.previous < threads / 2;
    const std::size_t chunk =
        parallel ? chunk_size(ids.size(), threads, depth) : std::max<std::size_t>(ids.size(), 1);
    const eval::QueryContext context = shared_context();
    MorselView view(sync);
    const std::size_t chunks = (ids.size() + chunk - 1) / chunk;
    ChunkRun run(plan, layout, view, context, plan_limit_budget(plan), chunks);
    batches = run_chunks(run, ids, chunk, parallel);
  }
  if (!has_order_by && !distinct && !limit) return batches;

  std::size_t total = 0;
  for (const auto& batch : batches) total += batch.size();
  std::vector<frame::Row> rows;
  rows.reserve(total);
  for (auto& batch : batches) {
    for (frame::Row& row : batch) rows.push_back(std::move(row));
  }
  batches.clear();
  if (has_order_by && !sort_keys.empty()) sort_rows(rows, sort_keys, sync, layout);
  if (distinct) rows = eval::distinct_rows(std::move(rows));
  if (limit && rows.size() > *limit) rows.resize(*limit);
  return rows;
}

}  // namespace lumivale::cypher::operators::pipeline_par
