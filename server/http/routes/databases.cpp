// The database routes. Listing reads the registry; creation writes the empty file; load, unload,
// drop and rename go through the one-at-a-time guard of async_operation.h. Every registry message
// reaches the client unchanged.
#include "server/http/routes/databases.h"

#include <algorithm>
#include <utility>

#include "cypher/unicode_text.h"
#include "server/blocking.h"
#include "server/http/extract.h"
#include "server/http/response.h"
#include "server/http/routes/async_operation.h"
#include "server/http/routes/query.h"
#include "server/log.h"
#include "server/registry/aliases.h"
#include "server/registry/database_registry.h"
#include "server/registry/registry_error.h"

namespace lumivale::server::http {
namespace {

using cypher::functions::JsonArray;
using cypher::functions::JsonObject;
using cypher::functions::JsonValue;

JsonValue name_ok(const std::string& name) {
  JsonObject o;
  o["name"] = JsonValue{name};
  o["ok"] = JsonValue{true};
  return JsonValue{std::move(o)};
}

}  // namespace

boost::asio::awaitable<HttpResponse> list_databases_handler(HttpState state) {
  JsonArray list;
  for (registry::DatabaseListEntry& entry : state.registry->list_databases()) {
    std::sort(entry.aliases.begin(), entry.aliases.end());
    JsonArray aliases;
    for (std::string& alias : entry.aliases) aliases.push_back(JsonValue{std::move(alias)});
    JsonObject o;
    o["aliases"] = JsonValue{std::move(aliases)};
    o["default"] = JsonValue{entry.is_default};
    o["name"] = JsonValue{std::move(entry.name)};
    o["readOnly"] = JsonValue{entry.read_only};
    list.push_back(JsonValue{std::move(o)});
  }
  co_return json_into_response(JsonValue{std::move(list)});
}

boost::asio::awaitable<HttpResponse> create_database_handler(HttpState state,
                                                             HttpRequest& request) {
  const JsonValue body = json_body(request);
  std::optional<std::string> name = trimmed_member(body, "name");
  if (!name) co_return error_response(400, "name is required");
  if (auto refusal = registry::invalid_name_refusal("database", *name))
    co_return error_response(400, *refusal);
  // The empty file is written here: on the pool, so the connection's thread serves others.
  auto create = [registry = state.registry, n = *name]() -> std::optional<std::string> {
    try {
      registry->create_database(n);
    } catch (const registry::RegistryError& e) {
      return std::string(e.what());
    }
    return std::nullopt;
  };
  std::optional<std::string> failed = co_await run_blocking(std::move(create));
  if (failed) co_return error_response(409, *failed);
  co_return json_into_response(name_ok(*name));
}

boost::asio::awaitable<HttpResponse> load_database_handler(HttpState state, HttpRequest& request) {
  const bool async = parse_async_param(request.query);
  const JsonValue body = json_body(request);
  std::optional<std::string> name = trimmed_member(body, "name");
  if (!name) co_return error_response(400, "name is required");
  std::optional<std::string> file = trimmed_member(body, "file");
  if (!file) co_return error_response(400, "file is required");
  *name = cypher::unicode_lower(*name);

  GuardedOperation op;
  op.name = "load";
  op.work = [registry = state.registry, n = *name, f = *file] {
    registry->load_database(n, f);
    JsonValue result = name_ok(n);
    std::get<JsonObject>(result.data)["readOnly"] = JsonValue{true};
    return result;
  };
  op.on_accepted = [n = *name, f = *file, async] {
    logger(kRoutesTarget)
        .info("databases_load: {} HTTP load requested name={} file={}", async ? "async" : "sync", n,
              f);
  };
  op.refusal_status = [](const std::string& message) {
    return message.find("already exists") != std::string::npos ? 409 : 400;
  };
  co_return co_await run_guarded(std::move(state), async, std::move(op));
}

boost::asio::awaitable<HttpResponse> unload_database_handler(HttpState state, HttpRequest& request,
                                                             const PathParams& params) {
  const std::string name = path_param(params, "name");
  const bool async = parse_async_param(request.query);
  GuardedOperation op;
  op.name = "unload";
  op.work = [registry = state.registry, name] {
    registry->unload_database(name, registry->default_name());
    return ok_object();
  };
  co_return co_await run_guarded(std::move(state), async, std::move(op));
}

boost::asio::awaitable<HttpResponse> drop_database_handler(HttpState state, HttpRequest& request,
                                                           const PathParams& params) {
  const std::string name = path_param(params, "name");
  const bool async = parse_async_param(request.query);
  if (!state.allow_drop_database) co_return error_response(403, kDropDisabled);
  GuardedOperation op;
  op.name = "drop";
  op.work = [registry = state.registry, name] {
    registry->drop_database(name, registry->default_name());
    return ok_object();
  };
  co_return co_await run_guarded(std::move(state), async, std::move(op));
}

boost::asio::awaitable<HttpResponse> rename_database_handler(HttpState state, HttpRequest& request,
                                                             const PathParams& params) {
  const std::string name = path_param(params, "name");
  const JsonValue body = json_body(request);
  std::optional<std::string> new_name = trimmed_member(body, "name");
  if (!new_name) co_return error_response(400, "missing or empty 'name' field");
  if (*new_name == name) co_return json_into_response(name_ok(*new_name));
  if (auto refusal = registry::invalid_name_refusal("database", *new_name))
    co_return error_response(400, *refusal);
  // Guarded like load, unload and drop: the file must not move while one of them writes it.
  GuardedOperation op;
  op.name = "rename";
  op.work = [registry = state.registry, name, to = *new_name] {
    registry->rename_database(name, to);
    return name_ok(to);
  };
  co_return co_await run_guarded(std::move(state), false, std::move(op));
}

}  // namespace lumivale::server::http
