#include "server/statement/autocommit.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>

#include "core/graph/graph_error.h"
#include "core/tx/read_view.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_limits.h"
#include "cypher/lexer/secret_mask.h"
#include "cypher/session/owner_releases.h"
#include "cypher/session/parameterize_literals.h"
#include "cypher/session/plan_cache.h"
#include "platform/allocator.h"
#include "platform/clock.h"
#include "server/registry/database_handle.h"

namespace lumivale::server::statement {

namespace {

using cypher::eval::ParameterMap;
using std::chrono::nanoseconds;

cypher::session::TracedPreparedQuery prepare_measured(const core::GraphAccess& graph,
                                                      std::string_view text,
                                                      const ParameterMap& parameters, bool trace) {
  return trace ? cypher::session::prepare_query_traced(graph, text, parameters)
               : cypher::session::prepare_query_timed(graph, text, parameters);
}

// Compiles the statement's prepared text; an error is told in the text the client sent, not the
// one with its literals lifted out.
cypher::session::TracedPreparedQuery compile(const core::GraphAccess& graph, const Statement& s,
                                             bool trace) {
  try {
    return prepare_measured(graph, s.prepare_text(), s.merged_parameters, trace);
  } catch (const cypher::CypherError& e) {
    if (!s.normalized) throw;
    throw cypher::session::error_in_original_text(e, *s.normalized);
  }
}

void note(const StageHook& stage, std::string_view name) {
  if (stage) stage(name);
}

}  // namespace

std::int64_t deadline_after(nanoseconds d) {
  const std::int64_t now = platform::monotonic_ns();
  const std::int64_t add = d.count();
  if (add > 0 && now > INT64_MAX - add) return INT64_MAX;
  return now + add;
}

StatementThreadGuard::StatementThreadGuard(const cypher::session::Principal& caller,
                                           std::optional<std::int64_t> deadline_ns,
                                           std::shared_ptr<const std::atomic<bool>> cancelled,
                                           std::string_view database,
                                           std::string_view listed_query) {
  context_.deadline_ns = deadline_ns;
  context_.cancelled = std::move(cancelled);
  context_.database = std::string(database);
  context_.owner_mark = cypher::session::owner_release_mark();
  if (!listed_query.empty()) {
    context_.running = cypher::eval::register_statement(std::string(listed_query),
                                                        caller.user.value_or(std::string()),
                                                        caller.by_api_key, std::string(database));
  }
  guard_.emplace(context_);
  cypher::session::set_session_user(caller.user);
  cypher::session::set_session_by_api_key(caller.by_api_key);
  cypher::session::set_session_database(std::string(database));
}

StatementThreadGuard::~StatementThreadGuard() {
  cypher::session::set_session_user(std::nullopt);
  cypher::session::set_session_by_api_key(false);
  cypher::session::set_session_database(std::nullopt);
  guard_.reset();
  cypher::eval::reset_query_thread_state();
}

std::shared_ptr<const cypher::session::ParameterizedQuery> normalize_literals(
    std::string_view query) {
  try {
    return cypher::session::parameterize_literals_cached(query);
  } catch (const cypher::CypherError&) {
    return nullptr;
  }
}

std::string client_column(const std::string& column,
                          const cypher::session::ParameterizedQuery* normalized) {
  return normalized && !normalized->literals.empty()
             ? cypher::session::restore_literal_text(column, *normalized)
             : column;
}

std::vector<std::string> client_columns(std::vector<std::string> columns,
                                        const cypher::session::ParameterizedQuery* normalized) {
  for (std::string& c : columns) c = client_column(c, normalized);
  return columns;
}

// The client's parameters, then each literal under "__spN" (replacing a client value).
ParameterMap merge_literals(const ParameterMap& client,
                            const cypher::session::ParameterizedQuery* normalized) {
  ParameterMap merged = client;
  if (normalized) {
    for (std::size_t i = 0; i < normalized->literals.size(); ++i) {
      merged.insert_or_assign(std::string(cypher::session::kLiteralParamPrefix) + std::to_string(i),
                              normalized->literals[i]);
    }
  }
  return merged;
}

namespace {

bool is_blank(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; }

// Takes the next word of `text` (after blanks) when it is one of `words`, compared without case.
bool take_word(std::string_view& text, std::initializer_list<std::string_view> words) {
  std::size_t at = 0;
  while (at < text.size() && is_blank(text[at])) ++at;
  std::size_t end = at;
  while (end < text.size() && std::isalpha(static_cast<unsigned char>(text[end]))) ++end;
  const std::string_view word = text.substr(at, end - at);
  for (std::string_view w : words) {
    if (word.size() == w.size() &&
        std::equal(word.begin(), word.end(), w.begin(), [](char a, char b) {
          return std::toupper(static_cast<unsigned char>(a)) == b;
        })) {
      text.remove_prefix(end);
      return true;
    }
  }
  return false;
}

}  // namespace

bool controls_running_statements(std::string_view text) {
  if (text.size() > 4096) return false;
  if (!take_word(text, {"SHOW", "TERMINATE"})) return false;
  if (!take_word(text, {"TRANSACTIONS", "TRANSACTION", "TX"})) return false;
  return text.empty() || !std::isalnum(static_cast<unsigned char>(text.front()));
}

std::string_view Statement::prepare_text() const {
  return normalized ? std::string_view(normalized->text) : std::string_view(text);
}

void release_pages_for_bulk(const ParameterMap& parameters) {
  // Long enough to cover what is freed after the statement and the client's pause before its
  // next batch; ordinary statements running in that time pay a system call per freed page.
  constexpr std::chrono::seconds kLinger{2};
  std::size_t values = 0;
  for (const auto& [name, value] : parameters) {
    if (value.is(cypher::ValueKind::List)) values += value.as_list().size();
  }
  if (values >= kBulkParameterValues) platform::release_pages_promptly_for(kLinger);
}

Statement prepare_statement(core::SharedGraph& graph, std::string text, ParameterMap client,
                            const cypher::session::Principal& caller, bool trace,
                            const StageHook& stage) {
  release_pages_for_bulk(client);
  Statement s;
  s.text = std::move(text);
  s.use_cache = !cypher::session::should_bypass_plan_cache(s.text);
  // The stamp names the schema the plan is compiled under.
  s.schema_generation = cypher::session::plan_stamp(core::UnregisteredReadView(graph)).value_or(0);
  note(stage, "index_gen");
  s.normalized = normalize_literals(s.text);
  note(stage, "strip_literals");
  s.merged_parameters = merge_literals(client, s.normalized.get());
  s.client_parameters = std::move(client);
  note(stage, "merge_params");

  std::string_view prepare_stage = "bypass_prepare";
  if (s.use_cache) {
    s.prepared = cypher::session::process_plan_cache().get(s.prepare_text(), s.schema_generation);
    prepare_stage = s.prepared ? "cache_hit" : "cache_miss_prepare";
  }
  if (!s.prepared) {
    {
      StatementThreadGuard guard(caller, std::nullopt);
      core::UnregisteredReadView view(graph);
      cypher::session::TracedPreparedQuery traced = compile(view, s, trace);
      s.parsing_time = traced.parsing_time;
      s.planning_time = traced.planning_time;
      s.prepared = std::make_shared<const cypher::session::PreparedQuery>(std::move(traced.query));
    }
    if (s.use_cache) {
      cypher::session::process_plan_cache().insert(s.prepare_text(), s.prepared,
                                                   s.schema_generation);
    }
  }
  note(stage, prepare_stage);
  note(stage, "cache_update");
  return s;
}

WriteOutcome run_write(registry::DatabaseHandle& target, core::WriteTx tx, Statement& s,
                       const cypher::session::Principal& caller,
                       std::optional<std::int64_t> deadline_ns,
                       std::shared_ptr<const std::atomic<bool>> cancelled, bool trace,
                       std::string_view database) {
  WriteOutcome out;
  {
    StatementThreadGuard guard(caller, deadline_ns, std::move(cancelled), database, s.text);
    // The writer holds the lock, so the generation cannot move under it.
    const std::uint64_t gen = cypher::session::plan_stamp(tx).value_or(0);
    if (!s.prepared || gen != s.schema_generation) {
      cypher::session::TracedPreparedQuery traced = compile(tx, s, trace);
      s.parsing_time += traced.parsing_time;
      s.planning_time += traced.planning_time;
      s.prepared = std::make_shared<const cypher::session::PreparedQuery>(std::move(traced.query));
      s.schema_generation = gen;
      if (s.use_cache)
        cypher::session::process_plan_cache().insert(s.prepare_text(), s.prepared, gen);
    }
    // A failure leaves here with the transaction, which rolls back as it goes.
    out.result = cypher::session::execute_prepared(tx, s.prepared, s.merged_parameters);
  }
  try {
    out.committed = tx.commit();
  } catch (const core::GraphError& e) {
    throw CommitError(e.what());
  }
  target.set_modified();
  return out;
}

cypher::session::PreparedStream open_read(core::ReadTx& read, const Statement& s,
                                          const cypher::session::Principal& caller,
                                          std::optional<std::int64_t> deadline_ns,
                                          std::shared_ptr<const std::atomic<bool>> cancelled,
                                          std::string_view database) {
  StatementThreadGuard guard(caller, deadline_ns, std::move(cancelled), database, s.text);
  return cypher::session::open_prepared_stream(read, s.prepared, s.merged_parameters);
}

std::optional<SlowQuery> slow_query(const ServerSettings& settings, nanoseconds elapsed,
                                    std::string_view text) {
  const auto& threshold = settings.slow_query_threshold;
  if (!threshold || elapsed <= *threshold) return std::nullopt;
  SlowQuery out;
  out.elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  // Masked whole before the cut, so that a cut inside a password cannot show its beginning.
  std::string shown = cypher::mask_secrets(text);
  std::size_t cut = std::min<std::size_t>(shown.size(), 200);
  while (cut > 0 && cut < shown.size() && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  out.cut = cut < shown.size();
  shown.resize(cut);
  out.shown = std::move(shown);
  return out;
}

}  // namespace lumivale::server::statement
