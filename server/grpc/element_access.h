// The one road of the node and relationship methods to the graph: a write as its own transaction
// on the default database (the writer lock waited for in short slices until the server's query
// time-out, the change, its read-back, the commit) or inside the server-side transaction the
// request names (reached through the session store); a read on a snapshot of the default
// database or inside the transaction.
//
// Includes the generated messages: for server/grpc/*.cpp only.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include "core/graph/graph_error.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "cypher/cypher_error.h"
#include "server/grpc/operations.h"
#include "server/grpc/reader_slot.h"
#include "server/grpc/sessions/first_write.h"
#include "server/grpc/sessions/session_store.h"
#include "server/grpc/status.h"
#include "server/registry/database_handle.h"

namespace lumivale::server::grpc_api {

namespace element_detail {
inline constexpr std::chrono::milliseconds kWriterSlice{5};
}

// The store keeps indexes in step but leaves constraints to the writer: every node or
// relationship a method creates or changes is checked as Cypher's writers check theirs. The
// broken rule's status, or OK.
Status check_node_rules(const core::GraphAccess& graph, std::uint64_t node);
Status check_edge_rules(const core::GraphAccess& graph, std::uint64_t edge);

// Runs `change(core::WriteTx&) -> Status` as described above. Autocommit: a failure drops the
// transaction, so nothing of it stays; success commits (INTERNAL with the store's text when that
// fails, the built answer then dropped by the caller) and marks the database modified. In a
// transaction: whatever `change` did stays there, failure or not. Authentication, the privilege
// and request checks come before.
template <class Change>
Status with_element_write(CallContext& call, const std::string& transaction_id, Change&& change) {
  using Clock = std::chrono::steady_clock;
  if (!transaction_id.empty()) {
    Acquired acquired =
        call.service.sessions->acquire(transaction_id, call.caller.user_name, call.ticket);
    if (acquired.queued) return call.park();
    if (!acquired.status.ok()) return acquired.status;
    GrpcSession& session = acquired.turn->session();
    if (Status s = become_writer(call, transaction_id, session); !s.ok()) return s;
    return change(*session.write);
  }
  std::shared_ptr<registry::DatabaseHandle> handle;
  std::string canonical;
  if (Status s = resolve_grpc_database(*call.service.registry, "", handle, canonical); !s.ok()) {
    return s;
  }
  if (handle->read_only()) {
    return grpc_status_new(StatusCode::PERMISSION_DENIED, "database is read-only");
  }
  const std::optional<Clock::time_point> deadline = call.deadline();
  Clock::time_point slice_end = Clock::now() + element_detail::kWriterSlice;
  if (deadline && *deadline < slice_end) slice_end = *deadline;
  std::optional<core::WriteTx> tx = handle->graph().begin_write_until(slice_end);
  if (!tx) {
    if (deadline && Clock::now() >= *deadline) {
      return grpc_status_new(StatusCode::DEADLINE_EXCEEDED, "query timeout exceeded");
    }
    return call.later();
  }
  if (Status s = change(*tx); !s.ok()) return s;  // the dropped transaction rolls back
  try {
    tx->commit();
  } catch (const core::GraphError& e) {
    return grpc_status_new(StatusCode::INTERNAL, e.what());
  }
  handle->set_modified();
  return Status::OK;
}

// Runs `read(const core::GraphAccess&) -> Status` on a snapshot of the default database (the
// reader slot released before the answer goes out) or inside the named transaction.
template <class Read>
Status with_element_read(CallContext& call, const std::string& transaction_id, Read&& read) {
  if (!transaction_id.empty()) {
    Acquired acquired =
        call.service.sessions->acquire(transaction_id, call.caller.user_name, call.ticket);
    if (acquired.queued) return call.park();
    if (!acquired.status.ok()) return acquired.status;
    GrpcSession& session = acquired.turn->session();
    if (session.write) return read(static_cast<const core::GraphAccess&>(*session.write));
    if (Status s = ensure_snapshot(call, session); !s.ok()) return s;
    return read(static_cast<const core::GraphAccess&>(*session.read));
  }
  std::shared_ptr<registry::DatabaseHandle> handle;
  std::string canonical;
  if (Status s = resolve_grpc_database(*call.service.registry, "", handle, canonical); !s.ok()) {
    return s;
  }
  std::variant<core::ReadTx, Status> claimed = claim_grpc_reader(call, handle->graph());
  if (auto* refused = std::get_if<Status>(&claimed)) return *refused;
  try {
    const core::ReadTx snapshot = std::move(std::get<core::ReadTx>(claimed));
    return read(static_cast<const core::GraphAccess&>(snapshot));
  } catch (const core::GraphError& e) {
    return graph_error_to_status(e);
  }
}

}  // namespace lumivale::server::grpc_api
