// The moment a write-mode server-side transaction becomes its database's writer: at its first
// write, never at BEGIN, so a BEGIN left idle (or one by a user who may not write) keeps no other
// writer waiting.
//
// Includes the generated status type: for server/grpc/*.cpp only.
#pragma once

#include <string>
#include <string_view>

#include "core/tx/read_view.h"
#include "server/grpc/call_status.h"

namespace lumivale::server::grpc_api {

struct CallContext;
class GrpcSession;

inline constexpr std::string_view kSnapshotOutdated =
    "the transaction read data that another transaction has changed since; retry the "
    "transaction";

// For a call that holds the turn of `session` (the transaction `transaction_id`) and is about to
// write in it, after the privilege checks: OK once the session holds the write transaction. The
// lock is tried for a short slice; while it stays taken the call runs again later (call.later(),
// the turn given back meanwhile) until the transaction's limit (DEADLINE_EXCEEDED). A read
// transaction is refused as before. A transaction whose earlier reads used a snapshot that a
// commit has passed since is rolled back and the call fails ABORTED with kSnapshotOutdated:
// nothing was written, and the client retries the whole transaction.
Status become_writer(CallContext& call, const std::string& transaction_id, GrpcSession& session);

// The snapshot a write-mode transaction's reads use before its first write, taken at the first
// read for the call's user, as every read is (RESOURCE_EXHAUSTED when no reader slot is free or
// the user holds its share of them). OK at once when the session holds either.
Status ensure_snapshot(CallContext& call, GrpcSession& session);

}  // namespace lumivale::server::grpc_api
