// A gRPC operation's reader slot, waited for as on every front end (statement/reader_wait.h): one
// slice per run of the operation, which the dispatcher runs again shortly after (call.later())
// while the table stays full, holding no thread in between. A run on one of gRPC's own threads
// only tries.
#pragma once

#include <chrono>
#include <optional>
#include <variant>

#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "server/auth/privilege.h"
#include "server/auth/role.h"
#include "server/grpc/call_status.h"
#include "server/grpc/service.h"
#include "server/grpc/status.h"
#include "server/statement/reader_wait.h"

namespace lumivale::server::grpc_api {

// Who the call's reads are for: its logged-on user, and whether it has ADMIN's rights.
inline statement::ReaderCaller grpc_reader_caller(const CallContext& call) {
  const std::uint8_t role = call.caller.role ? call.caller.role->byte() : auth::Role::kNoRole;
  return {call.caller.user_name, !auth::privilege_refusal(role, true, false).has_value()};
}

// The read transaction, or the status the operation returns now: the call's run again (the
// table is full and the wait goes on) or RESOURCE_EXHAUSTED once the wait has lasted until
// `own_deadline` (the operation's own time limit; none: the server's query time-out, else its
// transaction bound), or at once when the caller's user holds its share of the slots.
inline std::variant<core::ReadTx, Status> claim_grpc_reader(
    CallContext& call, core::SharedGraph& graph,
    std::optional<std::chrono::steady_clock::time_point> own_deadline = std::nullopt) {
  static const ServerSettings kDefaults;
  const ServerSettings& settings = call.service.settings ? *call.service.settings : kDefaults;
  if (!own_deadline) own_deadline = call.deadline();
  const std::optional<std::chrono::steady_clock::time_point> deadline =
      statement::reader_wait_deadline(call.started, own_deadline, settings);
  // A caller without ADMIN's rights leaves the administrators' slots free.
  const statement::ReaderCaller caller = grpc_reader_caller(call);
  statement::ReaderClaim claim =
      call.on_io_thread ? statement::begin_read_for(graph, std::chrono::steady_clock::now(), caller)
                        : statement::claim_reader_slice(graph, deadline, caller);
  if (claim.read) return std::move(*claim.read);
  if (claim.refusal) return grpc_status_new(StatusCode::RESOURCE_EXHAUSTED, *claim.refusal);
  if (!call.on_io_thread && statement::reader_wait_over(deadline)) {
    return grpc_status_new(StatusCode::RESOURCE_EXHAUSTED, statement::too_many_readers_text());
  }
  return call.later();
}

}  // namespace lumivale::server::grpc_api
