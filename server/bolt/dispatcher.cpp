#include "server/bolt/dispatcher.h"

#include <cstdlib>

#include "core/graph/graph_error.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"
#include "cypher/session/session.h"
#include "server/auth/remote_peers.h"
#include "server/auth/shared_auth_catalog.h"
#include "server/bolt/log.h"
#include "server/bolt/pull.h"
#include "server/bolt/server_error.h"
#include "server/packstream/decode.h"
#include "server/registry/database_handle.h"
#include "server/registry/database_registry.h"

namespace lumivale::server::bolt {

namespace {

using packstream::find_key;
using packstream::PackStreamKind;
using PS = PackStreamValue;

void debug(std::string_view message) { log_event(LogLevel::Debug, kConnectionTarget, message); }

BoltResponse success(PackStreamMap metadata = {}) {
  return BoltResponse::success(std::move(metadata));
}

BoltResponse hello(BoltConnection& c, Hello& h) {
  if (c.state != ConnectionState::AUTHENTICATION) {
    return c.failure(kRequestInvalid, "unexpected HELLO");
  }
  for (auto& [key, value] : h.extra) {
    if (key == "user_agent") {
      if (value.is(PackStreamKind::String)) debug("client user_agent: " + value.as_string());
    } else if (key == "bolt_agent") {
      if (log_enabled(LogLevel::Debug))
        debug("client bolt_agent: " + packstream::debug_text(value));
    } else if (key == "notifications_minimum_severity") {
      if (value.is(PackStreamKind::String)) {
        c.min_severity = parse_notification_severity(value.as_string());
        c.tx_min_severity = c.min_severity;
        debug("notification min severity: " + value.as_string());
      }
    } else if (key == "notifications_disabled_categories" ||
               key == "notifications_disabled_classifications") {
      if (value.is(PackStreamKind::List)) {
        c.disabled_categories = parse_notification_categories(value);
        c.tx_disabled_categories = c.disabled_categories;
        debug("disabled notification categories: " + quoted_list_text(c.disabled_categories));
      }
    } else {
      debug("ignoring unknown HELLO extra: " + key);
    }
  }
  std::string agent = "Lumivale/0.8.2";
  if (const char* env = std::getenv("LUMIVALE_SERVER_AGENT")) {
    std::string_view v(env);
    if (packstream::utf8_error_text(v).empty()) agent = v;
  }
  PackStreamMap meta;
  meta.emplace_back("server", PS::string(agent));
  meta.emplace_back("connection_id", PS::string(c.connection_id));
  PackStreamMap hints;
  hints.emplace_back("connection.recv_timeout_seconds",
                     PS::integer(c.settings->recv_timeout_hint.count()));
  meta.emplace_back("hints", PS::map(std::move(hints)));
  meta.emplace_back("patch_bolt", PS::list({}));
  return success(std::move(meta));
}

std::string text_entry(const PackStreamMap& map, std::string_view key) {
  const PS* v = find_key(map, key);
  return v && v->is(PackStreamKind::String) ? v->as_string() : std::string();
}

}  // namespace

bool hashes_for_another_user(const BoltConnection& c, const BoltRequest& request) {
  if (!c.auth_catalog || !c.auth_catalog->auth_enabled()) return false;
  const PackStreamMap* auth = nullptr;
  if (const auto* l = std::get_if<Logon>(&request)) auth = &l->auth;
  if (const auto* h = std::get_if<Hello>(&request)) auth = &h->extra;
  if (auth == nullptr || find_key(*auth, "credentials") == nullptr) return false;
  const std::optional<auth::Role> role =
      c.auth_catalog->current_role(text_entry(*auth, "principal"));
  return !role || *role != auth::Role::ADMIN;
}

namespace {

// A log-on that would pass the limit of logged-on clients: refused, and the connection closes.
BoltResponse refuse_full(BoltConnection& c) {
  log_event(LogLevel::Error, kServerTarget,
            max_connections_text() + ", rejecting " + c.peer_address);
  c.closing = true;
  return c.fail(kTransientDatabaseError, max_connections_text());
}

// A log-on past its user's share of the listener's places: refused, and the connection closes.
BoltResponse refuse_over_share(BoltConnection& c, const std::string& user) {
  const std::string text = user_share_refusal(user);
  log_event(LogLevel::Warn, kServerTarget, text + ", rejecting " + c.peer_address);
  c.closing = true;
  return c.fail(kTransientDatabaseError, text);
}

BoltResponse logon(BoltConnection& c, Logon& l) {
  if (c.state != ConnectionState::AUTHENTICATION) {
    return c.failure(kRequestInvalid, "unexpected LOGON");
  }
  if (!c.auth_catalog || !c.auth_catalog->auth_enabled()) {
    if (!c.count_as_client()) return refuse_full(c);
    c.state = ConnectionState::READY;
    return success();
  }
  const PS* scheme_value = find_key(l.auth, "scheme");
  const std::string scheme =
      scheme_value && scheme_value->is(PackStreamKind::String) ? scheme_value->as_string() : "none";
  if (scheme == "basic") {
    const std::string principal = text_entry(l.auth, "principal");
    std::string credentials = text_entry(l.auth, "credentials");
    auth::SharedAuthCatalog::LogIn login =
        c.auth_catalog->log_in(principal, credentials, c.peer_address);
    // The password goes no further than the check.
    std::fill(credentials.begin(), credentials.end(), '\0');
    if (login.held_back) return c.fail(kUnauthorized, std::string(auth::kLoginHeldBack));
    const std::optional<auth::UserRecord>& record = login.record;
    if (!record) {
      log_event(LogLevel::Warn, kConnectionTarget,
                "authentication failed for user '" + principal + "' from " + c.peer_address);
      return c.fail(kUnauthorized, "invalid principal or credentials");
    }
    // One user's clients hold at most its share of the listener's places, and the others' leave
    // the administrators' reserve.
    ShareHold share;
    if (c.user_shares != nullptr) {
      std::optional<ShareHold> taken =
          c.user_shares->try_take(principal, record->role == auth::Role::ADMIN);
      if (!taken) return refuse_over_share(c, principal);
      share = std::move(*taken);
    }
    if (!c.count_as_client()) return refuse_full(c);
    c.role = record->role.byte();
    c.user = principal;
    c.user_share = std::move(share);
    if (c.end_session) c.live_session = LiveSessions::instance().add(principal, c.end_session);
    c.state = ConnectionState::READY;
    return success();
  }
  if (scheme == "none") return c.fail(kUnauthorized, "authentication required");
  return c.fail(kUnauthorized, "unsupported auth scheme: " + scheme);
}

BoltResponse logoff(BoltConnection& c) {
  c.clear_open_results();
  c.transaction.reset();
  c.next_qid = 0;
  c.last_qid = -1;
  c.tx_timeout.reset();
  c.tx_elapsed = std::chrono::nanoseconds{0};
  c.role = 3;
  c.user.reset();
  c.live_session.reset();
  c.user_share.reset();
  c.state = ConnectionState::AUTHENTICATION;
  return success();
}

BoltResponse reset(BoltConnection& c) {
  c.clear_open_results();
  c.transaction.reset();
  c.next_qid = 0;
  c.last_qid = -1;
  c.reset_transaction_settings();
  if (c.state == ConnectionState::AUTHENTICATION) {
  } else if (c.state == ConnectionState::FAILED) {
    c.state = c.failed_from == ConnectionState::AUTHENTICATION ? ConnectionState::AUTHENTICATION
                                                               : ConnectionState::READY;
  } else {
    c.state = ConnectionState::READY;
  }
  return success();
}

BoltResponse has_more(bool more) {
  PackStreamMap meta;
  meta.emplace_back("has_more", PS::boolean(more));
  return success(std::move(meta));
}

BoltResponse discard(BoltConnection& c, Discard& d) {
  if (c.state != ConnectionState::STREAMING && c.state != ConnectionState::TX_STREAMING) {
    return c.failure(kRequestInvalid, "unexpected DISCARD");
  }
  if (auto timed_out = transaction_timed_out(c)) return std::move(*timed_out);
  const auto [n, qid] = read_n_and_qid(c, d.extra);
  auto it = c.open_results.find(qid);
  if (it != c.open_results.end()) {
    if (const auto* closed = std::get_if<IdleClosed>(&it->second.body)) {
      const std::string text = idle_closed_text(closed->idle);
      c.open_results.erase(it);
      return c.fail(kTransactionTimedOut, text);
    }
    // A deferred read dropped whole needs no execution (it cannot write); discarding part of it
    // opens it as PULL would, so the rest stays pullable.
    if (std::holds_alternative<Deferred>(it->second.body) && n >= 0) {
      if (auto failure = open_deferred_for_discard(c, qid)) return std::move(*failure);
      it = c.open_results.find(qid);
    }
    PendingResult& r = it->second;
    if (auto* m = std::get_if<Materialized>(&r.body)) {
      if (n < 0) {
        m->cursor = m->rows.size();
      } else {
        const std::size_t end = m->cursor + static_cast<std::size_t>(n);
        m->cursor = std::min(end, m->rows.size());
        if (end < m->rows.size()) {
          c.note_result_used(qid);
          return has_more(true);
        }
      }
    } else if (std::holds_alternative<Streaming>(r.body) && n >= 0) {
      auto skipped = skip_stream_rows(c, qid, static_cast<std::uint64_t>(n));
      if (auto* failure = std::get_if<BoltResponse>(&skipped)) return std::move(*failure);
      if (std::get<bool>(skipped)) {
        c.note_result_used(qid);
        return has_more(true);
      }
    }
    c.open_results.erase(qid);
  }
  c.result_finished();
  return has_more(false);
}

BoltResponse route(BoltConnection& c, Route& r) {
  if (!r.routing.empty() && log_enabled(LogLevel::Debug)) {
    debug("ROUTE routing context: " + packstream::debug_text(PS::map(r.routing)));
  }
  if (!r.bookmarks.empty() && log_enabled(LogLevel::Debug)) {
    debug("ROUTE bookmarks: " + quoted_list_text(r.bookmarks));
  }
  std::string name = c.database;
  if (r.db && !r.db->empty()) {
    if (!c.registry->get(*r.db)) {
      return c.failure(kDatabaseNotFound, "database '" + *r.db + "' not found");
    }
    name = *r.db;
  }
  PackStreamMap table;
  table.emplace_back("ttl", PS::integer(300));
  table.emplace_back("db", PS::string(name));
  PS::List servers;
  for (const char* role : {"WRITE", "READ", "ROUTE"}) {
    PackStreamMap server;
    server.emplace_back("role", PS::string(role));
    server.emplace_back("addresses", PS::list({PS::string(c.listen_address)}));
    servers.push_back(PS::map(std::move(server)));
  }
  table.emplace_back("servers", PS::list(std::move(servers)));
  // Drivers read the table nested under "rt".
  PackStreamMap meta;
  meta.emplace_back("rt", PS::map(std::move(table)));
  return success(std::move(meta));
}

}  // namespace

std::optional<BoltResponse> refuse_remote_without_users(BoltConnection& c) {
  if (c.state != ConnectionState::AUTHENTICATION || !c.remote_peers) return std::nullopt;
  if (!c.remote_peers->refuses(c.auth_catalog.get(), c.peer_address)) return std::nullopt;
  if (c.remote_peers->first_refusal(c.peer_address)) {
    log_event(LogLevel::Warn, kServerTarget,
              "refused connection from " + c.peer_address + ": " +
                  std::string(auth::kRemoteWithoutUsersRefused));
  }
  c.closing = true;
  return c.fail(kUnauthorized, auth::kRemoteWithoutUsersRefused);
}

DispatchResult dispatch_bolt_request(BoltConnection& c, BoltRequest request) {
  DispatchResult out;
  if (!std::holds_alternative<Hello>(request)) {
    if (auto refused = refuse_remote_without_users(c)) {
      out.responses.push_back(std::move(*refused));
      return out;
    }
  }
  if (c.state == ConnectionState::FAILED && !std::holds_alternative<Reset>(request)) {
    out.responses.push_back(BoltResponse::ignored());
    return out;
  }
  std::visit(
      [&](auto& r) {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, Hello>) {
          out.responses.push_back(hello(c, r));
        } else if constexpr (std::is_same_v<T, Logon>) {
          out.responses.push_back(logon(c, r));
        } else if constexpr (std::is_same_v<T, Logoff>) {
          out.responses.push_back(logoff(c));
        } else if constexpr (std::is_same_v<T, Run>) {
          RunStep step =
              handle_bolt_run(c, std::move(r.query), std::move(r.parameters), std::move(r.extra));
          if (auto* w = std::get_if<PendingWrite>(&step)) {
            out.write = std::move(*w);
          } else if (auto* f = std::get_if<PendingFirstWrite>(&step)) {
            out.first_write = std::move(*f);
          } else {
            out.responses.push_back(std::move(std::get<BoltResponse>(step)));
          }
        } else if constexpr (std::is_same_v<T, Discard>) {
          out.responses.push_back(discard(c, r));
        } else if constexpr (std::is_same_v<T, Begin>) {
          if (c.state != ConnectionState::READY) {
            out.responses.push_back(c.failure(kRequestInvalid, "unexpected BEGIN"));
          } else {
            BeginStep step = handle_begin(c, std::move(r.extra));
            if (auto* b = std::get_if<PendingBegin>(&step)) {
              out.begin = std::move(*b);
            } else {
              out.responses.push_back(std::move(std::get<BoltResponse>(step)));
            }
          }
        } else if constexpr (std::is_same_v<T, Commit>) {
          out.responses.push_back(c.in_transaction()
                                      ? handle_commit(c)
                                      : c.failure(kRequestInvalid, "unexpected COMMIT"));
        } else if constexpr (std::is_same_v<T, Rollback>) {
          out.responses.push_back(c.in_transaction()
                                      ? handle_rollback(c)
                                      : c.failure(kRequestInvalid, "unexpected ROLLBACK"));
        } else if constexpr (std::is_same_v<T, Reset>) {
          out.responses.push_back(reset(c));
        } else if constexpr (std::is_same_v<T, Route>) {
          out.responses.push_back(route(c, r));
        } else if constexpr (std::is_same_v<T, Telemetry>) {
          debug("telemetry api: " + std::to_string(r.api));
          out.responses.push_back(success());
        } else {
          // PULL and GOODBYE are the connection loop's.
          out.responses.push_back(c.failure(kRequestInvalid, "unexpected request"));
        }
      },
      request);
  return out;
}

}  // namespace lumivale::server::bolt
