// GET /api/files: the database (.lmvb) and model (.lmvmodel) files of the data directory itself,
// with their sizes and whether they are open. Model files read "loaded": false: this server keeps
// no model store yet.
#include <filesystem>
#include <system_error>

#include "core/graph/property_value.h"
#include "server/http/response.h"
#include "server/http/routes/databases.h"
#include "server/registry/database_registry.h"

namespace lumivale::server::http {

using cypher::functions::JsonArray;
using cypher::functions::JsonObject;
using cypher::functions::JsonValue;

boost::asio::awaitable<HttpResponse> list_files_handler(HttpState state) {
  JsonArray files;
  const std::optional<std::filesystem::path>& dir = state.registry->data_dir();
  if (!dir) co_return json_into_response(JsonValue{std::move(files)});
  std::error_code ec;
  std::filesystem::directory_iterator it(*dir, ec);
  if (ec) co_return error_response(500, "failed to read data directory: " + ec.message());
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::filesystem::path& path = it->path();
    std::error_code fec;
    if (!std::filesystem::is_regular_file(path, fec)) continue;  // links followed
    const std::string filename = path.filename().string();
    const std::size_t dot = filename.rfind('.');
    if (dot == std::string::npos || dot == 0) continue;
    const std::string extension = filename.substr(dot + 1);
    const bool database = extension == "lmvb";
    if (!database && extension != "lmvmodel") continue;
    std::string stem = filename.substr(0, dot);
    if (!core::is_valid_utf8(stem)) stem = "unknown";
    const std::uintmax_t size = std::filesystem::file_size(path, fec);
    JsonObject o;
    o["bytes"] = JsonValue{static_cast<std::uint64_t>(fec ? 0 : size)};
    o["file"] = JsonValue{stem + "." + extension};
    o["kind"] = JsonValue{std::string(database ? "database" : "model")};
    o["loaded"] = JsonValue{database && state.registry->get(stem) != nullptr};
    o["name"] = JsonValue{std::move(stem)};
    files.push_back(JsonValue{std::move(o)});
  }
  co_return json_into_response(JsonValue{std::move(files)});
}

}  // namespace lumivale::server::http
