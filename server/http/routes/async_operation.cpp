#include "server/http/routes/async_operation.h"

#include <memory>
#include <utility>

#include "server/blocking.h"
#include "server/http/response.h"
#include "server/registry/registry_error.h"

namespace lumivale::server::http {

using cypher::functions::JsonObject;
using cypher::functions::JsonValue;

OperationOutcome run_operation(const GuardedOperation& op) {
  OperationOutcome out;
  try {
    out.result = op.work();
  } catch (const registry::RegistryError& e) {
    out.error = e.what();
    out.error_status = op.refusal_status(out.error);
  } catch (const std::exception& e) {
    out.error = std::string("internal error: ") + e.what();
    out.error_status = 500;
  }
  return out;
}

boost::asio::awaitable<HttpResponse> run_guarded(HttpState state, bool async, GuardedOperation op) {
  std::optional<DbOperationPermit> taken = state.db_op_guard->try_acquire();
  if (!taken) co_return error_response(409, kDbOperationBusy);
  auto permit = std::make_shared<std::optional<DbOperationPermit>>(std::move(taken));
  if (op.on_accepted) op.on_accepted();
  // Shared, and the work named before it is awaited: a lambda that moves a coroutine parameter
  // inside the awaited expression is destroyed twice by g++ 12.
  auto shared_op = std::make_shared<const GuardedOperation>(std::move(op));

  if (!async) {
    auto work = [permit, shared_op] {
      OperationOutcome o = run_operation(*shared_op);
      permit->reset();
      return o;
    };
    OperationOutcome outcome = co_await run_blocking(std::move(work));
    permit->reset();  // already released by the work; kept for an exception of the hand-off
    if (outcome.result) co_return json_into_response(*outcome.result);
    co_return error_response(outcome.error_status, outcome.error);
  }

  const std::string id = state.tasks->create(shared_op->name);
  // Counted as blocking work, so shutdown waits for it like for any statement.
  detail::blocking_task_started();
  boost::asio::post(blocking_pool(), [permit, shared_op, tasks = state.tasks, id] {
    OperationOutcome o = run_operation(*shared_op);
    permit->reset();
    if (o.result) {
      tasks->complete(id, std::move(*o.result));
    } else {
      tasks->fail(id, std::move(o.error));
    }
    detail::blocking_task_finished();
  });
  JsonObject body;
  body["taskId"] = JsonValue{id};
  co_return json_into_response(JsonValue{std::move(body)}, 202);
}

}  // namespace lumivale::server::http
