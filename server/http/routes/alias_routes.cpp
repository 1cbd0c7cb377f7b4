#include "server/http/routes/alias_routes.h"

#include <optional>
#include <string>
#include <utility>

#include "cypher/unicode_text.h"
#include "server/blocking.h"
#include "server/http/extract.h"
#include "server/http/response.h"
#include "server/registry/database_registry.h"
#include "server/registry/registry_error.h"

namespace lumivale::server::http {
namespace {

using cypher::functions::JsonArray;
using cypher::functions::JsonObject;

constexpr std::string_view kPersistFailed = "failed to persist aliases: ";

// Runs `change(registry)` on the blocking pool (it writes aliases.json) and answers its outcome:
// a failed write 500, a registry refusal 409 when `taken_is_conflict` and the message says a name
// is taken already, else 404.
template <class Change>
boost::asio::awaitable<HttpResponse> run_change(const HttpState& state, bool taken_is_conflict,
                                                Change change) {
  auto task = [registry = state.registry,
               change = std::move(change)]() -> std::optional<std::string> {
    try {
      change(*registry);
    } catch (const registry::RegistryError& e) {
      return std::string(e.what());
    }
    return std::nullopt;
  };
  std::optional<std::string> refused = co_await run_blocking(std::move(task));
  if (!refused) co_return json_into_response(ok_object());
  int status = 404;
  if (refused->rfind(kPersistFailed, 0) == 0) {
    status = 500;
  } else if (taken_is_conflict && refused->find("already") != std::string::npos) {
    status = 409;
  }
  co_return error_response(status, *refused);
}

}  // namespace

boost::asio::awaitable<HttpResponse> list_aliases_handler(HttpState state) {
  JsonArray list;
  for (auto& [alias, database] : state.registry->list_aliases()) {
    JsonObject o;
    o["alias"] = JsonValue{std::move(alias)};
    o["database"] = JsonValue{std::move(database)};
    list.push_back(JsonValue{std::move(o)});
  }
  co_return json_into_response(JsonValue{std::move(list)});
}

boost::asio::awaitable<HttpResponse> create_alias_handler(HttpState state, HttpRequest& request) {
  const JsonValue body = json_body(request);
  std::optional<std::string> alias = trimmed_member(body, "alias");
  if (!alias) co_return error_response(400, "alias is required");
  std::optional<std::string> database = trimmed_member(body, "database");
  if (!database) co_return error_response(400, "database is required");
  auto change = [alias = std::move(*alias), database = std::move(*database)](
                    registry::DatabaseRegistry& r) { r.create_alias(alias, database); };
  HttpResponse answer = co_await run_change(state, true, std::move(change));
  co_return answer;
}

boost::asio::awaitable<HttpResponse> alter_alias_handler(HttpState state, HttpRequest& request,
                                                         const PathParams& params) {
  std::string alias = path_param(params, "name");
  const JsonValue body = json_body(request);
  std::optional<std::string> database = trimmed_member(body, "database");
  if (!database) co_return error_response(400, "database is required");
  auto change = [alias = std::move(alias), database = std::move(*database)](
                    registry::DatabaseRegistry& r) { r.alter_alias(alias, database); };
  HttpResponse answer = co_await run_change(state, false, std::move(change));
  co_return answer;
}

boost::asio::awaitable<HttpResponse> drop_alias_handler(HttpState state, const PathParams& params) {
  auto change = [alias = path_param(params, "name")](registry::DatabaseRegistry& r) {
    r.drop_alias(alias);
  };
  HttpResponse answer = co_await run_change(state, false, std::move(change));
  co_return answer;
}

}  // namespace lumivale::server::http
