// DELETE /api/files/{name}: a database file that no open database uses, or a model file and the
// store's model of that name. The database arm holds the database-operation permit from the
// loaded check to the removal, so no load of the file can start in between.
#include <filesystem>
#include <system_error>

#include "platform/file.h"
#include "server/blocking.h"
#include "server/http/response.h"
#include "server/http/routes/file_routes.h"
#include "server/http/routes/model_store_port.h"
#include "server/http/routes/query.h"
#include "server/log.h"
#include "server/registry/database_registry.h"

namespace lumivale::server::http {
namespace {

bool regular_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);  // links followed
}

// Removes `path` on the blocking pool; the failure text after `prefix`, or none.
boost::asio::awaitable<std::optional<std::string>> remove_on_pool(std::filesystem::path path,
                                                                   std::string prefix) {
  auto remove = [path]() -> std::optional<std::string> {
    std::error_code ec;
    platform::remove_file(path, ec);
    if (ec) return ec.message();
    return std::nullopt;
  };
  std::optional<std::string> failed;
  try {
    failed = co_await run_blocking(std::move(remove));
  } catch (const std::exception&) {
    failed = "background task failed";
  }
  if (failed) co_return prefix + *failed;
  co_return std::nullopt;
}

}  // namespace

boost::asio::awaitable<HttpResponse> delete_file_handler(HttpState state, HttpRequest& request,
                                                         const PathParams& params) {
  const FileRequest r = treat_file_request(params, request.query);
  const std::optional<std::filesystem::path>& dir = state.registry->data_dir();
  if (!dir) co_return error_response(400, "no data directory configured");
  if (std::optional<std::string> refusal = file_name_refusal(r)) {
    co_return error_response(400, *refusal);
  }
  const std::filesystem::path path = *dir / r.file_name();
  const std::string not_found = "file '" + r.file_name() + "' not found";
  if (!regular_file(path)) co_return error_response(404, not_found);
  if (!r.model) {
    std::optional<DbOperationPermit> permit = state.db_op_guard->try_acquire();
    if (!permit) co_return error_response(409, kDbOperationBusy);
    if (state.registry->get(r.name)) {
      co_return error_response(409,
                               "database '" + r.name + "' is currently loaded — drop it first");
    }
    std::optional<std::string> failed = co_await remove_on_pool(path, "failed to delete file: ");
    if (failed) co_return error_response(500, *failed);
    logger(kRoutesTarget).info("deleted file '{}'", r.file_name());
    co_return json_into_response(ok_object());
  }
  // The store deletes the model's file too.
  auto remove = [&store = model_store(state), &r] { return store.remove_model(r.name); };
  co_await run_blocking(std::move(remove));
  if (regular_file(path)) {
    std::optional<std::string> failed =
        co_await remove_on_pool(path, "failed to delete model file: ");
    if (failed) co_return error_response(500, *failed);
  }
  logger(kRoutesTarget).info("deleted model file '{}'", r.file_name());
  co_return json_into_response(ok_object());
}

}  // namespace lumivale::server::http
