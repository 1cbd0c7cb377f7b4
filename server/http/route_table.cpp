// The route table of the whole HTTP API, registered in this order (the order fixes the Allow
// values). Every binding has its handler: one without is a fault of the table, and building the
// router at start-up throws for it.
#include <array>
#include <stdexcept>
#include <string>

#include "server/http/mcp/endpoint.h"
#include "server/http/relay/relays.h"
#include "server/http/response.h"
#include "server/http/router.h"
#include "server/http/routes/algorithm_routes.h"
#include "server/http/routes/alias_routes.h"
#include "server/http/routes/csv_edge_import.h"
#include "server/http/routes/csv_import.h"
#include "server/http/routes/databases.h"
#include "server/http/routes/docs.h"
#include "server/http/routes/file_routes.h"
#include "server/http/routes/health.h"
#include "server/http/routes/import_route.h"
#include "server/http/routes/metrics.h"
#include "server/http/routes/query.h"
#include "server/http/routes/schema.h"
#include "server/http/routes/studio_settings.h"
#include "server/http/routes/task_routes.h"
#include "server/http/routes/user_routes.h"
#include "server/http/routes/websocket.h"
#include "server/http/studio_files/studio_files.h"

namespace lumivale::server::http {
namespace {

struct Binding {
  const char* method;
  const char* path;
};

constexpr std::array<Binding, 44> kBindings = {{
    {"GET", "/api/health"},
    {"GET", "/api/ready"},
    {"GET", "/api/schema"},
    {"POST", "/api/query"},
    {"GET", "/metrics"},
    {"GET", "/ws"},
    {"GET", "/api/databases"},
    {"POST", "/api/databases"},
    {"DELETE", "/api/databases/{name}"},
    {"POST", "/api/databases/{name}/unload"},
    {"POST", "/api/databases/{name}/rename"},
    {"POST", "/api/databases/load"},
    {"GET", "/api/files"},
    {"GET", "/api/files/{name}"},
    {"PUT", "/api/files/{name}"},
    {"DELETE", "/api/files/{name}"},
    {"GET", "/api/aliases"},
    {"POST", "/api/aliases"},
    {"PUT", "/api/aliases/{name}"},
    {"DELETE", "/api/aliases/{name}"},
    {"POST", "/api/import"},
    {"POST", "/api/import/csv"},
    {"POST", "/api/import/csv/edges"},
    {"POST", "/api/save"},
    {"GET", "/api/tasks/{id}"},
    {"GET", "/api/users"},
    {"POST", "/api/users"},
    {"PUT", "/api/users/{username}"},
    {"DELETE", "/api/users/{username}"},
    {"GET", "/api/studio/queries"},
    {"POST", "/api/studio/queries"},
    {"DELETE", "/api/studio/queries/{name}"},
    {"GET", "/api/studio/styles"},
    {"PUT", "/api/studio/styles"},
    {"GET", "/api/algorithms"},
    {"POST", "/api/ai/chat"},
    {"POST", "/api/feedback"},
    {"POST", "/api/share-query"},
    {"GET", "/api"},
    {"GET", "/api/docs"},
    {"GET", "/api/openapi.json"},
    {"POST", "/api/mcp"},
    {"GET", "/api/mcp"},
    {"DELETE", "/api/mcp"},
}};

// The handler of a binding that is built, else an empty one.
Handler built_handler(const std::string& label) {
  if (label == "POST /api/query") {
    return [](HttpState state, HttpRequest& request, const PathParams&) {
      return query_handler(std::move(state), request);
    };
  }
  if (label == "GET /ws") {
    return [](HttpState state, HttpRequest& request, const PathParams&) {
      return websocket_handler(std::move(state), request);
    };
  }
  if (label == "GET /api/databases") {
    return [](HttpState state, HttpRequest&, const PathParams&) {
      return list_databases_handler(std::move(state));
    };
  }
  if (label == "POST /api/databases") {
    return [](HttpState state, HttpRequest& request, const PathParams&) {
      return create_database_handler(std::move(state), request);
    };
  }
  if (label == "POST /api/databases/load") {
    return [](HttpState state, HttpRequest& request, const PathParams&) {
      return load_database_handler(std::move(state), request);
    };
  }
  if (label == "POST /api/databases/{name}/unload") {
    return [](HttpState state, HttpRequest& request, const PathParams& params) {
      return unload_database_handler(std::move(state), request, params);
    };
  }
  if (label == "POST /api/databases/{name}/rename") {
    return [](HttpState state, HttpRequest& request, const PathParams& params) {
      return rename_database_handler(std::move(state), request, params);
    };
  }
  if (label == "DELETE /api/databases/{name}") {
    return [](HttpState state, HttpRequest& request, const PathParams& params) {
      return drop_database_handler(std::move(state), request, params);
    };
  }
  if (label == "GET /api/tasks/{id}") {
    return [](HttpState state, HttpRequest&, const PathParams& params) {
      return task_status_handler(std::move(state), params);
    };
  }
  if (label == "POST /api/import") {
    return [](HttpState state, HttpRequest& request, const PathParams&) {
      return import_handler(std::move(state), request);
    };
  }
  if (label == "POST /api/import/csv") {
    return [](HttpState state, HttpRequest& request, const PathParams&) {
      return import_csv_handler(std::move(state), request);
    };
  }
  if (label == "POST /api/import/csv/edges") {
    return [](HttpState state, HttpRequest& request, const PathParams&) {
      return import_csv_edges_handler(std::move(state), request);
    };
  }
  if (label == "POST /api/save") {
    return [](HttpState state, HttpRequest& request, const PathParams&) {
      return save_handler(std::move(state), request);
    };
  }
  if (label == "GET /api/health") {
    return [](HttpState state, HttpRequest&, const PathParams&) {
      return health_handler(std::move(state));
    };
  }
  if (label == "GET /api/ready") {
    return [](HttpState, HttpRequest&, const PathParams&) { return ready_handler(); };
  }
  if (label == "GET /metrics") {
    return [](HttpState state, HttpRequest&, const PathParams&) {
      return metrics_handler(std::move(state));
    };
  }
  if (label == "GET /api/schema") {
    return [](HttpState state, HttpRequest& request, const PathParams&) {
      return schema_handler(std::move(state), request);
    };
  }
  if (label == "GET /api" || label == "GET /api/docs" || label == "GET /api/openapi.json") {
    HttpResponse (*answer)() = label == "GET /api"        ? api_index_response
                               : label == "GET /api/docs" ? api_docs_response
                                                          : openapi_json_response;
    return [answer](HttpState, HttpRequest&,
                    const PathParams&) -> boost::asio::awaitable<HttpResponse> {
      co_return answer();
    };
  }
  if (label == "GET /api/studio/styles") {
    return [](HttpState state, HttpRequest& request, const PathParams&) {
      return get_styles_handler(std::move(state), request);
    };
  }
  if (label == "PUT /api/studio/styles") {
    return [](HttpState state, HttpRequest& request, const PathParams&) {
      return put_styles_handler(std::move(state), request);
    };
  }
  if (label == "GET /api/studio/queries") {
    return [](HttpState state, HttpRequest& request, const PathParams&) {
      return list_queries_handler(std::move(state), request);
    };
  }
  if (label == "POST /api/studio/queries") {
    return [](HttpState state, HttpRequest& request, const PathParams&) {
      return save_query_handler(std::move(state), request);
    };
  }
  if (label == "DELETE /api/studio/queries/{name}") {
    return [](HttpState state, HttpRequest& request, const PathParams& params) {
      return delete_query_handler(std::move(state), request, params);
    };
  }
  if (label == "GET /api/algorithms") {
    return [](HttpState, HttpRequest&, const PathParams&) { return list_algorithms(); };
  }
  if (label == "GET /api/aliases") {
    return [](HttpState state, HttpRequest&, const PathParams&) {
      return list_aliases_handler(std::move(state));
    };
  }
  if (label == "POST /api/aliases") {
    return [](HttpState state, HttpRequest& request, const PathParams&) {
      return create_alias_handler(std::move(state), request);
    };
  }
  if (label == "PUT /api/aliases/{name}") {
    return [](HttpState state, HttpRequest& request, const PathParams& params) {
      return alter_alias_handler(std::move(state), request, params);
    };
  }
  if (label == "DELETE /api/aliases/{name}") {
    return [](HttpState state, HttpRequest&, const PathParams& params) {
      return drop_alias_handler(std::move(state), params);
    };
  }
  if (label == "GET /api/users") {
    return [](HttpState state, HttpRequest&, const PathParams&) {
      return list_users_handler(std::move(state));
    };
  }
  if (label == "POST /api/users") {
    return [](HttpState state, HttpRequest& request, const PathParams&) {
      return create_user_handler(std::move(state), request);
    };
  }
  if (label == "PUT /api/users/{username}") {
    return [](HttpState state, HttpRequest& request, const PathParams& params) {
      return update_user_handler(std::move(state), request, params);
    };
  }
  if (label == "DELETE /api/users/{username}") {
    return [](HttpState state, HttpRequest&, const PathParams& params) {
      return delete_user_handler(std::move(state), params);
    };
  }
  if (label == "GET /api/files/{name}") {
    return [](HttpState state, HttpRequest& request, const PathParams& params) {
      return download_file_handler(std::move(state), request, params);
    };
  }
  if (label == "PUT /api/files/{name}") {
    return [](HttpState state, HttpRequest& request, const PathParams& params) {
      return upload_file_handler(std::move(state), request, params);
    };
  }
  if (label == "DELETE /api/files/{name}") {
    return [](HttpState state, HttpRequest& request, const PathParams& params) {
      return delete_file_handler(std::move(state), request, params);
    };
  }
  if (label == "POST /api/share-query") {
    return [](HttpState state, HttpRequest& request, const PathParams&) {
      return relay::share_query(std::move(state), request);
    };
  }
  if (label == "POST /api/feedback") {
    return [](HttpState state, HttpRequest& request, const PathParams&) {
      return relay::submit_feedback(std::move(state), request);
    };
  }
  if (label == "POST /api/ai/chat") {
    return [](HttpState state, HttpRequest& request, const PathParams&) {
      return relay::ai_chat(std::move(state), request);
    };
  }
  if (label == "GET /api/files") {
    return [](HttpState state, HttpRequest&, const PathParams&) {
      return list_files_handler(std::move(state));
    };
  }
  return {};
}

}  // namespace

std::shared_ptr<const Router> build_router(HttpState state) {
  // The document's version is filled in once, here at start-up, not per request.
  openapi_document();
  auto router = std::make_shared<Router>(std::move(state));
  for (const Binding& b : kBindings) {
    const std::string label = std::string(b.method) + " " + b.path;
    if (Handler built = built_handler(label)) {
      router->add(b.method, b.path, std::move(built));
      continue;
    }
    if (label == "POST /api/mcp") {
      router->add(b.method, b.path, [](HttpState state, HttpRequest& request, const PathParams&) {
        return mcp::mcp_post(std::move(state), std::move(request.body), request.client_gone,
                             request.answer);
      });
      continue;
    }
    if (label == "GET /api/mcp" || label == "DELETE /api/mcp") {
      router->add(b.method, b.path,
                  [](HttpState, HttpRequest&, const PathParams&) -> boost::asio::awaitable<HttpResponse> {
                    co_return mcp::mcp_method_refused();
                  });
      continue;
    }
    // Every binding has its handler; one without is a fault of this table, found at start-up.
    throw std::logic_error("no handler for the route " + label);
  }
  // Every other path is Studio's: its files, else its entry page.
  router->set_fallback(serve_studio_file);
  // The upload streams its body to a file: no limit for the path's three methods.
  router->set_body_limit("/api/files/{name}", std::nullopt);
  for (const char* path : {"/api/import", "/api/import/csv", "/api/import/csv/edges"}) {
    router->set_body_limit(path, kImportBodyLimit);
  }
  // The relays post outside on the caller's behalf without the API key: only Studio's own
  // pages may use them, never a page of another site that a local user happens to open.
  // The open status pages name the databases and count what they hold: no key guards them, so
  // no page of another site may read them either.
  for (const char* path :
       {"/api/share-query", "/api/feedback", "/api/ai/chat", "/metrics", "/api/health"}) {
    router->set_same_origin_only(path);
  }
  return router;
}

}  // namespace lumivale::server::http
