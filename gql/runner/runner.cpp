// The runner over the shared compile chain. The statement compiles under a context of its own,
// so neither its pattern mode nor its parameters outlive the call on this thread.
#include "gql/runner/runner.h"

#include "core/graph/graph_access.h"
#include "cypher/eval/query_context.h"
#include "cypher/executor/compile_query.h"
#include "cypher/executor/plan_execution.h"
#include "cypher/operators/build_operator.h"
#include "gql/lower/lower.h"
#include "gql/gql_parser/parser.h"
#include "platform/clock.h"

namespace lumivale::gql {
namespace {

using Clock = std::chrono::nanoseconds;
namespace ast = cypher::ast;
namespace eval = cypher::eval;

Clock since(std::int64_t start) {
  const std::int64_t now = platform::monotonic_ns();
  return Clock(now > start ? now - start : 0);
}

GqlProgram parse_or_throw(std::string_view text) {
  ProgramParse parsed = parse_gql_program(text);
  if (!parsed.program) throw gql_syntax_error(parsed.errors);
  return std::move(*parsed.program);
}

ast::ParsedStatement lower_or_throw(const GqlProgram& program) {
  try {
    return ast::ParsedStatement{lower::lower_gql_program(program), ast::StatementMode::Run};
  } catch (const GqlFailure& failure) {
    throw gql_syntax_error({failure.error()});
  }
}

// Restores the thread's query context as it was, whichever way the statement ends.
class StatementState {
 public:
  StatementState() = default;
  StatementState(const StatementState&) = delete;
  StatementState& operator=(const StatementState&) = delete;
  ~StatementState() { eval::reset_query_thread_state(); }
};

}  // namespace

cypher::CypherError gql_syntax_error(const std::vector<GqlError>& errors) {
  return cypher::CypherError::syntax(render_gql_errors(errors),
                                     errors.empty() ? 0 : errors.front().start);
}

eval::PatternMode program_pattern_mode(const GqlProgram& program) {
  const auto body_mode = [](const QueryBody& body) -> std::optional<eval::PatternMode> {
    for (const Clause& c : body.clauses) {
      const auto* m = c.as<MatchClause>();
      if (m == nullptr) continue;
      if (m->path_mode == PathMode::Walk) return eval::PatternMode::Walk;
      if (m->path_mode == PathMode::Acyclic) return eval::PatternMode::Acyclic;
    }
    return std::nullopt;
  };
  for (const GqlStatement& s : program.statements) {
    const auto* q = s.as<CompositeQuery>();
    if (q == nullptr) continue;
    if (auto mode = body_mode(q->body)) return *mode;
    for (const UnionBranch& b : q->unions) {
      if (auto mode = body_mode(b.body)) return *mode;
    }
  }
  return eval::PatternMode::Trail;
}

ast::ParsedStatement lower_gql_text(std::string_view text) {
  const GqlProgram program = parse_or_throw(text);
  return lower_or_throw(program);
}

PreparedGqlProgram prepare_gql_program(const core::GraphAccess& graph, std::string_view text,
                                       const cypher::session::ParameterMap& parameters) {
  const std::int64_t start = platform::monotonic_ns();
  // Parse and lowering errors leave the thread's state untouched.
  const GqlProgram program = parse_or_throw(text);
  ast::ParsedStatement lowered = lower_or_throw(program);
  const eval::PatternMode mode = program_pattern_mode(program);

  eval::QueryContext context;
  context.parameters = parameters;
  context.statement_clock_ns = platform::wall_clock_ns();
  if (const eval::QueryContext* outer = eval::current_query_context()) {
    context.database = outer->database;
    context.session_user = outer->session_user;
    context.by_api_key = outer->by_api_key;
    context.owner_mark = outer->owner_mark;
    context.deadline_ns = outer->deadline_ns;
    context.cancelled = outer->cancelled;
    context.aggregation_shortcuts = outer->aggregation_shortcuts;
    context.optimize = outer->optimize;
  }
  eval::QueryContextGuard guard(context);
  StatementState state;
  cypher::executor::CompileTimes times;
  const Clock front = since(start);
  cypher::executor::CompiledQuery compiled =
      cypher::executor::compile_statement(std::move(lowered), graph, &times, mode);
  std::vector<std::string> columns = cypher::executor::result_columns(
      compiled.plan, cypher::frame::FrameLayout{}, nullptr);
  const cypher::session::QueryKind kind = cypher::executor::query_kind(compiled.plan, {});
  const bool admin = cypher::operators::plan_needs_admin(compiled.plan);
  return PreparedGqlProgram{
      cypher::session::PreparedQuery{std::move(columns), std::move(compiled.plan), compiled.mode,
                                     kind, mode, admin},
      front + times.parsing, times.hints + times.planner + times.optimizer};
}

cypher::session::TimedQueryResult run_gql_program(
    const core::GraphAccess& graph, std::string_view text,
    const cypher::session::ParameterMap& parameters) {
  PreparedGqlProgram prepared = prepare_gql_program(graph, text, parameters);
  const std::int64_t run_start = platform::monotonic_ns();
  StatementState state;
  cypher::executor::QueryResult result =
      cypher::session::execute_prepared(graph, prepared.query, parameters);
  return cypher::session::TimedQueryResult{std::move(result), prepared.parsing_time,
                                           prepared.planning_time, since(run_start)};
}

}  // namespace lumivale::gql
