// Result streams: a front end opens a compiled statement and pulls its records a few at a time,
// from whichever thread serves it. The stream owns the statement's query context and installs it
// for every pull, so parameters, deadline and statistics follow the stream across threads and
// never leak into another statement.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/tx/write_tx.h"
#include "cypher/eval/query_context.h"
#include "cypher/executor/compile_query.h"
#include "cypher/executor/plan_execution.h"
#include "cypher/frame/frame_layout.h"
#include "cypher/frame/row.h"
#include "cypher/operators/result_record.h"

namespace lumivale::cypher::operators {
class PhysicalOperator;
}

namespace lumivale::cypher::executor {

// Where a statement began in the write transaction it changes: a statement is whole or absent,
// so when it fails the transaction goes back there and keeps the statements before it. A read,
// or a statement on any other view, keeps no mark and costs the transaction nothing.
class StatementMark {
 public:
  StatementMark() = default;
  // The mark of a statement of `kind` starting now on `graph`.
  static StatementMark take(const core::GraphAccess& graph, QueryKind kind);
  bool active() const { return tx_ != nullptr; }
  // Undoes every change since the mark (nothing once the transaction ended); the mark is spent.
  void roll_back();

 private:
  core::WriteTx* tx_ = nullptr;
  core::WriteTx::Savepoint point_;
};

// Runs `run`, a whole statement of `kind` on `graph`; when it throws, the statement's changes go.
template <class Run>
auto run_whole_statement(const core::GraphAccess& graph, QueryKind kind, Run&& run)
    -> decltype(run()) {
  StatementMark mark = StatementMark::take(graph, kind);
  if (!mark.active()) return run();
  try {
    return run();
  } catch (...) {
    mark.roll_back();
    throw;
  }
}

class ResultStream {
 public:
  ResultStream(ResultStream&&) noexcept;
  ResultStream& operator=(ResultStream&&) noexcept;
  ResultStream(const ResultStream&) = delete;
  ResultStream& operator=(const ResultStream&) = delete;
  // Releases the operator tree and every row not handed out (their buffers go to the pool of the
  // releasing thread).
  ~ResultStream();

  const std::vector<std::string>& columns() const;
  const frame::FrameLayout& layout() const;
  QueryKind kind() const;
  // The stream's context (parameters, deadline, statistics).
  eval::QueryContext& context();

  // The next row (the caller owns it), none at the end; `graph` is the view the stream was
  // opened on. Throws the statement's CypherError.
  std::optional<frame::Row> next_row(const core::GraphAccess& graph);
  // The next record, references materialised; the deadline is tested every 4,096 records.
  std::optional<Record> next_output_record(const core::GraphAccess& graph);
  // From now on (before the first pull) rows come as the bytes `encoder` writes, through
  // next_encoded, skip_encoded and has_more only: a streaming pipeline's workers write them
  // ahead, else the pulling thread does.
  void want_encoded(operators::RowEncoder encoder);
  // Appends the next rows' bytes to `out`: at most `max_records` rows, and none after one that
  // brought `out` to `until_bytes` or more. The number of rows appended, 0 only at the end (or
  // for a `max_records` of 0). Throws the statement's CypherError.
  std::size_t next_encoded(const core::GraphAccess& graph, std::vector<std::uint8_t>& out,
                           std::size_t max_records, std::size_t until_bytes);
  // Passes over up to `n` rows; the number passed over.
  std::size_t skip_encoded(const core::GraphAccess& graph, std::size_t n);
  // Whether another row follows (reading it ahead when needed).
  bool has_more(const core::GraphAccess& graph);
  // For each column, its slot in the layout or none.
  std::vector<std::optional<std::size_t>> result_column_slots() const;

  struct Summary {
    std::optional<CypherValue> plan;
    eval::QueryStatistics statistics;
    QueryKind kind = QueryKind::Read;
  };
  // Ends the stream: the statistics, the kind (a read that changed counters reports 2) and the
  // description; the context's parameters are dropped.
  Summary finish();

 private:
  struct State;
  explicit ResultStream(std::unique_ptr<State> state);
  friend std::variant<QueryResult, ResultStream> open_shared_plan_stream(
      const core::GraphAccess&, ast::StatementMode, std::shared_ptr<const planner::LogicalPlan>,
      eval::PatternMode, eval::QueryContext);
  friend QueryResult collect_result_stream(ResultStream stream, const core::GraphAccess& graph);
  std::unique_ptr<State> state_;
};

// Opens a compiled statement on `graph` (kept alive by the caller for the stream's life) with
// `context` as its query context (statistics zeroed). EXPLAIN answers at once with the plan
// description; PROFILE and statements that return no rows run to completion; other reads come
// back as a stream that pulls its operator tree on demand. A statement that writes on a write
// transaction is whole or absent: when its start or any later pull fails (or its triggers do),
// the stream ends and the transaction is back where the statement began, the writes of the rows
// pulled before the failure gone with the rest; the transaction stays open.
std::variant<QueryResult, ResultStream> open_result_stream(const core::GraphAccess& graph,
                                                           CompiledQuery query,
                                                           eval::QueryContext context);

// The same for a plan shared with others (the plan cache): the stream holds the plan alive and
// only reads it, so one plan serves streams on many threads at once.
std::variant<QueryResult, ResultStream> open_shared_plan_stream(
    const core::GraphAccess& graph, ast::StatementMode mode,
    std::shared_ptr<const planner::LogicalPlan> plan, eval::PatternMode pattern_mode,
    eval::QueryContext context);

// Consumes the stream into a complete result; the limits are tested every 4,096 records. On an
// error nothing collected survives.
QueryResult collect_result_stream(ResultStream stream, const core::GraphAccess& graph);

}  // namespace lumivale::cypher::executor
