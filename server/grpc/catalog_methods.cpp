// The catalogue reads (names in use, counts) and the index changes of the gRPC service. The reads
// take one snapshot of the default database; the index changes are autocommit writes of their
// own, or changes inside a server-side transaction named by `transaction_id`.
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/graph/graph_error.h"
#include "core/interner.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "cypher/cypher_error.h"
#include "cypher/session/plan_cache.h"
#include "cypher/statement_deadline.h"
#include "server/grpc/operations.h"
#include "server/grpc/reader_slot.h"
#include "server/grpc/sessions/first_write.h"
#include "server/grpc/sessions/session_store.h"
#include "server/grpc/status.h"
#include "server/registry/database_registry.h"

namespace lumivale::server::grpc_api {
namespace {

using Clock = std::chrono::steady_clock;

// A slice of the wait for the writer lock; between slices the call gives its pool thread back.
constexpr std::chrono::milliseconds kWriterSlice{5};

Status default_database(const CallContext& call, std::shared_ptr<registry::DatabaseHandle>& out) {
  std::string canonical;
  return resolve_grpc_database(*call.service.registry, "", out, canonical);
}

// Runs `fn(const core::ReadTx&)` on a snapshot of the default database, once a reader slot is
// free (see reader_slot.h); RESOURCE_EXHAUSTED when every slot stayed taken.
template <class F>
Status with_snapshot(CallContext& call, F&& fn) {
  if (Status s = call.authenticate(); !s.ok()) return s;
  std::shared_ptr<registry::DatabaseHandle> handle;
  if (Status s = default_database(call, handle); !s.ok()) return s;
  std::variant<core::ReadTx, Status> claimed = claim_grpc_reader(call, handle->graph());
  if (auto* refused = std::get_if<Status>(&claimed)) return *refused;
  try {
    const core::ReadTx read = std::move(std::get<core::ReadTx>(claimed));
    fn(read);
  } catch (const core::GraphError& e) {
    return graph_error_to_status(e);
  }
  return Status::OK;
}

void write_names(std::vector<std::string> names, v1::NameListResponse& out) {
  // Byte order, each once.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  for (std::string& n : names) out.add_names(std::move(n));
}

// The property keys carried at the snapshot: every visible node and relationship is read, since
// the interner also knows keys no entity carries any more. One that vanished between the listing
// and its read is skipped.
std::vector<std::string> carried_property_keys(const core::ReadTx& read) {
  std::vector<std::uint32_t> ids;
  const auto take = [&ids](const core::CompactProps& props) {
    for (const std::uint32_t key : props.keys()) ids.push_back(key);
  };
  for (const std::uint64_t id : read.all_node_ids()) {
    try {
      take(read.get_node(id)->properties);
    } catch (const core::GraphError&) {
    }
    if (ids.size() > 4096) {
      std::sort(ids.begin(), ids.end());
      ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    }
  }
  for (const std::uint64_t id : read.all_edge_ids()) {
    try {
      take(read.get_edge(id)->properties);
    } catch (const core::GraphError&) {
    }
    if (ids.size() > 4096) {
      std::sort(ids.begin(), ids.end());
      ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    }
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  const core::Interner& interner = read.interner();
  std::vector<std::string> names;
  names.reserve(ids.size());
  for (const std::uint32_t id : ids) {
    if (auto name = interner.try_name(id)) names.emplace_back(*name);
  }
  return names;
}

// An index change as a write of its own on the default database, or inside the named
// server-side transaction. `change(GraphAccess&)` makes it and throws the store's error.
template <class Change>
Status change_index(CallContext& call, const std::string& transaction_id, Change&& change) {
  if (Status s = call.authenticate(); !s.ok()) return s;
  if (Status s = require_write_privilege(call.caller); !s.ok()) return s;
  if (!transaction_id.empty()) {
    // Inside the transaction: undone by its rollback, logged with its commit.
    Acquired acquired =
        call.service.sessions->acquire(transaction_id, call.caller.user_name, call.ticket);
    if (acquired.queued) return call.park();
    if (!acquired.status.ok()) return acquired.status;
    GrpcSession& session = acquired.turn->session();
    if (Status s = become_writer(call, transaction_id, session); !s.ok()) return s;
    const core::WriteTx::Savepoint mark = session.write->savepoint();
    try {
      change(*session.write);
    } catch (const core::GraphError& e) {
      session.write->rollback_to(mark);
      return graph_error_to_status(e);
    }
    return Status::OK;
  }
  std::shared_ptr<registry::DatabaseHandle> handle;
  if (Status s = default_database(call, handle); !s.ok()) return s;
  if (handle->read_only()) {
    return grpc_status_new(StatusCode::PERMISSION_DENIED, "database is read-only");
  }
  const std::optional<Clock::time_point> deadline = call.deadline();
  Clock::time_point slice_end = Clock::now() + kWriterSlice;
  if (deadline && *deadline < slice_end) slice_end = *deadline;
  std::optional<core::WriteTx> tx = handle->graph().begin_write_until(slice_end);
  if (!tx) {
    if (deadline && Clock::now() >= *deadline) {
      return grpc_error_status(cypher::CypherError::runtime(cypher::kQueryTimedOutMessage));
    }
    return call.later();
  }
  try {
    change(*tx);
  } catch (const core::GraphError& e) {
    return graph_error_to_status(e);  // the dropped transaction undoes what it did
  }
  try {
    tx->commit();
  } catch (const core::GraphError& e) {
    return grpc_status_new(StatusCode::INTERNAL, e.what());
  }
  handle->set_modified();
  // Cached plans already miss after a schema change (they carry its generation); emptying the
  // cache is a second guard.
  cypher::session::process_plan_cache().clear();
  return Status::OK;
}

}  // namespace

Status get_labels(CallContext& call, const v1::EmptyRequest&, v1::NameListResponse& out) {
  // The store's label sets hold exactly the labels some node carries, read at the snapshot.
  return with_snapshot(call, [&](const core::ReadTx& read) { write_names(read.labels(), out); });
}

Status get_relationship_types(CallContext& call, const v1::EmptyRequest&,
                              v1::NameListResponse& out) {
  return with_snapshot(
      call, [&](const core::ReadTx& read) { write_names(read.relationship_types(), out); });
}

Status get_property_keys(CallContext& call, const v1::EmptyRequest&, v1::NameListResponse& out) {
  return with_snapshot(
      call, [&](const core::ReadTx& read) { write_names(carried_property_keys(read), out); });
}

Status get_node_count(CallContext& call, const v1::EmptyRequest&, v1::CountResponse& out) {
  return with_snapshot(call, [&](const core::ReadTx& read) { out.set_count(read.node_count()); });
}

Status get_edge_count(CallContext& call, const v1::EmptyRequest&, v1::CountResponse& out) {
  return with_snapshot(call, [&](const core::ReadTx& read) { out.set_count(read.edge_count()); });
}

Status create_index(CallContext& call, const v1::CreateIndexRequest& request, v1::EmptyResponse&) {
  return change_index(call, request.transaction_id(), [&](core::WriteTx& tx) {
    tx.create_index(request.name(), request.label(), request.property());
  });
}

Status drop_index(CallContext& call, const v1::DropIndexRequest& request, v1::EmptyResponse&) {
  return change_index(call, request.transaction_id(),
                      [&](core::WriteTx& tx) { tx.drop_index(request.name()); });
}

}  // namespace lumivale::server::grpc_api
