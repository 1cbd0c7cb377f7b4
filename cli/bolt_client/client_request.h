// The requests the shell sends: the same thirteen messages a server reads, turned into the
// structures that go on the wire.
#pragma once

#include "server/bolt/messages.h"

namespace lumivale::cli::bolt {

using server::bolt::PackStreamMap;
using server::packstream::PackStreamValue;

// Hello, Logon, Logoff, Run, Pull, Discard, Begin, Commit, Rollback, Reset, Goodbye, Route,
// Telemetry, in this order.
using ClientRequest = server::bolt::BoltRequest;

// The request as the structure that is sent: its tag, its fields in wire order (an absent Route
// database as Null). The request is copied, not changed.
PackStreamValue request_structure(const ClientRequest& request);

}  // namespace lumivale::cli::bolt
