// The Studio routes: GET/PUT /api/studio/styles, GET/POST /api/studio/queries and
// DELETE /api/studio/queries/{name}. File work runs on the blocking pool; a change holds the
// database's settings lock from its read to its write and lets go before the answer is sent.
#include <chrono>
#include <utility>

#include "cypher/unicode_text.h"
#include "server/blocking.h"
#include "server/http/extract.h"
#include "server/http/response.h"
#include "server/http/routes/studio_settings.h"
#include "server/http/time_stamp.h"
#include "server/registry/database_handle.h"

namespace lumivale::server::http {
namespace {

using cypher::functions::JsonArray;
using cypher::functions::JsonObject;
using HandlePtr = std::shared_ptr<registry::DatabaseHandle>;

constexpr char kDatabaseNotFound[] = "database not found";
constexpr char kQueryNotFound[] = "query not found";

// The member `name` of the document (always an object here), or `fallback`.
JsonValue member_or(JsonValue settings, std::string_view name, JsonValue fallback) {
  auto& object = std::get<JsonObject>(settings.data);
  auto it = object.find(name);
  if (it == object.end()) return fallback;
  return std::move(it->second);
}

// The trimmed text of a string member; empty when absent or not a string.
std::string trimmed_string(const JsonValue& body, std::string_view name) {
  const auto* object = std::get_if<JsonObject>(&body.data);
  if (!object) return {};
  auto it = object->find(name);
  if (it == object->end()) return {};
  const auto* text = std::get_if<std::string>(&it->second.data);
  if (!text) return {};
  return std::string(cypher::trim_white_space(*text));
}

bool has_name(const JsonValue& element, std::string_view name) {
  const auto* object = std::get_if<JsonObject>(&element.data);
  if (!object) return false;
  auto it = object->find("name");
  if (it == object->end()) return false;
  const auto* text = std::get_if<std::string>(&it->second.data);
  return text && *text == name;
}

// Removes every saved query named `name`; the count removed.
std::size_t remove_named(JsonArray& queries, std::string_view name) {
  const std::size_t before = queries.size();
  std::erase_if(queries, [&](const JsonValue& element) { return has_name(element, name); });
  return before - queries.size();
}

// What a change decided: an error (status, text) or success.
struct Outcome {
  int status = 200;
  std::string error;
};

// Reads, changes and writes the settings under the database's lock, on the blocking pool.
// `change` edits the document in place and returns a refusal (nothing is written) or none.
template <class Change>
boost::asio::awaitable<HttpResponse> change_settings(HandlePtr handle, Change change) {
  // Named, not a temporary inside the co_await: the compiler destroys such a temporary twice.
  auto task = [handle = std::move(handle), change = std::move(change)]() mutable -> Outcome {
    std::lock_guard lock(studio_settings_lock(*handle));
    JsonValue settings = read_studio_settings(*handle);
    if (std::optional<Outcome> refused = change(std::get<JsonObject>(settings.data))) {
      return *refused;
    }
    if (std::optional<std::string> failed = write_studio_settings(*handle, settings)) {
      return Outcome{500, std::move(*failed)};
    }
    return Outcome{};
  };
  Outcome outcome = co_await run_blocking(std::move(task));
  if (outcome.status != 200) co_return error_response(outcome.status, outcome.error);
  co_return json_into_response(ok_object());
}

// The settings, read on the blocking pool.
boost::asio::awaitable<JsonValue> read_settings(HandlePtr handle) {
  auto task = [handle = std::move(handle)] { return read_studio_settings(*handle); };
  JsonValue settings = co_await run_blocking(std::move(task));
  co_return settings;
}

}  // namespace

boost::asio::awaitable<HttpResponse> get_styles_handler(HttpState state, HttpRequest& request) {
  HandlePtr handle = find_studio_database(state, request.query);
  if (!handle) co_return json_into_response(default_studio_styles());
  JsonValue settings = co_await read_settings(std::move(handle));
  co_return json_into_response(member_or(std::move(settings), "styles", default_studio_styles()));
}

boost::asio::awaitable<HttpResponse> put_styles_handler(HttpState state, HttpRequest& request) {
  query_map(request.query);
  JsonValue styles = json_body(request);
  HandlePtr handle = find_studio_database(state, request.query);
  if (!handle) co_return error_response(404, kDatabaseNotFound);
  auto change = [styles = std::move(styles)](JsonObject& settings) mutable -> std::optional<Outcome> {
    settings["styles"] = std::move(styles);
    return std::nullopt;
  };
  HttpResponse answer = co_await change_settings(std::move(handle), std::move(change));
  co_return answer;
}

boost::asio::awaitable<HttpResponse> list_queries_handler(HttpState state, HttpRequest& request) {
  HandlePtr handle = find_studio_database(state, request.query);
  if (!handle) co_return json_into_response(JsonValue{JsonArray{}});
  JsonValue settings = co_await read_settings(std::move(handle));
  co_return json_into_response(member_or(std::move(settings), "queries", JsonValue{JsonArray{}}));
}

boost::asio::awaitable<HttpResponse> save_query_handler(HttpState state, HttpRequest& request) {
  query_map(request.query);
  const JsonValue body = json_body(request);
  HandlePtr handle = find_studio_database(state, request.query);
  if (!handle) co_return error_response(404, kDatabaseNotFound);
  std::string name = trimmed_string(body, "name");
  std::string query = trimmed_string(body, "query");
  if (name.empty() || query.empty()) co_return error_response(400, "name and query are required");
  JsonObject saved;
  saved["createdAt"] = JsonValue{rfc3339_utc(std::chrono::system_clock::now())};
  saved["name"] = JsonValue{name};
  saved["query"] = JsonValue{std::move(query)};
  auto change = [name = std::move(name), saved = JsonValue{std::move(saved)}](
                    JsonObject& settings) mutable -> std::optional<Outcome> {
    JsonValue& queries = settings["queries"];
    // A list edited by hand into something else starts over with the new element.
    if (!std::holds_alternative<JsonArray>(queries.data)) queries = JsonValue{JsonArray{}};
    auto& list = std::get<JsonArray>(queries.data);
    remove_named(list, name);
    list.insert(list.begin(), std::move(saved));
    return std::nullopt;
  };
  HttpResponse answer = co_await change_settings(std::move(handle), std::move(change));
  co_return answer;
}

boost::asio::awaitable<HttpResponse> delete_query_handler(HttpState state, HttpRequest& request,
                                                          const PathParams& params) {
  std::string name;
  for (const auto& [key, value] : params) {
    if (key == "name") name = value;
  }
  HandlePtr handle = find_studio_database(state, request.query);
  if (!handle) co_return error_response(404, kDatabaseNotFound);
  auto change = [name = std::move(name)](JsonObject& settings) -> std::optional<Outcome> {
    auto it = settings.find("queries");
    auto* list = it == settings.end() ? nullptr : std::get_if<JsonArray>(&it->second.data);
    if (!list || remove_named(*list, name) == 0) return Outcome{404, kQueryNotFound};
    return std::nullopt;
  };
  HttpResponse answer = co_await change_settings(std::move(handle), std::move(change));
  co_return answer;
}

}  // namespace lumivale::server::http
