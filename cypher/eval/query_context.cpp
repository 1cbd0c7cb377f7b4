// The thread's current query context.
#include "cypher/eval/query_context.h"

#include <algorithm>

#include "cypher/ast/statement.h"
#include "cypher/eval/property_access.h"
#include "cypher/eval/regex_match.h"
#include "cypher/eval/virtual_nodes.h"
#include "cypher/statement_deadline.h"

namespace lumivale::cypher::eval {
namespace {
thread_local QueryContext* t_current = nullptr;
thread_local std::optional<std::vector<std::uint64_t>> t_seed_ids;

// Every pattern part of the top-level MATCH and OPTIONAL MATCH clauses of the query and of its
// UNION branches, in order.
template <typename Visit>
void for_each_match_part(const ast::RegularQuery& query, Visit visit) {
  auto clauses = [&](const std::vector<ast::Clause>& list) {
    for (const ast::Clause& clause : list) {
      if (const ast::MatchClause* match = clause.as_match()) {
        for (const ast::PatternPart& part : match->pattern.parts) visit(part);
      }
    }
  };
  auto single = [&](const ast::SingleQuery& q) {
    for (const ast::QueryPart& part : q.parts) clauses(part.clauses);
    clauses(q.final_part.clauses);
  };
  single(query.single);
  for (const ast::Union& branch : query.unions) single(branch.query);
}
}  // namespace

void apply_path_selector_limit(ast::Statement& statement) {
  auto* query = statement.as<ast::RegularQuery>();
  if (query == nullptr) return;
  std::optional<std::uint64_t> k;
  for_each_match_part(*query, [&](const ast::PatternPart& part) {
    if (part.path_selector_limit)
      k = std::min(k.value_or(*part.path_selector_limit), *part.path_selector_limit);
  });
  if (!k) return;
  auto limit = [&](ast::SingleQuery& q) {
    auto& ret = q.final_part.return_clause;
    if (ret && !ret->limit) {
      ret->limit = ast::Expr(ast::Literal::integer(static_cast<std::int64_t>(*k)));
    }
  };
  limit(query->single);
  for (ast::Union& branch : query->unions) limit(branch.query);
}

PatternMode statement_path_mode(const ast::Statement& statement) {
  const auto* query = statement.as<ast::RegularQuery>();
  PatternMode mode = PatternMode::Trail;
  if (query == nullptr) return mode;
  for_each_match_part(*query, [&](const ast::PatternPart& part) {
    if (part.path_mode == ast::PathMode::Acyclic) {
      mode = PatternMode::Acyclic;
    } else if (part.path_mode == ast::PathMode::Walk && mode == PatternMode::Trail) {
      mode = PatternMode::Walk;
    }
  });
  return mode;
}

QueryContext QueryContext::worker_copy() const {
  QueryContext copy;
  copy.parameters.reserve(parameters.size());
  for (const auto& [name, value] : parameters) copy.parameters.emplace(name, value.clone());
  copy.borrowed_parameters = borrowed_parameters;
  copy.deadline_ns = deadline_ns;
  copy.pattern_mode = pattern_mode;
  copy.session_user = session_user;
  copy.database = database;
  copy.statement_clock_ns = statement_clock_ns;
  copy.aggregation_shortcuts = aggregation_shortcuts;
  copy.optimize = optimize;
  copy.memory = memory;
  copy.cancelled = cancelled;
  return copy;
}

void set_query_parameters(ParameterMap parameters) {
  if (t_current == nullptr) return;
  t_current->parameters = std::move(parameters);
  t_current->borrowed_parameters = nullptr;
}

std::optional<std::int64_t> query_deadline_ns() {
  return t_current == nullptr ? std::nullopt : t_current->deadline_ns;
}

QueryStatistics* query_statistics() {
  return t_current == nullptr ? nullptr : &t_current->statistics;
}

void reset_query_thread_state() {
  if (t_current != nullptr) {
    t_current->parameters.clear();
    t_current->borrowed_parameters = nullptr;
  }
  trim_regex_cache();
  clear_csv_row_context();
  clear_statement_caches();
  forget_virtual_nodes();
}

void place_seed_ids(std::vector<std::uint64_t> ids) { t_seed_ids = std::move(ids); }

std::optional<std::vector<std::uint64_t>> take_seed_ids() {
  return std::exchange(t_seed_ids, std::nullopt);
}

QueryContext* current_query_context() { return t_current; }

QueryContextGuard::QueryContextGuard(QueryContext& context)
    : previous_(t_current), previous_deadline_(install_statement_deadline(&context.deadline_ns)) {
  t_current = &context;
}
QueryContextGuard::~QueryContextGuard() {
  t_current = previous_;
  install_statement_deadline(previous_deadline_);
}

const CypherValue* find_query_parameter(std::string_view name) {
  const QueryContext* ctx = t_current;
  if (ctx == nullptr) return nullptr;
  const ParameterMap& map = *ctx->parameter_map();
  if (map.empty()) return nullptr;
  auto it = map.find(name);
  return it == map.end() ? nullptr : &it->second;
}

std::optional<CypherValue> lookup_query_parameter(std::string_view name) {
  if (const CypherValue* v = find_query_parameter(name)) return v->clone();
  return std::nullopt;
}

}  // namespace lumivale::cypher::eval
