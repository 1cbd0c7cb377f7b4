// Opening, pulling, collecting and finishing result streams.
#include "cypher/executor/result_stream.h"

#include <tbb/task_arena.h>

#include <algorithm>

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
  std::vector<Record> ahead;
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

  // A block of rows pulled and made records on the pool, in order, into `ahead`; false when the
  // source gave none.
  bool read_ahead(const core::GraphAccess& view) {
    if (!source) return false;
    core::GraphAccess* base = const_cast<core::GraphAccess&>(view).base_access();
    // Enough rows that every worker gets a few ranges of them.
    const std::size_t wanted = std::max<std::size_t>(
        kAheadRows, static_cast<std::size_t>(tbb::this_task_arena::max_concurrency()) * 8192);
    ahead.clear();
    ahead_at = 0;
    if (records_pooled) {
      // Made into records on the workers that projected them.
      std::optional<std::size_t> n;
      try {
        n = source->next_pooled_records(view, layout, column_slots, ahead);
        if (n && *n == 0) {
          source.reset();
          fire_triggers();
        }
      } catch (...) {
        if (ahead.empty()) throw;
        error_after = std::current_exception();
        return true;
      }
      if (n) return !ahead.empty();
      records_pooled = false;
    }
    std::vector<frame::Row> rows;
    rows.reserve(wanted);
    try {
      if (source->next_rows(view, layout, rows, wanted) < wanted) {
        source.reset();
        fire_triggers();
      }
    } catch (...) {
      if (rows.empty()) throw;
      error_after = std::current_exception();
    }
    ahead.resize(rows.size());
    const operators::MorselView shared(*base);
    operators::run_walk_chunks(&shared, rows.size(), operators::walk_chunk_count(rows.size()),
                               [&](std::size_t, std::size_t begin, std::size_t end) {
                                 for (std::size_t i = begin; i < end; ++i) {
                                   ahead[i] =
                                       row_to_record(std::move(rows[i]), column_slots, shared);
                                 }
                               });
    return !ahead.empty();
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
  if (!state_->source) return std::nullopt;
  eval::QueryContextGuard guard(*state_->context);
  return state_->guarded(
      [&] { return eval::out_of_memory_as_error([&] { return state_->pull(graph); }); });
}

std::optional<Record> ResultStream::next_output_record(const core::GraphAccess& graph) {
  State& s = *state_;
  if (s.ahead_at < s.ahead.size()) {
    Record record = std::move(s.ahead[s.ahead_at++]);
    if (s.ahead_at == s.ahead.size()) std::vector<Record>().swap(s.ahead);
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
      }
      if (s.reads_ahead == State::Ahead::On) {
        if (!s.read_ahead(graph)) return std::nullopt;
        return std::move(s.ahead[s.ahead_at++]);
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
  if (state_->source) state_->source->want_encoded(std::move(encoder));
}

std::size_t ResultStream::next_encoded(const core::GraphAccess& graph,
                                       std::vector<std::uint8_t>& out, std::size_t max_records,
                                       std::size_t until_bytes) {
  if (!state_->source) return 0;
  eval::QueryContextGuard guard(*state_->context);
  return state_->guarded([&] {
    return eval::out_of_memory_as_error(
        [&] { return state_->take(graph, &out, max_records, until_bytes); });
  });
}

std::size_t ResultStream::skip_encoded(const core::GraphAccess& graph, std::size_t n) {
  if (!state_->source) return 0;
  eval::QueryContextGuard guard(*state_->context);
  return state_->guarded(
      [&] { return eval::out_of_memory_as_error([&] { return state_->take(graph, nullptr, n, 0); }); });
}

bool ResultStream::has_more(const core::GraphAccess& graph) {
  State& s = *state_;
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
