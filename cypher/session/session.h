// The session API: the one boundary through which front ends compile and run Cypher statements.
// Each statement gets its own query context (parameters copied once, statistics, statement
// clock, the thread's session user and deadline), installed only while the statement works on
// the calling thread; a live stream carries it along. The API never commits: the caller holds
// the graph view (a read transaction, or a write transaction it commits or rolls back).
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cypher/ast/statement.h"
#include "cypher/eval/query_context.h"
#include "cypher/executor/plan_execution.h"
#include "cypher/executor/result_stream.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::session {

using eval::ParameterMap;
using executor::QueryKind;
using executor::QueryResult;

// One compiled statement; built once and never changed, so it may be shared between threads.
struct PreparedQuery {
  std::vector<std::string> columns;
  planner::LogicalPlan plan;
  ast::StatementMode mode = ast::StatementMode::Run;
  QueryKind kind = QueryKind::Read;
  eval::PatternMode pattern_mode = eval::PatternMode::Trail;
  // The plan calls a procedure only an ADMIN may run (its kind is then a writing one).
  bool admin = false;
};

struct TracedPreparedQuery {
  PreparedQuery query;
  std::chrono::nanoseconds parsing_time{0};
  std::chrono::nanoseconds planning_time{0};
};

struct TimedQueryResult {
  QueryResult result;
  std::chrono::nanoseconds parsing_time{0};
  std::chrono::nanoseconds planning_time{0};
  std::chrono::nanoseconds execution_time{0};
};

// Live: an open operator tree that owns its context and may be pulled on any thread.
// Materialized: a result already run to completion.
using PreparedStream = std::variant<executor::ResultStream, QueryResult>;

// Compiles the statement with the parameters. Throws the first failing step's CypherError.
PreparedQuery prepare_query(const core::GraphAccess& graph, std::string_view text,
                            const ParameterMap& parameters);

// The same, measured.
TracedPreparedQuery prepare_query_timed(const core::GraphAccess& graph, std::string_view text,
                                        const ParameterMap& parameters);
// The same, measured; writes one "[plan-trace] ..." line to standard error on success.
TracedPreparedQuery prepare_query_traced(const core::GraphAccess& graph, std::string_view text,
                                         const ParameterMap& parameters);

// A plan from the process's plan cache (plan_cache.h), or compiled now and stored there.
struct CachedPreparedQuery {
  std::shared_ptr<const PreparedQuery> query;
  bool hit = false;
  // Zero on a hit.
  std::chrono::nanoseconds parsing_time{0};
  std::chrono::nanoseconds planning_time{0};
};

// The plan of `text` on `graph`: the cached one when it was compiled for the same text under the
// graph's current schema and the thread's optimizer switch, else compiled as prepare_query does
// and stored. Statements should_bypass_plan_cache names are compiled every time and not stored.
// With `trace`, a compile writes its "[plan-trace] ..." line as prepare_query_traced does.
CachedPreparedQuery prepare_cached(const core::GraphAccess& graph, std::string_view text,
                                   const ParameterMap& parameters, bool trace = false);

// Runs a prepared statement (EXPLAIN describes it, PROFILE runs and describes it).
QueryResult execute_prepared(const core::GraphAccess& graph, const PreparedQuery& query,
                             const ParameterMap& parameters);

// The same for a statement shared with the plan cache (or other threads): runs on the plan where
// it is, without a copy.
QueryResult execute_prepared(const core::GraphAccess& graph,
                             const std::shared_ptr<const PreparedQuery>& query,
                             const ParameterMap& parameters);

// A statement run in the process itself (no front end listed it) is listed among the running
// statements for as long as this lives, as a front end lists its own; nothing is done when the
// current statement context is listed already.
class InProcessListing {
 public:
  explicit InProcessListing(std::string_view text);
  InProcessListing(const InProcessListing&) = delete;
  InProcessListing& operator=(const InProcessListing&) = delete;

 private:
  std::optional<eval::QueryContext> context_;
  std::optional<eval::QueryContextGuard> guard_;
};

// Compiles (or takes the cached plan of) and runs the statement.
QueryResult execute_query(const core::GraphAccess& graph, std::string_view text,
                          const ParameterMap& parameters);

// The same, with the parsing, planning and execution times.
TimedQueryResult execute_query_timed(const core::GraphAccess& graph, std::string_view text,
                                     const ParameterMap& parameters);

// Opens a prepared statement for pulling record by record; statements that return no rows,
// EXPLAIN and PROFILE come back materialised.
PreparedStream open_prepared_stream(const core::GraphAccess& graph, const PreparedQuery& query,
                                    const ParameterMap& parameters);

// The same for a shared statement, without copying its plan.
PreparedStream open_prepared_stream(const core::GraphAccess& graph,
                                    const std::shared_ptr<const PreparedQuery>& query,
                                    const ParameterMap& parameters);

// The session user of the statements this thread starts from now on; none clears it.
void set_session_user(std::optional<std::string> user);

// The database of the statements this thread starts from now on (QueryContext::database); none
// clears it, and statements then take the database of the context around them.
void set_session_database(std::optional<std::string> database);

// A map with the same keys in the same order, each value the list of that key's values.
CypherValue map_of_lists_to_value(const std::map<std::string, std::vector<CypherValue>>& lists);

}  // namespace lumivale::cypher::session
