// Chunked runs on the data-parallel pool.
#include "cypher/operators/pipeline_par_run.h"

#include <tbb/blocked_range.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <condition_variable>

#include "core/graph/graph_access.h"
#include "core/graph/parallel_jobs.h"
#include "core/sync/striped_lock.h"
#include "core/tx/read_view.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/chunk_thread.h"
#include "cypher/eval/column_reads.h"
#include "cypher/eval/current_instant.h"
#include "cypher/eval/distinct_rows.h"
#include "cypher/eval/ending_error.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/query_limits.h"
#include "cypher/eval/run_tables.h"
#include "cypher/operators/build_operator.h"
#include "cypher/operators/pipeline_par_morsel_view.h"
#include "cypher/operators/pipeline_par_plan.h"
#include "cypher/operators/pipeline_par_sort.h"
#include "cypher/operators/result_record.h"
#include "platform/clock.h"

namespace lumivale::cypher::operators::pipeline_par {
namespace {

std::atomic<std::uint64_t> g_active_pipelines{0};
std::atomic<std::uint64_t> g_live_batched{0};
std::atomic<std::uint64_t> g_started{0};
std::atomic<std::uint64_t> g_streamed_chunks{0};

void offer_error(ChunkRun& run, std::size_t index, std::exception_ptr error) {
  if (eval::ends_statement(error)) run.ended.store(true, std::memory_order_relaxed);
  // The earliest chunk's error wins, as the first error in source order would on one thread;
  // chunks after it need not run, those before it still may fail earlier.
  std::lock_guard lock(run.error_mutex);
  if (index < run.error_index) {
    run.error_index = index;
    run.error = std::move(error);
    run.failed_at.store(index, std::memory_order_release);
  }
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

eval::QueryContext shared_context() {
  eval::QueryContext* current = eval::current_query_context();
  eval::QueryContext context;
  if (current != nullptr) {
    if (!current->statement_clock_ns) (void)eval::current_instant(false);
    context = current->worker_copy();
  } else {
    context.statement_clock_ns = platform::wall_clock_ns();
  }
  context.run_tables = std::make_shared<eval::RunTables>();
  return context;
}

ActiveRun::ActiveRun() : previous(g_active_pipelines.fetch_add(1, std::memory_order_acq_rel)) {}
ActiveRun::~ActiveRun() { g_active_pipelines.fetch_sub(1, std::memory_order_acq_rel); }

void set_morsel_ids(std::vector<std::uint64_t> ids) { eval::place_seed_ids(std::move(ids)); }

std::uint64_t active_pipeline_count() { return g_active_pipelines.load(); }
std::uint64_t live_batched_pipeline_count() { return g_live_batched.load(); }
std::uint64_t started_pipeline_count() { return g_started.load(); }
std::uint64_t streamed_chunk_count() { return g_streamed_chunks.load(); }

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
    const core::StripeReadGuard held = core::hold_reads(run.graph);
    const eval::ColumnReads columns(run.graph);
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
    offer_error(run, index, std::current_exception());
    return std::nullopt;
  }
}

RowBatches run_chunks(ChunkRun& run, std::span<const std::uint64_t> ids, std::size_t chunk,
                      bool parallel) {
  const std::size_t count = (ids.size() + chunk - 1) / chunk;
  std::vector<std::optional<std::vector<frame::Row>>> results(count);
  // Every chunk holds the view's stripe itself, this thread's chunks included.
  core::ReadHoldPause pause;
  auto one = [&](std::size_t i) {
    if (i > run.failed_at.load(std::memory_order_acquire) ||
        run.ended.load(std::memory_order_relaxed)) {
      return;
    }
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

// What the reader and the workers of a streaming pipeline share. The workers hold it too, so it
// outlives a pipeline dropped while a worker is still between tasks. Chunks are claimed in source
// order, so every chunk before the first unclaimed one is running or done.
struct BatchedMorsels::Shared {
  Shared(const planner::LogicalPlan& plan, const frame::FrameLayout& layout,
         std::vector<std::uint64_t> source)
      : ids(std::move(source)),
        plan(plan.clone()),
        layout(layout),
        chunks((ids.size() + kChunk - 1) / kChunk),
        outputs(chunks),
        done(chunks, 0) {}

  const std::vector<std::uint64_t> ids;
  const planner::LogicalPlan plan;
  const frame::FrameLayout layout;
  const std::size_t chunks;
  // Fixed before the first chunk is claimed, read-only after.
  std::optional<std::vector<std::optional<std::size_t>>> record_slots;
  std::optional<RowEncoder> encoder;
  std::unique_ptr<MorselView> view;
  std::optional<eval::QueryContext> context;
  std::size_t lookahead = 1;    // chunks that may be claimed beyond the reader's
  std::size_t max_workers = 0;  // pool tasks running chunks at once, the reader aside

  std::mutex mutex;
  std::condition_variable changed;  // a chunk finished, or a worker left
  // Under `mutex`:
  std::size_t claimed = 0;  // chunks [0, claimed) are running or done
  std::size_t reading = 0;  // the chunk the reader waits for or reads
  std::size_t workers = 0;  // pool tasks inside work()
  bool stopped = false;     // a chunk failed or the pipeline was dropped: claim nothing more
  std::vector<ChunkOutput> outputs;
  std::vector<std::uint8_t> done;

  bool claimable() const { return !stopped && claimed < chunks && claimed < reading + lookahead; }

  // Runs chunk `index` on the calling thread, the lock released meanwhile.
  void run_claimed(std::size_t index, std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    ChunkOutput out;
    // Nested parallel work inside the chunk must not start another chunk on this thread.
    core::isolated([&] { out = run(index); });
    lock.lock();
    if (out.error) stopped = true;
    outputs[index] = std::move(out);
    done[index] = 1;
    changed.notify_all();
  }

  ChunkOutput run(std::size_t index) {
    g_streamed_chunks.fetch_add(1, std::memory_order_relaxed);
    ChunkOutput out;
    try {
      eval::ChunkThreadState state(*context);
      const core::StripeReadGuard held = core::hold_reads(*view);
      const eval::ColumnReads columns(*view);
      eval::check_deadline();
      const std::size_t begin = index * kChunk;
      const std::size_t end = std::min(begin + kChunk, ids.size());
      set_morsel_ids(std::vector<std::uint64_t>(ids.begin() + begin, ids.begin() + end));
      OperatorPtr root = build_operator(plan);
      if (encoder) {
        encode_rows(*root, out);
        return out;
      }
      std::vector<frame::Row> rows = drain_operator(*root, *view, layout);
      if (!record_slots) {
        out.rows = std::move(rows);
        return out;
      }
      out.records.reserve(rows.size());
      for (frame::Row& row : rows) {
        out.records.push_back(row_record(std::move(row), *record_slots, *view));
        out.record_bytes += record_bytes(out.records.back());
      }
    } catch (...) {
      out = ChunkOutput{};
      out.error = std::current_exception();
    }
    return out;
  }

  // The chunk's rows written by the encoder as they come: each row's buffer goes back to this
  // thread's pool before the next is built. The bytes count as the statement's while the chunk
  // runs, as drained rows do; the limits are tested every 4,096 rows.
  void encode_rows(PhysicalOperator& root, ChunkOutput& out) {
    eval::MemoryCharge held;
    std::size_t n = 0;
    while (std::optional<frame::Row> row = root.next(*view, layout)) {
      const std::size_t before = out.bytes.size();
      (*encoder)(*row, *view, out.bytes);
      out.ends.push_back(out.bytes.size());
      held.add(out.bytes.size() - before + sizeof(std::size_t));
      if ((++n & 4095) == 0) eval::check_query_limits();
    }
    out.record_bytes = out.bytes.size() + out.ends.size() * sizeof(std::size_t);
  }

  // A pool task: runs claimable chunks until none is left, then leaves.
  static void work(const std::shared_ptr<Shared>& shared) {
    Shared& s = *shared;
    std::unique_lock lock(s.mutex);
    while (s.claimable()) s.run_claimed(s.claimed++, lock);
    --s.workers;
    s.changed.notify_all();
  }

  // Pool tasks to ask for so that every claimable chunk has a worker, within max_workers. None
  // while as many pipelines live as the pool has threads: a dropped pipeline waits for its
  // tasks, and some thread must be left that is not waiting so.
  std::size_t wanted_workers() {
    if (!claimable() || live_batched_pipeline_count() >= max_workers + 1) return 0;
    const std::size_t open = std::min(chunks, reading + lookahead) - claimed;
    const std::size_t target = std::min(max_workers, open);
    const std::size_t extra = target > workers ? target - workers : 0;
    workers += extra;
    return extra;
  }
};

BatchedMorsels::BatchedMorsels(const planner::LogicalPlan& plan, const frame::FrameLayout& layout,
                               std::vector<std::uint64_t> ids)
    : shared_(std::make_shared<Shared>(plan, layout, std::move(ids))) {
  g_live_batched.fetch_add(1, std::memory_order_acq_rel);
  g_started.fetch_add(1, std::memory_order_relaxed);
}

BatchedMorsels::~BatchedMorsels() {
  {
    // The running chunks' reads may wait for a writer that waits for this thread's stripe.
    core::ReadHoldPause pause;
    std::unique_lock lock(shared_->mutex);
    shared_->stopped = true;
    // The running chunks read the graph view the reader lent, and the tasks were asked of an
    // arena this pipeline holds: neither may outlive it. Tasks not started yet leave at once.
    shared_->changed.wait(lock, [&] { return shared_->workers == 0; });
  }
  g_live_batched.fetch_sub(1, std::memory_order_acq_rel);
}

const frame::FrameLayout& BatchedMorsels::layout() const { return shared_->layout; }

std::size_t BatchedMorsels::remaining_ids() const {
  return shared_->ids.size() - std::min(shared_->ids.size(), received_ * kChunk);
}

bool BatchedMorsels::build_records(std::vector<std::optional<std::size_t>> column_slots) {
  if (shared_->view) return false;  // chunks may be running: they read the slots unlocked
  shared_->record_slots = std::move(column_slots);
  return true;
}

bool BatchedMorsels::build_encoded(RowEncoder encoder) {
  if (shared_->view) return false;  // chunks may be running: they read the encoder unlocked
  shared_->encoder = std::move(encoder);
  return true;
}

std::optional<ChunkOutput> BatchedMorsels::next_chunk(core::GraphAccess& sync) {
  Shared& s = *shared_;
  if (!s.view) {
    const std::size_t threads = pool_threads();
    s.view = std::make_unique<MorselView>(sync);
    s.context = shared_context();
    // Plain scans bring at most one row per id: more chunks ahead keep the workers busy while
    // the reader drains; expansions multiply rows, so fewer.
    s.lookahead = (plan_expansion_depth(s.plan) == 0 ? 16 : 2) * threads;
    s.max_workers = threads > 1 ? threads - 1 : 0;
    arena_ = std::make_unique<tbb::task_arena>(tbb::task_arena::attach());
  }
  // The chunks waited for may wait for a writer that waits for this thread's stripe.
  core::ReadHoldPause pause;
  std::unique_lock lock(s.mutex);
  const std::size_t index = s.reading;
  if (index >= s.chunks) return std::nullopt;
  auto ask_workers = [&] {
    const std::size_t extra = s.wanted_workers();
    if (extra == 0) return;
    lock.unlock();
    for (std::size_t i = 0; i < extra; ++i) {
      core::enqueue_job(*arena_, [shared = shared_] { Shared::work(shared); });
    }
    lock.lock();
  };
  ask_workers();
  while (!s.done[index]) {
    // Rather than wait, run the next chunk here: the one waited for when nobody took it yet.
    if (s.claimable()) {
      s.run_claimed(s.claimed++, lock);
    } else {
      s.changed.wait(lock);
    }
  }
  if (s.outputs[index].error) std::rethrow_exception(s.outputs[index].error);
  ChunkOutput out = std::move(s.outputs[index]);
  s.reading = index + 1;
  received_ = s.reading;
  ask_workers();
  return out;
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
