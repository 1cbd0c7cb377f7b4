#include "server/bolt/transaction.h"

#include <mutex>
#include <unordered_set>

#include "core/graph/graph_error.h"
#include "core/tx/hybrid_clock.h"
#include "core/tx/read_view.h"
#include "core/tx/shared_graph.h"
#include "cypher/cypher_error.h"
#include "cypher/session/parameterize_literals.h"
#include "cypher/session/session.h"
#include "server/bolt/run.h"
#include "server/bolt/server_error.h"
#include "server/registry/database_handle.h"
#include "server/registry/database_registry.h"
#include "server/statement/reader_wait.h"

namespace lumivale::server::bolt {

namespace {

using PS = PackStreamValue;
using std::chrono::nanoseconds;

nanoseconds since(Clock::time_point t) {
  return std::chrono::duration_cast<nanoseconds>(Clock::now() - t);
}

std::int64_t whole_ms(nanoseconds d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

BoltResponse status_failure(BoltConnection& c, const StatusAnswer& a) {
  return c.fail(a.code, a.message);
}

// Opens the transaction on the connection; the state becomes TX_READY.
BoltResponse opened(BoltConnection& c, std::unique_ptr<ExplicitTransaction> t) {
  c.transaction = std::move(t);
  c.tx_elapsed = nanoseconds{0};
  c.state = ConnectionState::TX_READY;
  return BoltResponse::success({});
}

// Every explicit transaction alive in the process, for shutdown.
struct OpenTransactions {
  std::mutex mutex;
  std::unordered_set<ExplicitTransaction*> all;
};

OpenTransactions& open_transactions() {
  static OpenTransactions open;
  return open;
}

}  // namespace

ExplicitTransaction::ExplicitTransaction(std::shared_ptr<registry::DatabaseHandle> database_,
                                         std::optional<nanoseconds> limit_)
    : database(std::move(database_)), began(Clock::now()), limit(limit_) {
  OpenTransactions& open = open_transactions();
  std::lock_guard lock(open.mutex);
  open.all.insert(this);
}

ExplicitTransaction::~ExplicitTransaction() {
  {
    OpenTransactions& open = open_transactions();
    std::lock_guard lock(open.mutex);
    open.all.erase(this);
  }
  // Both end before the database reference does: the write rolls back, the snapshot ends.
  write.reset();
  read.reset();
}

void end_open_transactions() {
  OpenTransactions& open = open_transactions();
  std::lock_guard lock(open.mutex);
  for (ExplicitTransaction* t : open.all) {
    if (!t->write && !t->read) continue;
    if (!t->timed_out_after) t->timed_out_after = since(t->began);
    t->write.reset();
    t->read.reset();
  }
}

std::optional<Clock::time_point> ExplicitTransaction::deadline() const {
  if (!limit) return std::nullopt;
  return began + *limit;
}

const core::GraphAccess& ExplicitTransaction::access() const {
  if (write) return *write;
  return *read;
}

BeginStep handle_begin(BoltConnection& c, PackStreamMap extra) {
  const Clock::time_point t0 = Clock::now();
  select_default_database(c);
  if (auto answer = apply_request_extras(c, extra, kBeginExtras)) return std::move(*answer);
  std::optional<nanoseconds> limit;
  if (c.tx_timeout) {
    limit = *c.tx_timeout;
  } else if (c.settings->query_timeout) {
    limit = nanoseconds(*c.settings->query_timeout);
  }
  // The server's bound holds whatever the client asked for: a transaction keeps the writer lock
  // or a reader slot, which other clients need.
  if (const auto& bound = c.settings->transaction_timeout; bound && (!limit || *bound < *limit)) {
    limit = nanoseconds(*bound);
  }
  std::shared_ptr<registry::DatabaseHandle> handle = c.database_handle;
  PendingBegin pending{handle, t0, limit, std::nullopt};
  if (limit) pending.lock_deadline = t0 + *limit;
  if (c.read_access || handle->read_only()) {
    // The reader table is usually not full: a slot taken here spares the waiting loop a trip.
    statement::ReaderClaim claim =
        statement::begin_read_for(handle->graph(), Clock::now(), reader_caller(c));
    if (claim.read) return complete_read_begin(c, pending, std::move(*claim.read));
    if (claim.refusal) return read_refused(c, *claim.refusal);
    return pending;
  }
  // Nothing is taken yet: the writer lock waits for the first write, and only a statement that
  // may write asks for it.
  auto t = std::make_unique<ExplicitTransaction>(handle, limit);
  t->began = t0;
  t->write_mode = true;
  return opened(c, std::move(t));
}

BoltResponse complete_read_begin(BoltConnection& c, PendingBegin& b, core::ReadTx read) {
  auto t = std::make_unique<ExplicitTransaction>(b.target, b.limit);
  t->began = b.t0;
  t->read = std::make_shared<core::ReadTx>(std::move(read));
  return opened(c, std::move(t));
}

statement::ReaderCaller reader_caller(const BoltConnection& c) { return {c.user, administers(c)}; }

BoltResponse read_refused(BoltConnection& c, const std::string& text) {
  return c.fail(kResourceExhaustion, text);
}

BoltResponse read_begin_timed_out(BoltConnection& c) {
  return c.fail(
      kTransientDatabaseError,
      core::GraphError(core::GraphError::TooManyReaders{core::ReaderSlots::kMaxReaders}).what());
}

BoltResponse first_write_timed_out(BoltConnection& c, const PendingFirstWrite& w) {
  if (auto answer = transaction_timed_out(c)) return std::move(*answer);
  const nanoseconds waited = since(w.t0);
  return c.fail(kTransactionTimedOut, "transaction timed out after " +
                                          std::to_string(whole_ms(waited)) +
                                          "ms waiting for the write lock");
}

BoltResponse complete_first_write(BoltConnection& c, PendingFirstWrite& w, core::WriteTx tx) {
  if (auto answer = transaction_timed_out(c)) return std::move(*answer);  // the lock goes back
  if (!c.transaction || c.transaction->write) {
    return c.fail(kRequestInvalid, "no active transaction");
  }
  ExplicitTransaction& t = *c.transaction;
  // Its statements so far read a snapshot: if another commit came since, what they returned (and
  // what the client may base this write on) is no longer the graph the writer would change.
  if (t.read && !t.database->graph().snapshot_current(t.read->snapshot())) {
    return c.fail(kTransactionOutdated, kSnapshotOutdated);
  }
  t.read.reset();
  t.write.emplace(std::move(tx));
  return std::get<BoltResponse>(
      run_in_transaction(c, std::move(w.query), std::move(w.parameters), w.t0));
}

std::optional<core::WriteTx> expire_transaction(BoltConnection& c) {
  if (!c.transaction || c.transaction->timed_out_after) return std::nullopt;
  ExplicitTransaction& t = *c.transaction;
  t.timed_out_after = since(t.began);
  // Streams of the transaction read its snapshot: they end with it, and the reader slot goes.
  c.clear_open_results();
  t.read.reset();
  std::optional<core::WriteTx> out = std::move(t.write);
  t.write.reset();
  return out;
}

std::optional<BoltResponse> transaction_timed_out(BoltConnection& c) {
  if (!c.transaction) return std::nullopt;
  ExplicitTransaction& t = *c.transaction;
  if (!t.timed_out_after) {
    const std::optional<Clock::time_point> deadline = t.deadline();
    if (!deadline || Clock::now() < *deadline) return std::nullopt;
    expire_transaction(c);  // the writer transaction rolls back as it goes
  }
  const nanoseconds after = *t.timed_out_after;
  const nanoseconds limit = t.limit.value_or(after);
  return c.fail(kTransactionTimedOut, timed_out_text(after, limit));
}

bool ends_only_a_snapshot(const BoltConnection& c) {
  return c.state == ConnectionState::TX_READY && c.transaction && !c.transaction->write &&
         c.open_results.empty();
}

BoltResponse handle_commit(BoltConnection& c) {
  if (auto answer = transaction_timed_out(c)) return std::move(*answer);
  c.clear_open_results();
  c.reset_transaction_settings();
  std::unique_ptr<ExplicitTransaction> t = std::move(c.transaction);
  if (!t) return c.fail(kRequestInvalid, "no active transaction");
  core::HybridTimestamp ts;
  if (t->write) {
    try {
      ts = t->write->commit();
    } catch (const core::GraphError& e) {
      return c.fail(kTransactionCommitFailed, e.what());
    }
    t->database->set_modified();
  } else {
    ts = core::HybridTimestamp::unpack(t->database->graph().last_commit());
  }
  t.reset();  // a read snapshot ends here
  c.last_bookmark = core::bookmark_text(ts);
  c.state = ConnectionState::READY;
  PackStreamMap meta;
  meta.emplace_back("bookmark", PS::string(*c.last_bookmark));
  meta.emplace_back("db", PS::string(c.database));
  return BoltResponse::success(std::move(meta));
}

BoltResponse handle_rollback(BoltConnection& c) {
  if (auto answer = transaction_timed_out(c)) return std::move(*answer);
  c.clear_open_results();
  c.transaction.reset();
  c.state = ConnectionState::READY;
  c.reset_transaction_settings();
  return BoltResponse::success({});
}

TransactionRunStep run_in_transaction(BoltConnection& c, std::string query,
                                      cypher::eval::ParameterMap parameters, Clock::time_point t0) {
  if (auto answer = transaction_timed_out(c)) return std::move(*answer);
  if (!c.transaction) return c.fail(kRequestInvalid, "no active transaction");
  ExplicitTransaction& t = *c.transaction;
  if (auto use = find_use_clause(query)) {
    if (c.registry->resolve_alias(*use) != c.database) {
      return status_failure(c, neo_status_code(ServerError(
                                   ServerError::Kind::Graph,
                                   "USE cannot switch databases inside an open transaction")));
    }
  }
  std::optional<std::int64_t> deadline;
  if (std::optional<Clock::time_point> end = t.deadline()) {
    deadline = deadline_after(std::chrono::duration_cast<nanoseconds>(*end - Clock::now()));
  }
  statement::release_pages_for_bulk(parameters);
  // Statements that differ only in their literals share one plan, as outside a transaction.
  const std::shared_ptr<const cypher::session::ParameterizedQuery> normalized =
      normalize_literals(query);
  const std::string_view prepare_text =
      normalized ? std::string_view(normalized->text) : std::string_view(query);
  if (normalized && !normalized->literals.empty()) {
    parameters = merge_literals(parameters, normalized.get());
  }
  cypher::executor::QueryResult result;
  std::unique_ptr<LiveStream> live;
  try {
    StatementThreadGuard guard(c.user, deadline, c.client_gone, c.database, query);
    // A write-mode transaction that has neither read nor written compiles against the database
    // as it stands, which is what its snapshot or its write transaction will see.
    std::optional<core::UnregisteredReadView> unheld;
    if (!t.write && !t.read) unheld.emplace(t.database->graph());
    const core::GraphAccess& graph =
        unheld ? static_cast<const core::GraphAccess&>(*unheld) : t.access();
    // Prepared on the transaction itself, so it sees the transaction's own schema changes: an
    // index the transaction created stamps its plans with a generation no other view has.
    const cypher::session::CachedPreparedQuery prepared =
        cypher::session::prepare_cached(graph, prepare_text, parameters, perf_trace_enabled());
    if (prepared.query->kind != cypher::executor::QueryKind::Read) {
      if (auto refusal = refuse_write(c, t.database, prepared.query->admin)) {
        return std::move(*refusal);
      }
      if (t.write_mode && !t.write) {
        // Allowed to write: the transaction becomes the writer before the statement runs.
        PendingFirstWrite w{t.database, std::move(query), std::move(parameters), t0, t.deadline()};
        return w;
      }
    } else if (t.write_mode && !t.write && !t.read) {
      statement::ReaderClaim claim =
          statement::begin_read_for(t.database->graph(), Clock::now(), reader_caller(c));
      if (claim.refusal) return read_refused(c, *claim.refusal);
      if (!claim.read) return read_begin_timed_out(c);
      t.read = std::make_shared<core::ReadTx>(std::move(*claim.read));
    }
    if (t.read && !t.write_mode && prepared.query->kind == cypher::executor::QueryKind::Read) {
      // A read transaction's snapshot cannot change under its statements: their rows are pulled
      // as the client reads them, never held whole. A write transaction's reads are collected
      // at once, as its later statements may change what they would see.
      cypher::session::PreparedStream opened =
          cypher::session::open_prepared_stream(*t.read, prepared.query, parameters);
      if (auto* stream = std::get_if<cypher::executor::ResultStream>(&opened)) {
        live = std::make_unique<LiveStream>(t.database, t.read, std::move(*stream), c.bolt_major);
      } else {
        result = std::move(std::get<cypher::executor::QueryResult>(opened));
      }
    } else {
      // Reads of a write-mode transaction are collected at once, as before its first write.
      result = cypher::session::execute_prepared(t.access(), prepared.query, parameters);
    }
  } catch (const cypher::CypherError& e) {
    const cypher::CypherError told =
        normalized ? cypher::session::error_in_original_text(e, *normalized) : e;
    return status_failure(c, neo_status_code(query_error_to_server_error(told)));
  } catch (const ServerError& e) {
    return status_failure(c, neo_status_code(e));
  }
  const nanoseconds elapsed = since(t0);
  c.tx_elapsed += elapsed;
  warn_if_slow(c, elapsed, query);

  if (live) return streamed_result(c, std::move(live), t0, elapsed, normalized.get());
  return materialized_result(c, std::move(result), t0, elapsed, normalized.get());
}

}  // namespace lumivale::server::bolt
