// The request pattern of the guarded database operations (load, unload, drop, rename): one at a
// time through the database-operation permit, taken without waiting; the work on the blocking
// pool, awaited or, with `?async=true`, left to run as a background task answered by 202
// {"taskId": …}. The permit travels with the work and is given back as soon as the registry call
// returns, before the task is marked, so a finished task always means the guard is free.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "cypher/functions/json.h"
#include "server/asio.h"
#include "server/http/http_state.h"
#include "server/http/request.h"

namespace lumivale::server::http {

// What one operation gave: the success JSON, or a refusal with the status of its synchronous
// answer. A registry refusal is a RegistryError thrown by the work; other exceptions end it as
// "internal error: …" (500).
struct OperationOutcome {
  std::optional<cypher::functions::JsonValue> result;
  std::string error;
  int error_status = 400;
};

// The work of one operation; throws RegistryError for a refusal. `refusal_status` maps a refusal
// message to the synchronous answer's status.
struct GuardedOperation {
  std::string name;  // the task's operation name
  std::function<cypher::functions::JsonValue()> work;
  std::function<int(const std::string&)> refusal_status = [](const std::string&) { return 400; };
  // Called once the permit is taken, before the work is handed over (not when busy).
  std::function<void()> on_accepted;
};

// Runs `op` behind the guard: 409 when another operation holds it; otherwise the synchronous
// answer, or 202 with the new task's id when `async`.
boost::asio::awaitable<HttpResponse> run_guarded(HttpState state, bool async, GuardedOperation op);

// Runs the work once and turns what it threw into an outcome.
OperationOutcome run_operation(const GuardedOperation& op);

}  // namespace lumivale::server::http
