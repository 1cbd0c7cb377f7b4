#include "server/bolt/run.h"

#include <cstring>
#include <utility>

#include "core/graph/graph_error.h"
#include "core/tx/hybrid_clock.h"
#include "core/tx/read_view.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_limits.h"
#include "cypher/executor/describe_plan.h"
#include "cypher/lexer/secret_mask.h"
#include "cypher/session/parameterize_literals.h"
#include "cypher/session/plan_cache.h"
#include "cypher/session/session.h"
#include "cypher/unicode_text.h"
#include "platform/allocator.h"
#include "platform/clock.h"
#include "server/auth/privilege.h"
#include "server/auth/shared_auth_catalog.h"
#include "server/bolt/bolt_type.h"
#include "server/bolt/interceptor.h"
#include "server/bolt/log.h"
#include "server/bolt/server_error.h"
#include "server/bolt/summary.h"
#include "server/bolt/transaction.h"
#include "server/registry/bookmarks.h"
#include "server/registry/classify.h"
#include "server/registry/database_handle.h"
#include "server/registry/database_registry.h"
#include "server/statement/autocommit.h"
#include "server/statement/inline_read.h"
#include "server/statement/notifications.h"

namespace lumivale::server::bolt {

namespace {

using packstream::PackStreamKind;
using PS = PackStreamValue;
using cypher::eval::ParameterMap;
using std::chrono::nanoseconds;

void debug(std::string_view message) { log_event(LogLevel::Debug, kConnectionTarget, message); }

std::int64_t whole_ms(nanoseconds d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// The failure of an engine error, entering FAILED.
BoltResponse engine_failure(BoltConnection& c, const cypher::CypherError& e) {
  const StatusAnswer a = neo_status_code(query_error_to_server_error(e));
  return c.fail(a.code, a.message);
}

BoltResponse server_failure(BoltConnection& c, const ServerError& e) {
  const StatusAnswer a = neo_status_code(e);
  return c.fail(a.code, a.message);
}

// The result's column names as the client wrote them (literals back in place of $__spN).
PS::List field_list(const std::vector<std::string>& columns,
                    const cypher::session::ParameterizedQuery* normalized) {
  PS::List out;
  out.reserve(columns.size());
  for (const std::string& name : columns) {
    out.push_back(PS::string(statement::client_column(name, normalized)));
  }
  return out;
}

std::int64_t next_qid(BoltConnection& c) {
  const std::int64_t qid = c.next_qid++;
  c.last_qid = qid;
  return qid;
}

}  // namespace

void check_bookmark(const BoltConnection& c, const std::string& b) {
  if (b.size() < 3 || b.compare(0, 3, "FB:") != 0) {
    debug("ignoring non-lumivale bookmark: " + b);
    return;
  }
  std::optional<registry::BookmarkPosition> pos = registry::parse_bookmark(b);
  if (!pos) {
    debug("malformed bookmark ignored: " + b);
    return;
  }
  const std::uint64_t store = c.database_handle->graph().last_commit();
  const core::HybridTimestamp s = core::HybridTimestamp::unpack(store);
  if (store != 0 &&
      (s.physical < pos->physical || (s.physical == pos->physical && s.logical < pos->logical))) {
    debug("bookmark " + b + " (ts=HybridTimestamp { physical: " + std::to_string(pos->physical) +
          ", logical: " + std::to_string(pos->logical) +
          " }) is ahead of store (ts=HybridTimestamp { physical: " + std::to_string(s.physical) +
          ", logical: " + std::to_string(s.logical) + " })");
  }
  debug("bookmark validated: " + b);
}

void select_default_database(BoltConnection& c) {
  if (c.database == c.registry->default_name()) return;
  if (std::shared_ptr<registry::DatabaseHandle> handle = c.registry->default_database()) {
    c.database = c.registry->default_name();
    c.database_handle = std::move(handle);
  }
}

std::optional<BoltResponse> apply_db_extra(BoltConnection& c, const PS& value) {
  if (!value.is(PackStreamKind::String)) return std::nullopt;
  const std::string name = c.registry->resolve_alias(value.as_string());
  if (name.empty() || name == c.database) return std::nullopt;
  if (c.in_transaction()) {
    return c.fail(kForbiddenTransactionType, "cannot switch databases within an open transaction");
  }
  std::shared_ptr<registry::DatabaseHandle> handle = c.registry->get(name);
  if (!handle) {
    return c.fail(kDatabaseNotFound, "database '" + value.as_string() + "' not found");
  }
  c.database = name;
  c.database_handle = std::move(handle);
  return std::nullopt;
}

std::optional<BoltResponse> apply_request_extras(BoltConnection& c, const PackStreamMap& extra,
                                                 const ExtraTexts& texts) {
  for (const auto& [key, value] : extra) {
    if (key == "db") {
      if (auto answer = apply_db_extra(c, value)) return answer;
    } else if (key == "mode") {
      if (value.is(PackStreamKind::String) && c.state == ConnectionState::READY) {
        c.read_access = value.as_string() == "r";
        debug(std::string(texts.mode) + value.as_string());
      }
    } else if (key == "imp_user") {
      if (value.is(PackStreamKind::String)) debug("impersonating user: " + value.as_string());
    } else if (key == "bookmarks") {
      if (value.is(PackStreamKind::List)) {
        for (const PS& b : value.as_list()) {
          if (b.is(PackStreamKind::String)) check_bookmark(c, b.as_string());
        }
      }
    } else if (key == "tx_timeout") {
      if (value.is(PackStreamKind::Integer) && value.as_int() > 0 &&
          c.state == ConnectionState::READY) {
        c.tx_timeout = std::chrono::milliseconds(value.as_int());
      }
    } else if (key == "tx_metadata") {
      if (log_enabled(LogLevel::Debug)) debug("tx_metadata: " + packstream::debug_text(value));
    } else if (key == "notifications_minimum_severity") {
      if (value.is(PackStreamKind::String)) {
        c.tx_min_severity = parse_notification_severity(value.as_string());
        debug(std::string(texts.severity) + value.as_string());
      }
    } else if (key == "notifications_disabled_categories" ||
               key == "notifications_disabled_classifications") {
      if (value.is(PackStreamKind::List)) {
        c.tx_disabled_categories = parse_notification_categories(value);
        debug(std::string(texts.categories) + quoted_list_text(c.tx_disabled_categories));
      }
    } else {
      debug(std::string(texts.unknown) + key);
    }
  }
  return std::nullopt;
}

std::optional<BoltResponse> refuse_write(BoltConnection& c,
                                         const std::shared_ptr<registry::DatabaseHandle>& target,
                                         bool admin) {
  if (c.read_access) return c.fail(kAccessMode, "writing in read access mode not allowed");
  // Triggers run with the rights of whoever writes later: only an ADMIN may change them, as
  // only an ADMIN may change users.
  if (std::optional<std::string_view> refused = auth::privilege_refusal(c.role, admin, true)) {
    return c.fail(kForbidden, *refused);
  }
  if (target->read_only()) {
    return c.fail(kAccessMode, "database '" + c.database + "' is read-only");
  }
  return std::nullopt;
}

void warn_if_slow(const BoltConnection& c, nanoseconds elapsed, std::string_view text) {
  std::optional<statement::SlowQuery> slow = statement::slow_query(*c.settings, elapsed, text);
  if (!slow) return;
  std::string message =
      "slow query (" + std::to_string(slow->elapsed_ms) + "ms): " + std::move(slow->shown);
  if (slow->cut) message += "...";
  log_event(LogLevel::Warn, kConnectionTarget,
            message + " elapsed_ms=" + std::to_string(slow->elapsed_ms));
}

std::optional<std::string> find_use_clause(std::string_view text) {
  auto is_space = [](char ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v';
  };
  auto trim_front = [&](std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    return s;
  };
  auto starts_ci = [](std::string_view s, std::string_view word) {
    if (s.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
      char ch = s[i];
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      if (ch != word[i]) return false;
    }
    return true;
  };
  auto drop_word = [&](std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && !is_space(s[i])) ++i;
    return trim_front(s.substr(i));
  };
  std::string_view s = trim_front(text);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  for (bool changed = true; changed;) {
    changed = false;
    if (starts_ci(s, "cypher")) {
      s = drop_word(s);
      changed = true;
      for (;;) {
        std::size_t end = 0;
        while (end < s.size() && !is_space(s[end])) ++end;
        std::string_view word = s.substr(0, end);
        if (word.empty()) break;
        const bool option = word.find('=') != std::string_view::npos ||
                            word.find_first_not_of("0123456789.") == std::string_view::npos;
        if (!option) break;
        s = drop_word(s);
      }
    }
    if (starts_ci(s, "explain") || starts_ci(s, "profile")) {
      s = drop_word(s);
      changed = true;
    }
  }
  if (s.size() < 4 || !starts_ci(s, "use") || !is_space(s[3])) return std::nullopt;
  s = trim_front(s.substr(3));
  std::size_t end = 0;
  while (end < s.size() && !is_space(s[end])) ++end;
  std::string_view name = s.substr(0, end);
  while (!name.empty() && name.front() == '`') name.remove_prefix(1);
  while (!name.empty() && name.back() == '`') name.remove_suffix(1);
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

bool runs_inline(const BoltConnection& c, const Run& run, std::size_t request_bytes) {
  if (!c.settings->inline_read_budget || c.state != ConnectionState::READY || c.closing ||
      request_bytes > statement::kInlineRequestBytes) {
    return false;
  }
  // RUN in READY starts from the default database, which its "db" extra may change.
  std::string_view target = c.registry->default_name();
  if (const PS* db = packstream::find_key(run.extra, "db")) {
    if (!db->is(PackStreamKind::String)) return false;
    if (!db->as_string().empty() && db->as_string() != c.database) return false;
    if (!db->as_string().empty()) target = c.database;
  }
  if (target != c.database) return false;
  return statement::cached_cheap_read(c.database_handle->graph(), run.query) != nullptr;
}

RunStep handle_bolt_run(BoltConnection& c, std::string query, PackStreamMap parameters,
                        PackStreamMap extra) {
  std::optional<PerfStages> trace;
  if (perf_trace_enabled()) trace.emplace(16, Clock::now());
  if (c.state != ConnectionState::READY && c.state != ConnectionState::STREAMING &&
      c.state != ConnectionState::TX_READY && c.state != ConnectionState::TX_STREAMING) {
    return c.failure(kRequestInvalid, "unexpected RUN");
  }
  c.notifications.clear();
  // Every open result may hold a snapshot and its reader slot, or rows in memory.
  if (c.open_results_full()) return c.fail(kRequestInvalid, kTooManyOpenResults);
  // The per-statement notification settings never outlive this RUN.
  const NotificationSeverity saved_severity = c.tx_min_severity;
  std::vector<std::string> saved_categories = c.tx_disabled_categories;
  struct Restore {
    BoltConnection& c;
    NotificationSeverity severity;
    std::vector<std::string>& categories;
    ~Restore() {
      c.tx_min_severity = severity;
      c.tx_disabled_categories = std::move(categories);
    }
  } restore{c, saved_severity, saved_categories};
  // A "db" extra names the database of this statement only: without one a pooled connection
  // that served another database before runs on the default one, as the client expects.
  if (c.state == ConnectionState::READY) select_default_database(c);

  if (auto answer = apply_request_extras(c, extra, kRunExtras)) return std::move(*answer);
  perf_stage(trace, "extras");

  // The role is read from the catalogue for every statement: a removed user or a catalogue that
  // gained users since this connection logged on without one ends its rights at once.
  if (c.auth_catalog && c.auth_catalog->auth_enabled()) {
    std::optional<auth::Role> role;
    if (c.user) role = c.auth_catalog->current_role(*c.user);
    if (!role) return c.fail(kUnauthorized, "authentication required");
    c.role = role->byte();
  }
  if (auto answer = intercept_admin_statement(c, cypher::trim_white_space(query))) {
    return std::move(*answer);
  }
  perf_stage(trace, "procedure_check");
  perf_stage(trace, "is_write");

  ParameterMap client;
  client.reserve(parameters.size());
  for (auto& [name, value] : parameters) {
    try {
      client.insert_or_assign(name, from_packstream(value));
    } catch (const ServerError& e) {
      return c.fail(kStatementTypeError, e.what());
    }
  }
  perf_stage(trace, "params_to_cypher");

  c.notifications = statement::statement_notifications(query, c.database_handle->graph(),
                                                       c.tx_min_severity, c.tx_disabled_categories);
  perf_stage(trace, "notifications");

  const Clock::time_point t0 = Clock::now();
  if (c.in_transaction()) {
    TransactionRunStep step = run_in_transaction(c, std::move(query), std::move(client), t0);
    if (auto* w = std::get_if<PendingFirstWrite>(&step)) return std::move(*w);
    return std::move(std::get<BoltResponse>(step));
  }
  std::shared_ptr<registry::DatabaseHandle> handle = c.database_handle;
  core::SharedGraph& graph = handle->graph();

  // Prepare first: the compiled plan decides whether the statement may write.
  statement::Statement st;
  try {
    st = statement::prepare_statement(
        graph, std::move(query), std::move(client), c.user, perf_trace_enabled(),
        [&trace](std::string_view stage) { perf_stage(trace, stage); });
  } catch (const cypher::CypherError& e) {
    return engine_failure(c, e);
  }
  const nanoseconds parsing = st.parsing_time, planning = st.planning_time;

  const std::uint8_t kind = static_cast<std::uint8_t>(st.prepared->kind);
  if (st.writes()) {
    if (auto refusal = refuse_write(c, handle, st.prepared->admin)) return std::move(*refusal);
    PendingWrite w;
    w.target = handle;
    w.database = c.database;
    if (auto use = find_use_clause(st.text)) {
      const std::string target = c.registry->resolve_alias(*use);
      if (target != c.database) {
        w.database = target;
        w.target = c.registry->get(target);
        if (!w.target) {
          return server_failure(
              c, ServerError(ServerError::Kind::Graph, "database '" + *use + "' not found"));
        }
        if (w.target->read_only()) {
          return c.fail(kAccessMode, "database '" + target + "' is read-only");
        }
        st.prepared.reset();  // prepared against another database
      }
    }
    w.statement = std::move(st);
    w.t0 = t0;
    if (c.tx_timeout) {
      w.limit = *c.tx_timeout;
    } else if (c.settings->query_timeout) {
      w.limit = *c.settings->query_timeout;
    }
    if (w.limit) w.lock_deadline = t0 + *w.limit;
    return w;
  }

  // A read: nothing runs until PULL.
  const std::int64_t qid = next_qid(c);
  PendingResult r;
  r.started = t0;
  r.parsing_time = parsing;
  r.planning_time = planning;
  r.query_type = kind;
  r.notifications = std::exchange(c.notifications, {});
  const bool explain = st.prepared->mode == cypher::ast::StatementMode::Explain;
  if (explain) {
    r.plan_description = cypher::executor::describe_plan(st.prepared->plan);
    r.body = Materialized{};
  } else {
    r.body = Deferred{st.prepared, std::move(st.merged_parameters), std::move(st.text)};
  }
  PackStreamMap meta;
  meta.emplace_back("fields", PS::list(field_list(st.prepared->columns, st.normalized.get())));
  meta.emplace_back("t_first", PS::integer(whole_ms(Clock::now() - t0)));
  meta.emplace_back("type", PS::string(query_kind_text(kind)));
  meta.emplace_back("qid", PS::integer(qid));
  meta.emplace_back("db", PS::string(c.database));
  if (explain) meta.emplace_back("plan", to_packstream(*r.plan_description, c.bolt_major));
  r.held = c.request_charge.keep();
  c.open_results_insert(qid, std::move(r));
  c.state = ConnectionState::STREAMING;
  if (log_enabled(LogLevel::Debug)) {
    debug("run plan_us=" +
          std::to_string(
              std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count()));
  }
  if (trace) {
    trace->stage("metadata");
    write_perf_line("[perf] RUN total=" + std::to_string(whole_ns(Clock::now() - trace->start())) +
                    "ns parsing=" + std::to_string(whole_ns(parsing)) + "ns planning=" +
                    std::to_string(whole_ns(planning)) + "ns | " + trace->render());
  }
  return BoltResponse::success(std::move(meta));
}

namespace {

// Keeps a result opened by RUN and answers with its metadata.
BoltResponse keep_result(BoltConnection& c, PendingResult r,
                         const std::vector<std::string>& columns, nanoseconds elapsed,
                         const cypher::session::ParameterizedQuery* normalized) {
  const std::int64_t qid = next_qid(c);
  PackStreamMap meta;
  meta.emplace_back("fields", PS::list(field_list(columns, normalized)));
  meta.emplace_back("t_first", PS::integer(whole_ms(elapsed)));
  meta.emplace_back("type", PS::string(query_kind_text(r.query_type)));
  meta.emplace_back("qid", PS::integer(qid));
  meta.emplace_back("db", PS::string(c.database));
  if (r.plan_description) {
    meta.emplace_back("plan", to_packstream(*r.plan_description, c.bolt_major));
  }
  // Rows and streams may hold what the parameters were made into.
  r.held = c.request_charge.keep();
  r.notifications = std::exchange(c.notifications, {});
  c.open_results_insert(qid, std::move(r));
  c.state = c.in_transaction() ? ConnectionState::TX_STREAMING : ConnectionState::STREAMING;
  return BoltResponse::success(std::move(meta));
}

}  // namespace

BoltResponse materialized_result(BoltConnection& c, cypher::executor::QueryResult result,
                                 Clock::time_point t0, nanoseconds elapsed,
                                 const cypher::session::ParameterizedQuery* normalized) {
  PendingResult r;
  r.started = t0;
  r.plan_execution_time = elapsed;
  r.statistics = result.statistics;
  r.query_type = static_cast<std::uint8_t>(result.kind);
  r.plan_description = std::move(result.plan);
  r.body = Materialized{std::move(result.records), 0};
  return keep_result(c, std::move(r), result.columns, elapsed, normalized);
}

BoltResponse streamed_result(BoltConnection& c, std::unique_ptr<LiveStream> live,
                             Clock::time_point t0, nanoseconds elapsed,
                             const cypher::session::ParameterizedQuery* normalized) {
  PendingResult r;
  r.started = t0;
  r.plan_execution_time = elapsed;
  r.query_type = static_cast<std::uint8_t>(live->stream.kind());
  live->executed = elapsed;
  const std::vector<std::string> columns = live->stream.columns();
  r.body = Streaming{std::move(live)};
  return keep_result(c, std::move(r), columns, elapsed, normalized);
}

BoltResponse complete_autocommit_write(BoltConnection& c, PendingWrite& w, core::WriteTx tx) {
  // A client gone while the write waited for the lock: the lock goes back without running it.
  if (c.client_gone->load(std::memory_order_relaxed)) {
    return c.fail(kTransientDatabaseError, cypher::eval::kQueryCancelledMessage);
  }
  std::optional<std::int64_t> deadline;
  if (w.limit) {
    const nanoseconds left =
        *w.limit - std::chrono::duration_cast<nanoseconds>(Clock::now() - w.t0);
    deadline = deadline_after(left);
  }
  statement::WriteOutcome outcome;
  try {
    outcome = statement::run_write(*w.target, std::move(tx), w.statement, c.user, deadline,
                                   c.client_gone, perf_trace_enabled(), w.database);
  } catch (const cypher::CypherError& e) {
    return engine_failure(c, e);  // rolled back
  } catch (const ServerError& e) {
    return server_failure(c, e);
  } catch (const statement::CommitError& e) {
    return server_failure(c, ServerError(ServerError::Kind::Graph, e.what()));
  }
  c.last_bookmark = core::bookmark_text(outcome.committed);
  c.tx_timeout.reset();
  if (++c.autocommit_writes % 1000 == 0) {
    platform::release_free_memory();  // old versions were collected by the commit itself
  }

  const nanoseconds elapsed = std::chrono::duration_cast<nanoseconds>(Clock::now() - w.t0);
  warn_if_slow(c, elapsed, w.statement.text);

  return materialized_result(c, std::move(outcome.result), w.t0, elapsed,
                             w.statement.normalized.get());
}

BoltResponse autocommit_write_timed_out(BoltConnection& c, const PendingWrite& w) {
  const nanoseconds waited = std::chrono::duration_cast<nanoseconds>(Clock::now() - w.t0);
  return c.fail(kTransactionTimedOut, timed_out_text(waited, w.limit.value_or(waited)));
}

}  // namespace lumivale::server::bolt
