// The router with the API's route table: matching, methods, layers and body limits, checked
// against the one case table the end-to-end test sends over the socket.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "cypher/functions/json.h"
#include "platform/file.h"
#include "server/http/api_key.h"
#include "server/http/extract.h"
#include "server/http/response.h"
#include "core/tx/shared_graph.h"
#include "server/registry/database_registry.h"
#include "tests/server/http_test_util.h"

namespace lumivale::server::http::testing {
namespace {

using cypher::functions::JsonObject;
using cypher::functions::JsonValue;

std::string replace_key(std::string text) {
  for (std::size_t at; (at = text.find("KEY")) != std::string::npos;) {
    text.replace(at, 3, kTestKey);
  }
  return text;
}

const std::string& str(const JsonValue& v) { return std::get<std::string>(v.data); }
const JsonObject& obj(const JsonValue& v) { return std::get<JsonObject>(v.data); }

TEST(HttpRouter, CaseTable) {
  const char* root = std::getenv("LUMIVALE_SOURCE_DIR");
  ASSERT_NE(root, nullptr);
  auto parsed = cypher::functions::parse_json(
      platform::read_file(std::string(root) + "/tests/e2e/data/http_core_cases.json"));
  ASSERT_TRUE(parsed.value) << parsed.error.text();
  const auto& table = obj(*parsed.value);
  ASSERT_EQ(str(table.at("key")), kTestKey);
  // The open probes read the registry: one empty database.
  HttpState state = test_state();
  state.registry = registry::DatabaseRegistry::in_memory(
      "lumivale", std::make_shared<core::SharedGraph>(core::GraphStore(), std::nullopt));
  // The table sends many wrong keys from one address: their pacing has its own test.
  state.api_key_backoff = nullptr;
  const auto router = build_router(state);
  for (const JsonValue& c : std::get<cypher::functions::JsonArray>(table.at("cases").data)) {
    const JsonObject& k = obj(c);
    const std::string name = str(k.at("name"));
    HeaderList headers;
    if (auto h = k.find("headers"); h != k.end()) {
      for (const auto& [n, v] : obj(h->second)) headers.emplace_back(n, replace_key(str(v)));
    }
    const HttpResponse r = send(*router, request(str(k.at("method")), replace_key(str(k.at("path"))),
                                                 std::move(headers)));
    EXPECT_EQ(r.status, static_cast<int>(std::get<std::uint64_t>(k.at("status").data))) << name;
    if (auto b = k.find("body"); b != k.end()) {
      EXPECT_EQ(r.body, str(b->second)) << name;
    }
    if (auto e = k.find("expect"); e != k.end()) {
      for (const auto& [n, v] : obj(e->second)) {
        if (std::holds_alternative<std::monostate>(v.data)) {
          EXPECT_FALSE(r.has_header(n)) << name << ": " << n;
        } else {
          EXPECT_EQ(r.header(n).value_or("<absent>"), str(v)) << name << ": " << n;
        }
      }
    }
    // Layers that every answer passes through; the open status pages, which name databases and
    // counts, give no other site's page the right to read them.
    const std::string path = str(k.at("path"));
    const bool status_page = path == "/metrics" || path == "/api/health";
    EXPECT_EQ(r.header("access-control-allow-origin").value_or(""), status_page ? "" : "*") << name;
    EXPECT_EQ(r.header("x-content-type-options").value_or(""), "nosniff") << name;
  }
}

TEST(HttpRouter, TableHasTheApiBindingsInOrder) {
  const auto router = build_router(test_state());
  std::size_t bindings = 0;
  for (const auto& route : router->routes()) bindings += route.methods.size();
  EXPECT_EQ(bindings, 44u);
  EXPECT_EQ(router->routes().size(), 33u);
  std::set<std::string> patterns;
  for (const auto& route : router->routes()) {
    EXPECT_TRUE(patterns.insert(route.pattern).second) << route.pattern << " registered twice";
  }
  EXPECT_EQ(router->routes().front().pattern, "/api/health");
  EXPECT_EQ(router->routes().back().allow, "POST,GET,HEAD,DELETE");
}

// Every route outside the open list needs the key: a route added later on a new path cannot
// forget the check, since it is decided from the path alone.
TEST(HttpRouter, EveryRouteOutsideTheOpenListIsProtected) {
  const std::set<std::string> open = {"/metrics",     "/api/health",   "/api/ready",
                                      "/api/docs",    "/api/openapi.json", "/api/feedback",
                                      "/api/share-query", "/api"};
  const auto router = build_router(test_state());
  for (const auto& route : router->routes()) {
    std::string path = route.pattern;
    for (std::size_t at; (at = path.find('{')) != std::string::npos;) {
      path.replace(at, path.find('}', at) - at + 1, "x");
    }
    EXPECT_EQ(path_is_protected(path), open.count(route.pattern) == 0) << route.pattern;
    if (open.count(route.pattern) == 0) {
      for (const auto& method : route.methods) {
        EXPECT_EQ(send(*router, request(method, path)).status, 401) << method << " " << path;
      }
    }
  }
}

TEST(HttpRouter, BodyLimitsBelongToThePath) {
  HttpState state = test_state();
  state.registry = registry::DatabaseRegistry::in_memory(
      "main", std::make_shared<core::SharedGraph>(core::GraphStore()));
  const auto router = build_router(state);
  const HeaderList key = {{"x-api-key", kTestKey}};
  struct Case {
    const char* method;
    const char* path;
    std::size_t size;
    int status;
  };
  const Case cases[] = {
      // Under the limit the route itself answers (no JSON content type).
      {"POST", "/api/query", kDefaultBodyLimit, 415},
      {"POST", "/api/query", kDefaultBodyLimit + 1, 413},
      {"POST", "/api/import", kDefaultBodyLimit + 1, 415},
      {"POST", "/api/import/csv/edges", kDefaultBodyLimit + 1, 415},
      // No limit: the upload reads the whole body (and refuses it for its first bytes).
      {"PUT", "/api/files/big", kDefaultBodyLimit * 3, 400},
      // The fallback reads under the default limit too.
      {"POST", "/index.html", kDefaultBodyLimit + 1, 413},
  };
  for (const Case& c : cases) {
    const HttpResponse r = send(*router, request(c.method, c.path, key, std::string(c.size, 'x')));
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.size;
    if (c.status == 413) {
      EXPECT_EQ(r.body, "Failed to buffer the request body: length limit exceeded");
      EXPECT_EQ(r.header("access-control-allow-origin").value_or(""), "*");
    }
  }
  // The key check comes first: no key, too large a body, still 401.
  EXPECT_EQ(send(*router, request("POST", "/api/query", {}, std::string(kDefaultBodyLimit + 1, 'x')))
                .status,
            401);
  for (const auto& route : router->routes()) {
    if (route.pattern == "/api/files/{name}") {
      EXPECT_FALSE(route.body_limit);
    }
    if (route.pattern == "/api/import/csv") {
      EXPECT_EQ(route.body_limit, kImportBodyLimit);
    }
  }
}

// Parameters reach the handler percent-decoded, literal segments win over parameters, and the
// raw path is what is matched.
TEST(HttpRouter, ParametersAndLiteralPrecedence) {
  Router router(test_state());
  std::string seen;
  const auto record = [&seen](std::string tag) {
    return [&seen, tag](HttpState, HttpRequest&, const PathParams& p)
               -> boost::asio::awaitable<HttpResponse> {
      seen = tag;
      for (const auto& [n, v] : p) seen += " " + n + "=" + v;
      co_return text_response(200, "ok");
    };
  };
  router.add("POST", "/api/databases/{name}/unload", record("unload"));
  router.add("POST", "/api/databases/load", record("load"));
  router.add("DELETE", "/api/databases/{name}", record("drop"));
  router.add("GET", "/a/{x}/b", record("axb"));
  router.add("GET", "/a/c/d", record("acd"));
  const HeaderList key = {{"x-api-key", kTestKey}};
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* seen;
  };
  const Case cases[] = {
      {"POST", "/api/databases/load", 200, "load"},
      {"POST", "/api/databases/load/unload", 200, "unload name=load"},
      {"DELETE", "/api/databases/my%20db", 200, "drop name=my db"},
      {"DELETE", "/api/databases/a+b%2Fc", 200, "drop name=a+b/c"},
      {"DELETE", "/api/databases/%FF", 400, ""},
      {"DELETE", "/api/databases/%zz", 400, ""},
      {"DELETE", "/api/databases/", 404, ""},
      // The literal "c" leads nowhere for "/b": the parameter branch is tried next.
      {"GET", "/a/c/b", 200, "axb x=c"},
      {"GET", "/a/c/d", 200, "acd"},
  };
  for (const Case& c : cases) {
    seen.clear();
    const HttpResponse r = send(router, request(c.method, c.target, key));
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(seen, c.seen) << c.target;
  }
}

TEST(HttpRouter, HandlerFailuresBecomeAnswers) {
  Router router(test_state());
  router.add("POST", "/api/json", [](HttpState, HttpRequest& r, const PathParams&)
                                      -> boost::asio::awaitable<HttpResponse> {
    co_return json_into_response(json_body(r));
  });
  router.add("GET", "/api/q", [](HttpState, HttpRequest& r, const PathParams&)
                                   -> boost::asio::awaitable<HttpResponse> {
    std::string out;
    for (const auto& [k, v] : query_map(r.query)) out += k + "=" + v + ";";
    co_return text_response(200, out);
  });
  router.add("GET", "/api/fail", [](HttpState, HttpRequest&, const PathParams&)
                                      -> boost::asio::awaitable<HttpResponse> {
    throw std::runtime_error("boom");
    co_return HttpResponse{};
  });
  const HeaderList key = {{"x-api-key", kTestKey}};
  HeaderList json = key;
  json.emplace_back("content-type", "application/json; charset=utf-8");

  HttpResponse r = send(router, request("POST", "/api/json", key, "{}"));
  EXPECT_EQ(r.status, 415);
  EXPECT_EQ(r.body, "Expected request with `Content-Type: application/json`");
  EXPECT_EQ(r.header("content-type").value_or(""), "text/plain; charset=utf-8");
  r = send(router, request("POST", "/api/json", json, "{\"b\":1,\"a\":[true,null]}"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"a\":[true,null],\"b\":1}");
  r = send(router, request("POST", "/api/json", json, "{\"a\":"));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body.rfind("Failed to parse the request body as JSON: ", 0), 0u) << r.body;

  r = send(router, request("GET", "/api/q?b=x+y&a=%41&a=2&flag", key));
  EXPECT_EQ(r.body, "a=2;b=x y;flag=;");
  r = send(router, request("GET", "/api/q?a=%4", key));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body.rfind("Failed to deserialize query string: ", 0), 0u) << r.body;

  r = send(router, request("GET", "/api/fail", key));
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.header("access-control-allow-origin").value_or(""), "*");
}

TEST(HttpRouter, ResponseShapes) {
  JsonObject map;
  map.emplace("c", JsonValue{std::uint64_t{1}});
  map.emplace("b", JsonValue{std::string("line\n\x01")});
  map.emplace("a", JsonValue{-2.5});
  HttpResponse r = json_into_response(JsonValue{std::move(map)}, 201);
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.body, "{\"a\":-2.5,\"b\":\"line\\n\\u0001\",\"c\":1}");
  EXPECT_EQ(r.header("content-type").value_or(""), "application/json");
  EXPECT_EQ(error_response(409, "taken").body, "{\"error\":\"taken\"}");
  EXPECT_EQ(text_response(200, "hi").header("content-type").value_or(""),
            "text/plain; charset=utf-8");
  EXPECT_EQ(bytes_response(200, "hi").header("content-type").value_or(""),
            "application/octet-stream");
}

}  // namespace
}  // namespace lumivale::server::http::testing
