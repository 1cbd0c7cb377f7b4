// BeginTransaction, CommitTransaction and RollbackTransaction. A write transaction takes its
// database's writer lock at BEGIN (waited for in short slices, the pool thread given back between
// them, until the transaction's limit) and keeps it to its end; a read transaction is a snapshot.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/graph/graph_error.h"
#include "core/tx/shared_graph.h"
#include "server/grpc/operations.h"
#include "server/grpc/reader_slot.h"
#include "server/grpc/sessions/session_store.h"
#include "server/grpc/status.h"
#include "server/log.h"
#include "server/registry/database_handle.h"
#include "server/registry/database_registry.h"
#include "server/registry/grpc_bookmarks.h"

namespace lumivale::server::grpc_api {
namespace {

using Clock = std::chrono::steady_clock;
using ::grpc::StatusCode;

// The head of the line gives its pool thread back this often, to notice a cancelled call.
constexpr std::chrono::milliseconds kWriterSlice{50};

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
  if (Status s = registry::check_grpc_bookmarks(bookmarks, handle->graph()); !s.ok()) return s;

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
    // Write BEGINs of one database wait in line: only the head holds a pool thread while it
    // waits, so the transaction holding the lock always finds threads for its calls, and the
    // head takes the lock the moment it is let go.
    switch (store.enter_writer_line(database, call.ticket)) {
      case GrpcSessionStore::LinePlace::kQueued:
        return call.park();
      case GrpcSessionStore::LinePlace::kCancelled:
        return grpc_status_new(StatusCode::CANCELLED, "call cancelled");
      case GrpcSessionStore::LinePlace::kHead:
        break;
    }
    // The wait for the lock counts against the transaction's limit, from the call's start.
    const Clock::time_point deadline = call.started + limit;
    const Clock::time_point slice_end = std::min(Clock::now() + kWriterSlice, deadline);
    std::optional<core::WriteTx> write = handle->graph().begin_write_until(slice_end);
    if (!write) {
      const Clock::time_point now = Clock::now();
      if (call.ticket->cancelled()) {
        GrpcSessionStore::leave_writer_line(call.ticket);
        return grpc_status_new(StatusCode::CANCELLED, "call cancelled");
      }
      if (now < deadline) return call.later();
      GrpcSessionStore::leave_writer_line(call.ticket);
      return grpc_status_new(
          StatusCode::DEADLINE_EXCEEDED,
          "transaction timed out after " + std::to_string(whole_ms(now - call.started)) +
              "ms waiting for the write lock (limit: " + std::to_string(limit.count()) + "ms)");
    }
    GrpcSessionStore::leave_writer_line(call.ticket);
    session = std::make_shared<GrpcSession>(handle, database, call.caller.user_name, store.now(),
                                            limit, false);
    session->write.emplace(std::move(*write));
  }
  // A client gone meanwhile never learns the id: the transaction ends here instead of holding the
  // lock until its limit.
  if (call.ticket->cancelled()) return grpc_status_new(StatusCode::CANCELLED, "call cancelled");
  out.set_transaction_id(store.begin(std::move(session)));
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
