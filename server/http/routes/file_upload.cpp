// PUT /api/files/{name}: a database or model file as the raw body. Into the data directory the
// body goes under a hidden temporary name, flushed, then renamed into place without replacing,
// so no half-written file ever carries a final name (nor one the start-up scan would open) and
// two uploads of one name end with one file. Without a data directory a database is loaded into
// memory from a temporary file in a private directory, and a model is given to the store as bytes.
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/graph/property_value.h"
#include "platform/file.h"
#include "platform/random.h"
#include "server/blocking.h"
#include "server/http/response.h"
#include "server/http/routes/file_routes.h"
#include "server/http/routes/model_store_port.h"
#include "server/http/routes/query.h"
#include "server/http/routes/stream_to_file.h"
#include "server/log.h"
#include "server/registry/database_registry.h"

namespace lumivale::server::http {
namespace {

using cypher::functions::JsonObject;
using cypher::functions::JsonValue;

spdlog::logger& log() { return logger(kRoutesTarget); }

constexpr std::string_view kCreateFailed = "failed to create file:";

std::string random_hex8() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::uint64_t bits = platform::os_random_u64();
  std::string out(8, '0');
  for (char& c : out) {
    c = kHex[bits & 15];
    bits >>= 4;
  }
  return out;
}

// Removes what a request created unless it was handed on; synchronous, so that even a request
// dropped mid-way leaves nothing.
class Cleanup {
 public:
  explicit Cleanup(std::filesystem::path path, bool whole_directory = false)
      : path_(std::move(path)), directory_(whole_directory) {}
  Cleanup(const Cleanup&) = delete;
  Cleanup& operator=(const Cleanup&) = delete;
  ~Cleanup() { run(); }
  void release() { path_.clear(); }
  void run() {
    if (path_.empty()) return;
    std::error_code ec;
    if (directory_) {
      std::filesystem::remove_all(path_, ec);
    } else {
      platform::remove_file(path_, ec);
    }
    path_.clear();
  }

 private:
  std::filesystem::path path_;
  bool directory_;
};

bool something_at(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  // A status that cannot be read counts as taken: nothing is written over the unknown.
  if (ec) return ec != std::errc::no_such_file_or_directory;
  return status.type() != std::filesystem::file_type::not_found;
}

JsonValue upload_answer(const FileRequest& r, std::uint64_t bytes) {
  JsonObject o;
  o["bytes"] = JsonValue{bytes};
  o["file"] = JsonValue{r.file_name()};
  if (r.model) o["kind"] = JsonValue{std::string("model")};
  o["name"] = JsonValue{r.name};
  o["ok"] = JsonValue{true};
  return JsonValue{std::move(o)};
}

std::string exists_text(const FileRequest& r) {
  return "file '" + r.file_name() + "' already exists — " +
         (r.model ? "delete it first" : "drop it first");
}

// The body into `dir` under a temporary name, then renamed to the request's file name. The
// bytes, or the answer of a failure (everything this request created removed).
struct Placed {
  std::uint64_t bytes = 0;
  std::optional<HttpResponse> failure;
};

boost::asio::awaitable<Placed> place_in_directory(const FileRequest& r,
                                                  const std::filesystem::path& dir,
                                                  BodyStream& body) {
  Placed placed;
  const std::filesystem::path final_path = dir / r.file_name();
  const std::filesystem::path temp = dir / ("." + r.file_name() + ".upload-" + random_hex8());
  Cleanup cleanup(temp);
  std::optional<std::string> magic;
  if (!r.model) magic = std::string(kDatabaseMagic);
  const StreamResult written =
      co_await stream_to_file(std::move(magic), temp, body, CreateMode::kNewOnly);
  if (!written.ok()) {
    // A creation that failed made nothing of ours to remove.
    if (written.error.starts_with(kCreateFailed)) cleanup.release();
    placed.failure = error_response(400, written.error);
    co_return placed;
  }
  auto rename = [temp, final_path, dir]() -> std::optional<std::error_code> {
    try {
      platform::rename_file_no_replace(temp, final_path);
    } catch (const std::system_error& e) {
      return e.code();
    }
    try {
      platform::sync_directory(dir);
    } catch (const std::system_error&) {
      // The file is complete and named; only its name's durability waits for the next flush.
    }
    return std::nullopt;
  };
  const std::optional<std::error_code> failed = co_await run_blocking(std::move(rename));
  if (failed) {
    placed.failure = *failed == std::errc::file_exists
                         ? error_response(409, exists_text(r))
                         : error_response(500, "failed to create file: " + failed->message());
    co_return placed;
  }
  cleanup.release();
  placed.bytes = written.bytes;
  co_return placed;
}

boost::asio::awaitable<HttpResponse> upload_to_directory(HttpState state, const FileRequest& r,
                                                         const std::filesystem::path& dir,
                                                         BodyStream& body) {
  const std::filesystem::path final_path = dir / r.file_name();
  if (something_at(final_path)) co_return error_response(409, exists_text(r));
  log().info("upload starting: '{}'", r.file_name());
  Placed placed = co_await place_in_directory(r, dir, body);
  if (placed.failure) co_return std::move(*placed.failure);
  if (!r.model) {
    log().info("uploaded '{}' ({} bytes) — use POST /api/databases/load to load it",
               r.file_name(), placed.bytes);
    co_return json_into_response(upload_answer(r, placed.bytes));
  }
  // Decoding a model reads the whole file: on the pool, like the other file work.
  auto register_file = [&store = model_store(state), &r, &final_path] {
    return store.register_model_file(r.name, final_path);
  };
  std::optional<std::string> refused = co_await run_blocking(std::move(register_file));
  if (refused) {
    std::error_code ec;
    platform::remove_file(final_path, ec);
    co_return error_response(400, *refused);
  }
  log().info("uploaded and registered model '{}' ({} bytes)", r.file_name(), placed.bytes);
  co_return json_into_response(upload_answer(r, placed.bytes));
}

boost::asio::awaitable<HttpResponse> upload_database_in_memory(HttpState state,
                                                               const FileRequest& r,
                                                               BodyStream& body) {
  if (state.registry->get(r.name)) {
    co_return error_response(409, "database '" + r.name + "' already exists — drop it first");
  }
  std::optional<DbOperationPermit> permit = state.db_op_guard->try_acquire();
  if (!permit) co_return error_response(409, kDbOperationBusy);
  // The temporary file sits in a directory of its own that only this user may enter, so no
  // one else can plant a link under its name.
  std::filesystem::path dir;
  try {
    dir = platform::make_private_temp_dir("lumivale_upload_");
  } catch (const std::system_error& e) {
    co_return error_response(400, "failed to create file: " + e.code().message());
  }
  Cleanup cleanup(dir, true);
  // Declared after the clean-up, so a failed upload gives the permit back before its files go:
  // whoever sees the files gone may start the next operation.
  std::optional<DbOperationPermit> held = std::move(permit);
  const std::filesystem::path temp = dir / ("lumivale_upload_" + r.name + ".lmvb");
  const StreamResult written = co_await stream_to_file(std::string(kDatabaseMagic), temp, body,
                                                       CreateMode::kNewOnly);
  if (!written.ok()) co_return error_response(400, written.error);
  // From here the job owns the file, its directory and the permit: a request dropped while it
  // loads leaves it to run to its end.
  cleanup.release();
  auto load = [registry = state.registry, name = r.name, temp, dir,
               permit = std::move(*held)]() mutable -> std::optional<std::string> {
    Cleanup files(dir, true);
    DbOperationPermit held = std::move(permit);
    try {
      registry->load_database_in_memory(name, temp);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::nullopt;
  };
  std::optional<std::string> failed;
  try {
    failed = co_await run_blocking(std::move(load));
  } catch (const std::exception& e) {
    co_return error_response(500, std::string("load task failed: ") + e.what());
  }
  if (failed) co_return error_response(400, *failed);
  log().info("uploaded and loaded '{}' ({} bytes, in-memory only)", r.file_name(), written.bytes);
  JsonObject o;
  o["bytes"] = JsonValue{written.bytes};
  o["loaded"] = JsonValue{true};
  o["name"] = JsonValue{r.name};
  o["ok"] = JsonValue{true};
  co_return json_into_response(JsonValue{std::move(o)});
}

boost::asio::awaitable<HttpResponse> upload_model_in_memory(HttpState state, const FileRequest& r,
                                                            BodyStream& body) {
  GatheredBody gathered = co_await gather_body(body);
  if (!gathered.error.empty()) co_return error_response(400, gathered.error);
  auto register_bytes = [&store = model_store(state), &r, &gathered] {
    return store.register_model_bytes(r.name, gathered.bytes);
  };
  std::optional<std::string> refused = co_await run_blocking(std::move(register_bytes));
  if (refused) co_return error_response(400, *refused);
  log().info("uploaded model '{}' to in-memory store ({} bytes)", r.file_name(),
             gathered.bytes.size());
  JsonObject o;
  o["bytes"] = JsonValue{static_cast<std::uint64_t>(gathered.bytes.size())};
  o["file"] = JsonValue{r.file_name()};
  o["in_memory_only"] = JsonValue{true};
  o["kind"] = JsonValue{std::string("model")};
  o["name"] = JsonValue{r.name};
  o["ok"] = JsonValue{true};
  co_return json_into_response(JsonValue{std::move(o)});
}

}  // namespace

boost::asio::awaitable<HttpResponse> upload_file_handler(HttpState state, HttpRequest& request,
                                                         const PathParams& params) {
  const FileRequest r = treat_file_request(params, request.query);
  if (std::optional<std::string> refusal = upload_name_refusal(r)) {
    co_return error_response(400, *refusal);
  }
  BodyStream& body = *request.body_stream;
  const std::optional<std::filesystem::path>& dir = state.registry->data_dir();
  if (dir) co_return co_await upload_to_directory(std::move(state), r, *dir, body);
  if (r.model) co_return co_await upload_model_in_memory(std::move(state), r, body);
  co_return co_await upload_database_in_memory(std::move(state), r, body);
}

}  // namespace lumivale::server::http
