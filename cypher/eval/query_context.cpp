// The thread's current query context.
#include "cypher/eval/query_context.h"

#include <algorithm>

#include "cypher/ast/expr.h"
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
  copy.by_api_key = by_api_key;
  copy.owner_mark = owner_mark;
  copy.database = database;
  copy.statement_clock_ns = statement_clock_ns;
  copy.aggregation_shortcuts = aggregation_shortcuts;
  copy.optimize = optimize;
  copy.memory = memory;
  copy.cancelled = cancelled;
  copy.running = running;
  copy.csv_rows = csv_rows;
  copy.virtual_nodes = virtual_nodes;
  copy.worker = true;
  return copy;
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
    t_current->found_parameters.forget();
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

const CypherValue* find_query_parameter(std::string_view name, const ast::EvalHint& hint) {
  QueryContext* ctx = t_current;
  if (ctx == nullptr) return nullptr;
  if (const CypherValue* value = ctx->found_parameters.remembered(hint.load())) return value;
  const CypherValue* value = find_query_parameter(name);
  if (value == nullptr) return nullptr;
  // Identities only grow: a plan shared by statements running at once keeps the newest one's
  // place rather than passing the hint back and forth (the others look the name up).
  if (const auto word = ctx->found_parameters.remember(value); word && *word > hint.load()) {
    hint.store(*word);
  }
  return value;
}

std::uint64_t FoundParameters::next_identity() noexcept {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

std::optional<std::uint64_t> FoundParameters::remember(const CypherValue* value) {
  // A value found again keeps its place, so that expressions of one plan shared by statements
  // running at once (each taking the hint back in turn) add no place per row; past the last place
  // the name is looked up each time.
  constexpr std::size_t kPlaces = 256;
  for (std::size_t i = 0; i < values_.size(); ++i) {
    if (values_[i] == value) return identity_ << kPlaceBits | i;
  }
  if (values_.size() >= kPlaces) return std::nullopt;
  values_.push_back(value);
  return identity_ << kPlaceBits | (values_.size() - 1);
}

std::optional<CypherValue> lookup_query_parameter(std::string_view name) {
  if (const CypherValue* v = find_query_parameter(name)) return v->clone();
  return std::nullopt;
}

}  // namespace lumivale::cypher::eval
