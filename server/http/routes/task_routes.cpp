// The save writes exactly what the orderly shutdown writes: every modified, writable database
// with a file, the default one carrying the user catalogue (empty without users), so a process
// killed after a save comes back with the same data and the same users. Both forms run on the
// blocking pool: the synchronous one waits there, not on an I/O thread.
#include "server/http/routes/task_routes.h"

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "server/auth/catalog_changes.h"
#include "server/auth/shared_auth_catalog.h"
#include "server/blocking.h"
#include "server/http/extract.h"
#include "server/http/response.h"
#include "server/http/tasks/async_param.h"
#include "server/registry/database_registry.h"

namespace lumivale::server::http {
namespace {

using cypher::functions::JsonObject;
using cypher::functions::JsonValue;

JsonValue status_ok() {
  JsonObject o;
  o["status"] = JsonValue{std::string("ok")};
  return JsonValue{std::move(o)};
}

}  // namespace

std::optional<std::string> save_everything(registry::DatabaseRegistry& registry,
                                           const auth::SharedAuthCatalog* users) {
  try {
    // No user change may store a newer catalogue between reading this one and writing it.
    std::unique_lock<std::mutex> changes = auth::hold_catalogue_changes();
    std::optional<std::vector<std::uint8_t>> bytes;
    if (users) bytes = users->bytes_to_store();
    registry.save_all(bytes);
  } catch (const std::exception& e) {
    return std::string("save failed: ") + e.what();
  }
  return std::nullopt;
}

boost::asio::awaitable<HttpResponse> task_status_handler(HttpState state,
                                                         const PathParams& params) {
  const std::string& id = path_param(params, "id");
  std::optional<TaskInfo> task = state.tasks->get(id);
  if (!task) co_return error_response(404, "task not found: " + id);
  co_return json_into_response(task_json(*task));
}

boost::asio::awaitable<HttpResponse> save_handler(HttpState state, HttpRequest& request) {
  const bool async = parse_async_param(request.query);
  if (!async) {
    // Named before it is awaited: g++ 12 destroys a capturing temporary of an awaited
    // expression twice.
    auto save = [registry = state.registry, users = state.auth_catalog] {
      return save_everything(*registry, users.get());
    };
    std::optional<std::string> failed = co_await run_blocking(std::move(save));
    if (failed) co_return error_response(500, *failed);
    co_return json_into_response(status_ok());
  }

  const std::string id = state.tasks->create("save");
  // Counted as blocking work, so shutdown waits for a save still writing.
  detail::blocking_task_started();
  boost::asio::post(blocking_pool(), [registry = state.registry, users = state.auth_catalog,
                                      tasks = state.tasks, id] {
    if (std::optional<std::string> failed = save_everything(*registry, users.get())) {
      tasks->fail(id, std::move(*failed));
    } else {
      tasks->complete(id, status_ok());
    }
    detail::blocking_task_finished();
  });
  JsonObject accepted;
  accepted["taskId"] = JsonValue{id};
  co_return json_into_response(JsonValue{std::move(accepted)}, 202);
}

}  // namespace lumivale::server::http
