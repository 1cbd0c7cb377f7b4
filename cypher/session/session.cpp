// The session operations over the compilation chain and the result streams.
#include "cypher/session/session.h"

#include <iostream>
#include <sstream>

#include "core/graph/graph_access.h"
#include "cypher/executor/compile_query.h"
#include "cypher/executor/triggers.h"
#include "cypher/operators/build_operator.h"
#include "cypher/session/owner_releases.h"
#include "cypher/session/plan_cache.h"
#include "cypher/session/principal.h"
#include "platform/clock.h"

namespace lumivale::cypher::session {
namespace {

using Clock = std::chrono::nanoseconds;

std::optional<std::string>& thread_session_user() {
  thread_local std::optional<std::string> user;
  return user;
}

std::optional<std::string>& thread_session_database() {
  thread_local std::optional<std::string> database;
  return database;
}

// Whether a statement's context copies the caller's parameters or reads them in place: only a
// statement that ends within the caller's call may read them in place (a stream outlives it).
enum class Parameters : bool { Copied, Borrowed };

// A fresh context for one statement: the caller's parameters, the thread's session user, and the
// deadline and the shortcut and optimizer switches the front end placed in the thread, if any.
eval::QueryContext statement_context(const ParameterMap& parameters,
                                     Parameters kind = Parameters::Copied) {
  eval::QueryContext context;
  if (kind == Parameters::Borrowed) {
    context.borrowed_parameters = &parameters;
  } else {
    context.parameters = parameters;
  }
  // The statement's instant is the moment it starts, so nothing evaluated during the statement
  // reads an earlier real-time clock than the statement clock.
  context.statement_clock_ns = platform::wall_clock_ns();
  if (const auto& user = thread_session_user()) context.session_user = *user;
  context.by_api_key = session_by_api_key();
  if (const auto& database = thread_session_database()) context.database = *database;
  if (const eval::QueryContext* outer = eval::current_query_context()) {
    if (!thread_session_database()) context.database = outer->database;
    context.deadline_ns = outer->deadline_ns;
    context.cancelled = outer->cancelled;
    context.running = outer->running;
    // A statement that names no pattern mode runs in the mode of the statement around it.
    context.pattern_mode = outer->pattern_mode;
    context.aggregation_shortcuts = outer->aggregation_shortcuts;
    context.optimize = outer->optimize;
    // A statement inside another (or inside its front end's guard) keeps for the caller of the
    // one around it, which began first.
    context.owner_mark = outer->owner_mark;
  }
  if (!context.owner_mark) context.owner_mark = owner_release_mark();
  return context;
}

Clock since(std::int64_t start_ns) {
  const std::int64_t now = platform::monotonic_ns();
  return Clock(now > start_ns ? now - start_ns : 0);
}

std::string duration_text(Clock d) {
  const double ns = static_cast<double>(d.count());
  std::ostringstream out;
  if (ns >= 1e9) {
    out << ns / 1e9 << "s";
  } else if (ns >= 1e6) {
    out << ns / 1e6 << "ms";
  } else if (ns >= 1e3) {
    out << ns / 1e3 << "µs";
  } else {
    out << d.count() << "ns";
  }
  return out.str();
}

struct Compiled {
  executor::CompiledQuery query;
  Clock parsing{0};
  Clock optimizer{0};
};

// The compilation chain with its timing points; the context must be installed.
Compiled compile(const core::GraphAccess& graph, std::string_view text, bool trace) {
  executor::CompileTimes times;
  executor::CompiledQuery query = executor::compile_query(text, graph, &times);
  const Clock planning = times.hints + times.planner + times.optimizer;
  if (trace) {
    std::cerr << "[plan-trace] hints=" << duration_text(times.hints)
              << " planner=" << duration_text(times.planner)
              << " optimizer=" << duration_text(times.optimizer)
              << " total=" << duration_text(planning) << "\n";
  }
  return Compiled{std::move(query), times.parsing, planning};
}

PreparedQuery prepared_from(executor::CompiledQuery compiled) {
  // The same names the running statement gives its rows (`RETURN *` lists what is in scope), so
  // a front end that announces the fields before the first row announces the right ones.
  std::vector<std::string> columns =
      executor::result_columns(compiled.plan, frame::FrameLayout{}, nullptr);
  const QueryKind kind = executor::query_kind(compiled.plan, {});
  const bool admin = operators::plan_needs_admin(compiled.plan);
  return PreparedQuery{std::move(columns),    std::move(compiled.plan),
                       compiled.mode,         kind,
                       compiled.pattern_mode, admin};
}

// The plan of a shared prepared statement, kept alive by the statement.
std::shared_ptr<const planner::LogicalPlan> shared_plan(
    const std::shared_ptr<const PreparedQuery>& query) {
  return std::shared_ptr<const planner::LogicalPlan>(query, &query->plan);
}

// Runs or describes a compiled statement to completion under its own context.
QueryResult run_compiled(const core::GraphAccess& graph, executor::CompiledQuery compiled,
                         executor::QueryKind kind, eval::QueryContext context) {
  const std::string database = context.database;
  // The stream takes back its own writes when it fails; this mark covers the triggers fired
  // after its last row as well.
  return executor::run_whole_statement(graph, kind, [&] {
    return executor::run_plan_with_triggers(graph, database, [&] {
      auto opened = executor::open_result_stream(graph, std::move(compiled), std::move(context));
      if (auto* done = std::get_if<QueryResult>(&opened)) return std::move(*done);
      return executor::collect_result_stream(std::move(std::get<executor::ResultStream>(opened)),
                                             graph);
    });
  });
}

// The same for a plan shared with the plan cache: the run reads the plan where it is.
QueryResult run_shared(const core::GraphAccess& graph,
                       const std::shared_ptr<const PreparedQuery>& query,
                       eval::QueryContext context) {
  const std::string database = context.database;
  return executor::run_whole_statement(graph, query->kind, [&] {
    return executor::run_plan_with_triggers(graph, database, [&] {
      auto opened = executor::open_shared_plan_stream(graph, query->mode, shared_plan(query),
                                                      query->pattern_mode, std::move(context));
      if (auto* done = std::get_if<QueryResult>(&opened)) return std::move(*done);
      return executor::collect_result_stream(std::move(std::get<executor::ResultStream>(opened)),
                                             graph);
    });
  });
}

}  // namespace

static TracedPreparedQuery prepare(const core::GraphAccess& graph, std::string_view text,
                                   const ParameterMap& parameters, bool trace) {
  eval::QueryContext context = statement_context(parameters, Parameters::Borrowed);
  eval::QueryContextGuard guard(context);
  const std::int64_t start = platform::monotonic_ns();
  Compiled compiled = compile(graph, text, trace);
  PreparedQuery prepared = prepared_from(std::move(compiled.query));
  const Clock planning = since(start) - compiled.parsing;
  return TracedPreparedQuery{std::move(prepared), compiled.parsing, planning};
}

PreparedQuery prepare_query(const core::GraphAccess& graph, std::string_view text,
                            const ParameterMap& parameters) {
  return prepare(graph, text, parameters, false).query;
}

TracedPreparedQuery prepare_query_timed(const core::GraphAccess& graph, std::string_view text,
                                        const ParameterMap& parameters) {
  return prepare(graph, text, parameters, false);
}

TracedPreparedQuery prepare_query_traced(const core::GraphAccess& graph, std::string_view text,
                                         const ParameterMap& parameters) {
  return prepare(graph, text, parameters, true);
}

CachedPreparedQuery prepare_cached(const core::GraphAccess& graph, std::string_view text,
                                   const ParameterMap& parameters, bool trace) {
  PlanCache& cache = process_plan_cache();
  const std::optional<std::uint64_t> stamp =
      should_bypass_plan_cache(text) ? std::nullopt : plan_stamp(graph);
  if (stamp) {
    if (PlanCache::Plan plan = cache.get(text, *stamp)) return CachedPreparedQuery{plan, true};
  }
  TracedPreparedQuery traced = prepare(graph, text, parameters, trace);
  auto plan = std::make_shared<const PreparedQuery>(std::move(traced.query));
  if (stamp) cache.insert(text, plan, *stamp);
  return CachedPreparedQuery{std::move(plan), false, traced.parsing_time, traced.planning_time};
}

QueryResult execute_prepared(const core::GraphAccess& graph, const PreparedQuery& query,
                             const ParameterMap& parameters) {
  return run_compiled(graph,
                      executor::CompiledQuery{query.mode, query.plan.clone(), query.pattern_mode},
                      query.kind, statement_context(parameters, Parameters::Borrowed));
}

QueryResult execute_query(const core::GraphAccess& graph, std::string_view text,
                          const ParameterMap& parameters) {
  return execute_query_timed(graph, text, parameters).result;
}

InProcessListing::InProcessListing(std::string_view text) {
  const eval::QueryContext* outer = eval::current_query_context();
  if (outer != nullptr && outer->running) return;
  // A tool's own context (its deadline and switches) is kept; the statement is listed under it.
  eval::QueryContext& listed =
      outer != nullptr ? context_.emplace(outer->worker_copy()) : context_.emplace();
  listed.worker = false;
  if (outer == nullptr) {
    listed.session_user = thread_session_user().value_or(std::string());
    listed.by_api_key = session_by_api_key();
    listed.database = thread_session_database().value_or(std::string());
  }
  listed.running = eval::register_statement(std::string(text), listed.session_user,
                                            listed.by_api_key, listed.database);
  guard_.emplace(listed);
}

TimedQueryResult execute_query_timed(const core::GraphAccess& graph, std::string_view text,
                                     const ParameterMap& parameters) {
  const InProcessListing listed(text);
  const CachedPreparedQuery prepared = prepare_cached(graph, text, parameters);
  const std::int64_t t2 = platform::monotonic_ns();
  QueryResult result = execute_prepared(graph, prepared.query, parameters);
  return TimedQueryResult{std::move(result), prepared.parsing_time, prepared.planning_time,
                          since(t2)};
}

QueryResult execute_prepared(const core::GraphAccess& graph,
                             const std::shared_ptr<const PreparedQuery>& query,
                             const ParameterMap& parameters) {
  return run_shared(graph, query, statement_context(parameters, Parameters::Borrowed));
}

PreparedStream open_prepared_stream(const core::GraphAccess& graph,
                                    const std::shared_ptr<const PreparedQuery>& query,
                                    const ParameterMap& parameters) {
  auto opened = executor::open_shared_plan_stream(
      graph, query->mode, shared_plan(query), query->pattern_mode, statement_context(parameters));
  if (auto* done = std::get_if<QueryResult>(&opened)) return std::move(*done);
  return std::move(std::get<executor::ResultStream>(opened));
}

PreparedStream open_prepared_stream(const core::GraphAccess& graph, const PreparedQuery& query,
                                    const ParameterMap& parameters) {
  auto opened = executor::open_result_stream(
      graph, executor::CompiledQuery{query.mode, query.plan.clone(), query.pattern_mode},
      statement_context(parameters));
  if (auto* done = std::get_if<QueryResult>(&opened)) return std::move(*done);
  return std::move(std::get<executor::ResultStream>(opened));
}

void set_session_user(std::optional<std::string> user) { thread_session_user() = std::move(user); }

void set_session_database(std::optional<std::string> database) {
  thread_session_database() = std::move(database);
}

CypherValue map_of_lists_to_value(const std::map<std::string, std::vector<CypherValue>>& lists) {
  CypherValue::Map out;
  for (const auto& [key, values] : lists) out.emplace(key, CypherValue::list(values));
  return CypherValue::map(std::move(out));
}

}  // namespace lumivale::cypher::session
