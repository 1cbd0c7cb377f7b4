// The Bolt request state machine: every request but PULL and GOODBYE is answered here, from HELLO
// and LOGON through RESET, DISCARD, ROUTE and TELEMETRY; RUN goes to run.h. In FAILED every
// request but RESET is answered IGNORED; the "unexpected X" answers leave the state alone.
#pragma once

#include <optional>
#include <vector>

#include "server/bolt/connection.h"
#include "server/bolt/messages.h"
#include "server/bolt/run.h"
#include "server/bolt/transaction.h"

namespace lumivale::server::bolt {

struct DispatchResult {
  std::vector<BoltResponse> responses;
  // An auto-commit write that waits for its database's writer lock (see run.h); the caller
  // takes the lock and completes it.
  std::optional<PendingWrite> write;
  // A read-mode BEGIN that waits for a reader slot.
  std::optional<PendingBegin> begin;
  // The first write of a write-mode transaction, waiting for the writer lock like `write`.
  std::optional<PendingFirstWrite> first_write;
};

// While no user exists only loopback peers are served: before a peer has logged on, any request
// but HELLO from another host (LOGON first of all) is answered with this one FAILURE and marks the
// connection closing. HELLO itself passes, so that drivers read the refusal as the answer to their
// logon and report its code. None when the peer is served.
std::optional<BoltResponse> refuse_remote_without_users(BoltConnection& connection);

// Answers one request (not PULL, not GOODBYE); consumes it. A refused peer (above) gets its
// FAILURE and nothing of the request is run. Runs engine work (bcrypt, preparing,
// executing), so the caller runs it off the I/O threads.
DispatchResult dispatch_bolt_request(BoltConnection& connection, BoltRequest request);

// Whether `request` is a log-on with credentials (LOGON, or HELLO carrying them) for a name that
// is not an administrator's: its bcrypt check runs on the control lane. Every other piece of
// session work (a HELLO without credentials, LOGOFF, ROUTE, TELEMETRY, RESET, an administrator's
// log-on) is quick or an administrator's, and runs on the administrators' lane, so that a crowd
// of other users' log-ons never keeps an administrator waiting.
bool hashes_for_another_user(const BoltConnection& connection, const BoltRequest& request);

}  // namespace lumivale::server::bolt
