// BeginTransaction, CommitTransaction and RollbackTransaction, and the first write of a write-mode
// transaction. A write transaction takes its database's writer lock at its first write (waited
// for in short slices, the pool thread given back between them, until the transaction's limit)
// and keeps it to its end; a read transaction is a snapshot.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/graph/graph_error.h"
#include "core/tx/shared_graph.h"
#include "server/grpc/bookmark_check.h"
#include "server/grpc/operations.h"
#include "server/grpc/reader_slot.h"
#include "server/grpc/sessions/first_write.h"
#include "server/grpc/sessions/session_store.h"
#include "server/grpc/status.h"
#include "server/log.h"
#include "server/registry/database_handle.h"
#include "server/registry/database_registry.h"

namespace lumivale::server::grpc_api {
namespace {

using Clock = std::chrono::steady_clock;

// A first write gives its pool thread back this often while the lock stays taken.
constexpr std::chrono::milliseconds kWriterSlice{5};

std::int64_t whole_ms(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace

Status begin_transaction(CallContext& call, const v1::BeginTransactionRequest& request,
                         v1::TransactionIdResponse& out) {
  if (Status s = call.authenticate(); !s.ok()) return s;
  if (!call.retried && !request.impersonate_user().empty()) {
    logger("lumivale_server::grpc").debug("impersonating user: {}", request.impersonate_user());
  }
  std::shared_ptr<registry::DatabaseHandle> handle;
  std::string database;
  if (Status s =
          resolve_grpc_database(*call.service.registry, request.database(), handle, database);
      !s.ok()) {
    return s;
  }
  const std::vector<std::string> bookmarks(request.bookmarks().begin(), request.bookmarks().end());
  if (Status s = check_grpc_bookmarks(bookmarks, handle->graph()); !s.ok()) return s;

  GrpcSessionStore& store = *call.service.sessions;
  const bool read_mode = request.access_mode() == "r" || request.access_mode() == "R";
  const ServerSettings* settings = call.service.settings.get();
  const std::chrono::milliseconds limit = GrpcSessionStore::transaction_limit(
      request.timeout_ms(), settings ? settings->query_timeout : std::nullopt,
      settings ? settings->transaction_timeout : std::nullopt);
  std::shared_ptr<GrpcSession> session;
  if (read_mode || handle->read_only()) {
    // Autocommit readers keep slots of their own: transactions take at most half of them.
    std::unique_ptr<ReadReservation> reservation = store.reserve_read(database);
    if (!reservation) {
      return grpc_status_new(StatusCode::RESOURCE_EXHAUSTED,
                             "too many open read transactions on '" + database + "' (max " +
                                 std::to_string(GrpcSessionStore::kMaxReadTransactions) + ")");
    }
    // A full reader table is waited out, up to the transaction's limit from the call's start.
    std::variant<core::ReadTx, Status> claimed =
        claim_grpc_reader(call, handle->graph(), call.started + limit);
    if (auto* refused = std::get_if<Status>(&claimed)) return *refused;
    std::optional<core::ReadTx> read(std::move(std::get<core::ReadTx>(claimed)));
    session = std::make_shared<GrpcSession>(handle, database, call.caller.user_name, store.now(),
                                            limit, read_mode);
    session->read.emplace(std::move(*read));
    session->reservation = std::move(reservation);
  } else {
    // Nothing is taken yet: the writer lock waits for the first write.
    session = std::make_shared<GrpcSession>(handle, database, call.caller.user_name, store.now(),
                                            limit, false);
    session->write_mode = true;
  }
  // A client gone meanwhile never learns the id: the transaction ends here instead of holding the
  // lock until its limit.
  if (call.ticket->cancelled()) return grpc_status_new(StatusCode::CANCELLED, "call cancelled");
  out.set_transaction_id(store.begin(std::move(session)));
  return Status::OK;
}

Status ensure_snapshot(CallContext& call, GrpcSession& session) {
  if (session.write || session.read) return Status::OK;
  statement::ReaderClaim claim = statement::begin_read_for(
      session.database->graph(), std::chrono::steady_clock::now(), grpc_reader_caller(call));
  if (claim.refusal) return grpc_status_new(StatusCode::RESOURCE_EXHAUSTED, *claim.refusal);
  if (!claim.read) {
    return grpc_status_new(StatusCode::RESOURCE_EXHAUSTED, statement::too_many_readers_text());
  }
  session.read.emplace(std::move(*claim.read));
  return Status::OK;
}

Status become_writer(CallContext& call, const std::string& transaction_id, GrpcSession& session) {
  if (session.write) return Status::OK;
  if (!session.write_mode) {
    return grpc_status_new(
        StatusCode::PERMISSION_DENIED,
        session.read_mode ? "writing in read access mode not allowed" : "database is read-only");
  }
  if (call.ticket && call.ticket->cancelled()) {
    return grpc_status_new(StatusCode::CANCELLED, "call cancelled");
  }
  core::SharedGraph& graph = session.database->graph();
  const Clock::time_point deadline = session.end_point();
  const Clock::time_point slice_end = std::min(Clock::now() + kWriterSlice, deadline);
  std::optional<core::WriteTx> write = graph.begin_write_until(slice_end);
  if (!write) {
    const Clock::time_point now = Clock::now();
    if (now < deadline) return call.later();
    return grpc_status_new(
        StatusCode::DEADLINE_EXCEEDED,
        "transaction timed out after " + std::to_string(whole_ms(now - session.began_at)) +
            "ms waiting for the write lock (limit: " + std::to_string(session.limit.count()) +
            "ms)");
  }
  // What its reads returned (and what the client may base this write on) must still be the graph
  // the writer changes.
  if (session.read && !graph.snapshot_current(session.read->snapshot())) {
    write.reset();
    session.read.reset();
    (void)call.service.sessions->rollback(transaction_id, call.caller.user_name);
    return grpc_status_new(StatusCode::ABORTED, std::string(kSnapshotOutdated));
  }
  session.read.reset();
  session.write.emplace(std::move(*write));
  return Status::OK;
}

Status commit_transaction(CallContext& call, const v1::CommitTransactionRequest& request,
                          v1::CommitResponse& out) {
  if (Status s = call.authenticate(); !s.ok()) return s;
  std::string bookmark;
  if (Status s =
          call.service.sessions->commit(request.transaction_id(), call.caller.user_name, bookmark);
      !s.ok()) {
    return s;
  }
  out.set_bookmark(std::move(bookmark));
  return Status::OK;
}

Status rollback_transaction(CallContext& call, const v1::RollbackTransactionRequest& request,
                            v1::EmptyResponse&) {
  if (Status s = call.authenticate(); !s.ok()) return s;
  return call.service.sessions->rollback(request.transaction_id(), call.caller.user_name);
}

}  // namespace lumivale::server::grpc_api
