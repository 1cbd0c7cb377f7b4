// The thread's current query context.
#include "cypher/executor/query_context.h"

#include "cypher/executor/property_access.h"
#include "cypher/executor/regex_match.h"

namespace lumivale::cypher::executor {
namespace {
thread_local QueryContext* t_current = nullptr;
thread_local std::optional<std::vector<std::uint64_t>> t_seed_ids;
}  // namespace

QueryContext QueryContext::worker_copy() const {
  QueryContext copy;
  copy.parameters.reserve(parameters.size());
  for (const auto& [name, value] : parameters) copy.parameters.emplace(name, value.clone());
  copy.deadline_ns = deadline_ns;
  copy.pattern_mode = pattern_mode;
  copy.session_user = session_user;
  copy.statement_clock_ns = statement_clock_ns;
  copy.aggregation_shortcuts = aggregation_shortcuts;
  return copy;
}

void set_query_parameters(ParameterMap parameters) {
  if (t_current != nullptr) t_current->parameters = std::move(parameters);
}

std::optional<std::int64_t> query_deadline_ns() {
  return t_current == nullptr ? std::nullopt : t_current->deadline_ns;
}

QueryStatistics* query_statistics() {
  return t_current == nullptr ? nullptr : &t_current->statistics;
}

void reset_query_thread_state() {
  if (t_current != nullptr) t_current->parameters.clear();
  trim_regex_cache();
  clear_csv_row_context();
}

void place_seed_ids(std::vector<std::uint64_t> ids) { t_seed_ids = std::move(ids); }

std::optional<std::vector<std::uint64_t>> take_seed_ids() {
  return std::exchange(t_seed_ids, std::nullopt);
}

QueryContext* current_query_context() { return t_current; }

QueryContextGuard::QueryContextGuard(QueryContext& context) : previous_(t_current) {
  t_current = &context;
}
QueryContextGuard::~QueryContextGuard() { t_current = previous_; }

const CypherValue* find_query_parameter(std::string_view name) {
  const QueryContext* ctx = t_current;
  if (ctx == nullptr || ctx->parameters.empty()) return nullptr;
  auto it = ctx->parameters.find(name);
  return it == ctx->parameters.end() ? nullptr : &it->second;
}

std::optional<CypherValue> lookup_query_parameter(std::string_view name) {
  if (const CypherValue* v = find_query_parameter(name)) return v->clone();
  return std::nullopt;
}

}  // namespace lumivale::cypher::executor
