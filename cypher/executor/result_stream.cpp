// Opening, pulling, collecting and finishing result streams.
#include "cypher/executor/result_stream.h"

#include <tbb/task_arena.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>

#include "core/graph/parallel_jobs.h"
#include "core/sync/striped_lock.h"
#include "core/tx/write_tx.h"
#include "cypher/eval/query_limits.h"
#include "cypher/eval/statement_memory.h"
#include "cypher/executor/bind_plan_variables.h"
#include "cypher/executor/describe_plan.h"
#include "cypher/executor/stream_source.h"
#include "cypher/executor/triggers.h"
#include "cypher/operators/aggregate/two_step_walk.h"
#include "cypher/operators/pipeline_par_morsel_view.h"
#include "platform/clock.h"

namespace lumivale::cypher::executor {
namespace {

// Ends the statement on this thread when it goes out of scope, whether the statement ran to its
// end or failed: what it left in the thread's slots (the LOAD CSV rows' sources, the statement
// caches, the compiled patterns past the cache's bound) must not reach the next statement that
// runs here. A stream handed to its caller is ended by its finish() instead.
class StatementEnd {
 public:
  StatementEnd() = default;
  StatementEnd(const StatementEnd&) = delete;
  StatementEnd& operator=(const StatementEnd&) = delete;
  ~StatementEnd() {
    if (armed_) eval::reset_query_thread_state();
  }
  void hand_over() { armed_ = false; }

 private:
  bool armed_ = true;
};

}  // namespace

StatementMark StatementMark::take(const core::GraphAccess& graph, QueryKind kind) {
  StatementMark mark;
  if (kind == QueryKind::Read) return mark;
  auto* tx = dynamic_cast<core::WriteTx*>(const_cast<core::GraphAccess*>(&graph));
  if (tx == nullptr || tx->finished()) return mark;
  mark.tx_ = tx;
  mark.point_ = tx->savepoint();
  return mark;
}

void StatementMark::roll_back() {
  core::WriteTx* tx = std::exchange(tx_, nullptr);
  if (tx == nullptr || tx->finished()) return;
  tx->rollback_to(point_);
}

struct ResultStream::State {
  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { drop_next(); }

  // Heap-held so the operators' borrowed names and expressions never move.
  // Shared with the plan cache when the plan came from it; never changed while running.
  std::shared_ptr<const planner::LogicalPlan> plan;
  std::unique_ptr<eval::QueryContext> context;
  frame::FrameLayout layout;
  std::vector<std::string> columns;
  std::vector<std::optional<std::size_t>> column_slots;  // the columns' slots in `layout`
  // Released before the plan its operators borrow from.
  std::optional<StreamSource> source;
  std::optional<CypherValue> description;
  QueryKind kind = QueryKind::Read;
  std::uint32_t records_emitted = 0;
  bool finished = false;
  // Present while the statement owes the triggers its changes: every pull records, and the end
  // of the rows (or an early finish) fires them once. `graph` is the view the stream was opened on.
  std::optional<TriggerCapture> triggers;
  const core::GraphAccess* graph = nullptr;
  // A statement that writes on a write transaction: the transaction and where the statement
  // began in it. Each step that fails takes the transaction back there.
  StatementMark mark;
  // Whether records are made ahead, a block of rows at a time on the pool: decided once, after
  // the first record, when the operators know how many rows are still to come.
  enum class Ahead : std::uint8_t { Undecided, Off, On };
  Ahead reads_ahead = Ahead::Undecided;
  // Records made ahead from a block of rows, handed out before the source is pulled again.
  operators::RecordBlock ahead;
  std::size_t ahead_at = 0;
  // Whether the source's root may make the records itself, where it makes its rows on the pool
  // (until it says it does not).
  bool records_pooled = true;
  // The error the source raised after the rows made into `ahead`: raised once they are out.
  std::exception_ptr error_after;

  // Runs one step of the statement (its start, a pull, its end). A step that fails ends the
  // stream: its operators stop (a pipeline's workers with them), then the transaction forgets
  // every write of the statement, the rows pulled before included, and keeps the statements
  // before it; the error goes on to the caller.
  template <class Step>
  auto guarded(const Step& step) -> decltype(step()) {
    if (!mark.active()) return step();
    try {
      return step();
    } catch (...) {
      source.reset();
      triggers.reset();
      mark.roll_back();
      throw;
    }
  }

  // The source's next row; at the end the source is released and the triggers fire.
  std::optional<frame::Row> pull(const core::GraphAccess& view) {
    return pull_with([&] { return source->next_row(view, layout); });
  }

  // The same for a source asked for records, their size added to `held`.
  std::optional<Record> pull_record(const core::GraphAccess& view, eval::MemoryCharge& held) {
    return pull_with([&] { return source->next_record(view, layout, held); });
  }

  // The source's next encoded rows (see StreamSource::take_encoded); at the end as pull.
  std::size_t take(const core::GraphAccess& view, std::vector<std::uint8_t>* out,
                   std::size_t max_records, std::size_t until_bytes) {
    if (!source || max_records == 0) return 0;
    std::size_t n = 0;
    const auto step = [&] { n = source->take_encoded(view, layout, out, max_records, until_bytes); };
    if (triggers) {
      triggers->record(step);
    } else {
      step();
    }
    if (n == 0) {
      source.reset();
      fire_triggers();
    }
    return n;
  }

  // Whether the records are to be made ahead from now on: an operator tree that knows of many
  // rows still to come, a pool to make them on, and nothing that owes the triggers.
  bool decide_ahead(const core::GraphAccess& view) const {
    // A pipeline makes its rows on the workers already, and their records there when collected.
    if (triggers || mark.active() || !source || !source->pulls_operators()) return false;
    if (tbb::this_task_arena::max_concurrency() < 2) return false;
    if (const_cast<core::GraphAccess&>(view).base_access() == nullptr) return false;
    return source->expected_rows() >= kAheadRows;
  }

  // A block of records made ahead: what the source gave, whether it ended with them, and the
  // error it raised after them.
  struct Block {
    operators::RecordBlock records;
    bool ended = false;
    std::exception_ptr error;
  };

  // The block after `ahead`, made on the pool while the caller takes the records of `ahead`: the
  // thread that claims it first (a worker, or the caller come to wait for it) makes it.
  struct NextBlock {
    enum class Stage : std::uint8_t { Queued, Running, Done };
    std::mutex mutex;
    std::condition_variable done;
    Stage stage = Stage::Queued;
    Block block;
    // The records handed out before: the next block is made in their memory.
    operators::RecordBlock spent;
  };
  std::shared_ptr<NextBlock> next;
  std::unique_ptr<tbb::task_arena> arena;  // where the next blocks are made
  // Whether blocks are made ahead while the caller holds the stream: not on a write transaction,
  // whose owner may run its next statement before it drops this one.
  bool ahead_on_pool = false;

  // Pulls the source's next block of rows and makes them records on the pool, in order, into
  // `room` (emptied; its memory is used again); what the source raises is kept in the block.
  // Changes nothing of the stream but the source's position.
  Block make_block(const core::GraphAccess& view, operators::RecordBlock room = {}) {
    Block b;
    b.records = std::move(room);
    b.records.clear();
    b.records.width = column_slots.size();
    try {
      if (records_pooled) {
        // Made into records on the workers that projected them.
        std::optional<std::size_t> n;
        try {
          n = source->next_pooled_records(view, layout, column_slots, b.records);
        } catch (...) {
          b.error = std::current_exception();
          return b;
        }
        if (n) {
          b.ended = *n == 0;
          return b;
        }
        records_pooled = false;
      }
      // Enough rows that every worker gets a few ranges of them.
      const std::size_t wanted = std::max<std::size_t>(
          kAheadRows, static_cast<std::size_t>(tbb::this_task_arena::max_concurrency()) * 8192);
      std::vector<frame::Row> rows;
      rows.reserve(wanted);
      try {
        b.ended = source->next_rows(view, layout, rows, wanted) < wanted;
      } catch (...) {
        b.error = std::current_exception();
      }
      CypherValue* const first = b.records.grow(rows.size());
      const std::size_t width = b.records.width;
      const operators::MorselView shared(*const_cast<core::GraphAccess&>(view).base_access());
      operators::run_walk_chunks(&shared, rows.size(), operators::walk_chunk_count(rows.size()),
                                 [&](std::size_t, std::size_t begin, std::size_t end) {
                                   for (std::size_t i = begin; i < end; ++i) {
                                     if (i + frame::kRowsAhead < end) {
                                       frame::prefetch_row(rows[i + frame::kRowsAhead]);
                                     }
                                     operators::place_row_record(std::move(rows[i]), column_slots,
                                                                 shared, first + i * width);
                                   }
                                 });
    } catch (...) {
      // Records half made are none.
      b.records.clear();
      b.error = std::current_exception();
    }
    return b;
  }

  // The next block into `ahead` (made ahead when one was started), in order, and the one after it
  // started on the pool while the caller takes these; false when the source gave none.
  bool read_ahead(const core::GraphAccess& view) {
    if (!source) return false;
    Block b = next ? take_next(view) : make_block(view);
    operators::RecordBlock spent = std::exchange(ahead, std::move(b.records));
    ahead_at = 0;
    if (b.ended) {
      source.reset();
      fire_triggers();
    }
    if (b.error) {
      if (ahead.count == 0) std::rethrow_exception(b.error);
      error_after = b.error;
    }
    if (ahead.count == 0) return false;
    if (source && !error_after && ahead_on_pool) start_next(view, std::move(spent));
    return true;
  }

  // The next record of `ahead`.
  Record hand_out() {
    CypherValue* const first = ahead.values.data() + ahead_at * ahead.width;
    ++ahead_at;
    Record record(std::make_move_iterator(first), std::make_move_iterator(first + ahead.width));
    // With no block after it, the last one goes here.
    if (ahead_at == ahead.count && !source) ahead = {};
    return record;
  }

  // Queues the making of the next block on the pool.
  void start_next(const core::GraphAccess& view, operators::RecordBlock spent) {
    if (!arena) arena = std::make_unique<tbb::task_arena>(tbb::task_arena::attach());
    next = std::make_shared<NextBlock>();
    next->spent = std::move(spent);
    core::enqueue_job(*arena, [job = next, this, &view] {
      {
        std::lock_guard lock(job->mutex);
        // Taken by the caller, or dropped with the stream: `this` may be gone.
        if (job->stage != NextBlock::Stage::Queued) return;
        job->stage = NextBlock::Stage::Running;
      }
      Block made;
      {
        eval::QueryContextGuard guard(*context);
        made = make_block(view, std::move(job->spent));
      }
      std::lock_guard lock(job->mutex);
      job->block = std::move(made);
      job->stage = NextBlock::Stage::Done;
      job->done.notify_all();
    });
  }

  // The block started ahead: made here when no worker took it yet, else waited for.
  Block take_next(const core::GraphAccess& view) {
    std::shared_ptr<NextBlock> job = std::move(next);
    bool here = false;
    {
      std::lock_guard lock(job->mutex);
      if (job->stage == NextBlock::Stage::Queued) {
        job->stage = NextBlock::Stage::Done;  // the queued task finds it taken
        here = true;
      }
    }
    if (here) return make_block(view, std::move(job->spent));
    wait_done(*job);
    return std::move(job->block);
  }

  // Waits for the block being made ahead, if any, and drops it: before anything else pulls the
  // source, and before the stream ends.
  void drop_next() {
    if (!next) return;
    std::shared_ptr<NextBlock> job = std::move(next);
    {
      std::lock_guard lock(job->mutex);
      if (job->stage == NextBlock::Stage::Queued) {
        job->stage = NextBlock::Stage::Done;
        return;
      }
    }
    wait_done(*job);
  }

  static void wait_done(NextBlock& job) {
    // The worker's reads may wait for a writer that waits for this thread's stripe.
    core::ReadHoldPause pause;
    std::unique_lock lock(job.mutex);
    job.done.wait(lock, [&] { return job.stage == NextBlock::Stage::Done; });
  }

  static constexpr std::size_t kAheadRows = 32768;

  template <class Next>
  auto pull_with(const Next& next) -> decltype(next()) {
    if (!source) return std::nullopt;
    decltype(next()) item;
    const auto step = [&] { item = next(); };
    if (triggers) {
      triggers->record(step);
    } else {
      step();
    }
    if (!item) {
      source.reset();
      fire_triggers();
    }
    return item;
  }

  void fire_triggers() {
    if (!triggers) return;
    TriggerCapture owed = std::move(*triggers);
    triggers.reset();
    owed.fire(*graph);
  }
};

ResultStream::ResultStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
ResultStream::ResultStream(ResultStream&&) noexcept = default;
ResultStream& ResultStream::operator=(ResultStream&&) noexcept = default;
ResultStream::~ResultStream() {
  if (state_) state_->drop_next();
  if (state_ && state_->source) {
    // Operators may evaluate nothing on release, but their rows are recycled under the stream's
    // own context like every other step.
    eval::QueryContextGuard guard(*state_->context);
    state_->source.reset();
  }
}

const std::vector<std::string>& ResultStream::columns() const { return state_->columns; }
const frame::FrameLayout& ResultStream::layout() const { return state_->layout; }
QueryKind ResultStream::kind() const { return state_->kind; }
eval::QueryContext& ResultStream::context() { return *state_->context; }

std::optional<frame::Row> ResultStream::next_row(const core::GraphAccess& graph) {
  state_->drop_next();
  if (!state_->source) return std::nullopt;
  eval::QueryContextGuard guard(*state_->context);
  return state_->guarded(
      [&] { return eval::out_of_memory_as_error([&] { return state_->pull(graph); }); });
}

std::optional<Record> ResultStream::next_output_record(const core::GraphAccess& graph) {
  State& s = *state_;
  if (s.ahead_at < s.ahead.count) {
    Record record = s.hand_out();
    if (++s.records_emitted % 4096 == 0) {
      eval::QueryContextGuard guard(*s.context);
      eval::check_deadline();
    }
    return record;
  }
  if (s.error_after) {
    eval::QueryContextGuard guard(*s.context);
    s.guarded([&] {
      eval::out_of_memory_as_error([&] {
        std::rethrow_exception(std::exchange(s.error_after, nullptr));
        return 0;
      });
    });
  }
  if (!state_->source) return std::nullopt;
  eval::QueryContextGuard guard(*state_->context);
  return state_->guarded([&] {
    std::optional<Record> record = eval::out_of_memory_as_error([&]() -> std::optional<Record> {
      if (s.reads_ahead == State::Ahead::Undecided && s.records_emitted > 0) {
        s.reads_ahead = s.decide_ahead(graph) ? State::Ahead::On : State::Ahead::Off;
        s.ahead_on_pool = dynamic_cast<const core::WriteTx*>(&graph) == nullptr;
      }
      if (s.reads_ahead == State::Ahead::On) {
        if (!s.read_ahead(graph)) return std::nullopt;
        return s.hand_out();
      }
      auto row = state_->pull(graph);
      if (!row) return std::nullopt;
      return row_to_record(std::move(*row), state_->column_slots, graph);
    });
    if (record && ++state_->records_emitted % 4096 == 0) eval::check_deadline();
    return record;
  });
}

void ResultStream::want_encoded(operators::RowEncoder encoder) {
  state_->drop_next();
  if (state_->source) state_->source->want_encoded(std::move(encoder));
}

std::size_t ResultStream::next_encoded(const core::GraphAccess& graph,
                                       std::vector<std::uint8_t>& out, std::size_t max_records,
                                       std::size_t until_bytes) {
  state_->drop_next();
  if (!state_->source) return 0;
  eval::QueryContextGuard guard(*state_->context);
  return state_->guarded([&] {
    return eval::out_of_memory_as_error(
        [&] { return state_->take(graph, &out, max_records, until_bytes); });
  });
}

std::size_t ResultStream::skip_encoded(const core::GraphAccess& graph, std::size_t n) {
  state_->drop_next();
  if (!state_->source) return 0;
  eval::QueryContextGuard guard(*state_->context);
  return state_->guarded(
      [&] { return eval::out_of_memory_as_error([&] { return state_->take(graph, nullptr, n, 0); }); });
}

bool ResultStream::has_more(const core::GraphAccess& graph) {
  State& s = *state_;
  s.drop_next();
  if (!s.source) return false;
  eval::QueryContextGuard guard(*s.context);
  return s.guarded([&] { return eval::out_of_memory_as_error([&] {
    bool more = false;
    const auto step = [&] { more = s.source->has_more(graph, s.layout); };
    if (s.triggers) {
      s.triggers->record(step);
    } else {
      step();
    }
    if (!more) {
      s.source.reset();
      s.fire_triggers();
    }
    return more;
  }); });
}

std::vector<std::optional<std::size_t>> ResultStream::result_column_slots() const {
  return state_->column_slots;
}

ResultStream::Summary ResultStream::finish() {
  state_->drop_next();
  Summary summary;
  summary.plan = std::exchange(state_->description, std::nullopt);
  summary.statistics = state_->context->statistics;
  summary.kind = state_->kind;
  if (summary.kind == QueryKind::Read && summary.statistics != eval::QueryStatistics{}) {
    summary.kind = QueryKind::ReadWrite;
  }
  eval::QueryContextGuard guard(*state_->context);
  state_->source.reset();
  // Ended before its last row: what the statement changed so far still owes the triggers.
  state_->guarded([&] { state_->fire_triggers(); });
  eval::reset_query_thread_state();
  return summary;
}

std::variant<QueryResult, ResultStream> open_result_stream(const core::GraphAccess& graph,
                                                           CompiledQuery query,
                                                           eval::QueryContext context) {
  return open_shared_plan_stream(
      graph, query.mode, std::make_shared<const planner::LogicalPlan>(std::move(query.plan)),
      query.pattern_mode, std::move(context));
}

std::variant<QueryResult, ResultStream> open_shared_plan_stream(
    const core::GraphAccess& graph, ast::StatementMode mode,
    std::shared_ptr<const planner::LogicalPlan> shared_plan, eval::PatternMode pattern_mode,
    eval::QueryContext context) {
  return eval::out_of_memory_as_error([&]() -> std::variant<QueryResult, ResultStream> {
    auto state = std::make_unique<ResultStream::State>();
    state->plan = std::move(shared_plan);
    state->context = std::make_unique<eval::QueryContext>(std::move(context));
    state->context->statistics = {};
    state->context->found_parameters.forget();
    state->context->statement_clock_ns = platform::wall_clock_ns();
    if (pattern_mode != eval::PatternMode::Trail) state->context->pattern_mode = pattern_mode;
    const planner::LogicalPlan& plan = *state->plan;
    eval::QueryContextGuard guard(*state->context);
    StatementEnd end;

    if (mode == ast::StatementMode::Explain) {
      QueryResult result;
      result.plan = describe_plan(plan);
      result.kind = query_kind(plan, {});
      return result;
    }
    if (mode == ast::StatementMode::Profile) {
      CypherValue description = describe_plan(plan);
      QueryResult result = run_whole_statement(graph, query_kind(plan, {}), [&] {
        return run_plan_with_triggers(graph, state->context->database,
                                      [&] { return run_plan(plan, graph); });
      });
      result.plan = std::move(description);
      return result;
    }

    bind_plan_variables(plan, state->layout);
    state->kind = query_kind(plan, state->context->statistics);
    if (!plan_returns_rows(plan)) {
      // Nothing to stream: the statement runs to completion for its effects and counters.
      QueryResult result = run_whole_statement(graph, state->kind, [&] {
        return run_plan_with_triggers(graph, state->context->database,
                                      [&] { return run_plan(plan, graph); });
      });
      result.columns.clear();
      result.records.clear();
      return result;
    }
    state->columns = result_columns(plan, state->layout, nullptr);
    for (const std::string& name : state->columns) {
      state->column_slots.push_back(state->layout.slot_of(name));
    }
    if (TriggerCapture::due(state->context->database)) {
      state->triggers.emplace(state->context->database);
      state->graph = &graph;
    }
    // A pipeline computes its rows as it starts: starting is one of the statement's steps.
    state->mark = StatementMark::take(graph, state->kind);
    const auto start = [&] { state->source.emplace(start_execution(plan, graph, state->layout)); };
    state->guarded([&] {
      if (state->triggers) {
        state->triggers->record(start);
      } else {
        start();
      }
    });
    end.hand_over();
    return ResultStream(std::move(state));
  });
}

QueryResult collect_result_stream(ResultStream stream, const core::GraphAccess& graph) {
  return eval::out_of_memory_as_error([&] {
    QueryResult result;
    ResultStream::State& s = *stream.state_;
    s.drop_next();
    eval::QueryContextGuard guard(*s.context);
    StatementEnd end;
    auto reserve = [&] {
      result.records.reserve(result.records.size() +
                             std::min<std::size_t>(s.source->expected_rows(), 10000000));
    };
    // The records are the statement's while it runs; the caller's once returned.
    eval::MemoryCharge held;
    s.guarded([&] {
      if (s.source) reserve();
      // Built where the rows are made: a pipeline's workers build them, the reader hands them
      // over.
      if (s.source) s.source->want_records(stream.result_column_slots());
      // Pulls from the source directly: the stream's context is already in force here.
      while (s.source) {
        auto record = s.pull_record(graph, held);
        if (!record) break;
        result.records.push_back(std::move(*record));
        // An operator tree knows its row count only once pulled.
        if (result.records.size() == 1) reserve();
        if (result.records.size() % 4096 == 0) eval::check_query_limits();
      }
    });
    result.columns = s.columns;
    result.plan = std::exchange(s.description, std::nullopt);
    result.statistics = s.context->statistics;
    result.kind = s.kind;
    return result;
  });
}

}  // namespace lumivale::cypher::executor
