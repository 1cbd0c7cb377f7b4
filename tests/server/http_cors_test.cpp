// The cross-origin layer: every OPTIONS is a preflight answered before the key check, and every
// other answer carries the origin and Vary headers, refusals included.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "server/http/cors.h"
#include "tests/server/http_test_util.h"

namespace lumivale::server::http::testing {
namespace {

TEST(HttpCors, EveryOptionsIsAPreflight) {
  const auto router = build_router(test_state());
  const HeaderList asks[] = {
      {},
      {{"origin", "https://elsewhere.example"}, {"access-control-request-method", "DELETE"}},
      {{"origin", "https://elsewhere.example"},
       {"access-control-request-private-network", "true"},
       {"access-control-request-headers", "x-api-key, content-type"}},
  };
  for (const char* path : {"/api/query", "/api/users/alice", "/nothing", "/ws", "/api/"}) {
    for (const HeaderList& headers : asks) {
      const HttpResponse r = send(*router, request("OPTIONS", path, headers));
      EXPECT_EQ(r.status, 200) << path;
      EXPECT_EQ(r.body, "") << path;
      EXPECT_EQ(r.header("access-control-allow-origin").value_or(""), "*");
      EXPECT_EQ(r.header("access-control-allow-methods").value_or(""), "GET,POST,PUT,DELETE");
      EXPECT_EQ(r.header("access-control-allow-headers").value_or(""), "*");
      EXPECT_EQ(r.header("vary").value_or(""),
                "origin, access-control-request-method, access-control-request-headers");
      for (const char* absent : {"access-control-allow-credentials", "access-control-max-age",
                                 "access-control-expose-headers",
                                 "access-control-allow-private-network", "content-type"}) {
        EXPECT_FALSE(r.has_header(absent)) << path << " " << absent;
      }
    }
  }
  EXPECT_EQ(send(*router, request("OPTIONS", "/api/users/alice")).header("allow").value_or(""),
            "PUT,DELETE");
}

TEST(HttpCors, RefusalsCarryTheOriginHeaders) {
  const auto router = build_router(test_state());
  const HeaderList from_page = {{"origin", "https://elsewhere.example"}};
  HeaderList with_key = from_page;
  with_key.emplace_back("x-api-key", kTestKey);
  const std::pair<HttpRequest, int> cases[] = {
      {request("POST", "/api/query", from_page), 401},
      {request("PATCH", "/api/query", with_key), 405},
      {request("POST", "/api/query", with_key, std::string(kDefaultBodyLimit + 1, ' ')), 413},
      // An unmatched path is answered by Studio's entry page.
      {request("GET", "/nowhere", from_page), 200},
  };
  for (const auto& [req, status] : cases) {
    const HttpResponse r = send(*router, req);
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.header("access-control-allow-origin").value_or(""), "*") << status;
    EXPECT_TRUE(r.has_header("vary")) << status;
    EXPECT_FALSE(r.has_header("access-control-allow-methods")) << status;
  }
}

TEST(HttpCors, OriginIsComparedWithTheRequestsOwnHost) {
  struct Case {
    std::optional<std::string> origin;
    std::optional<std::string> host;
    bool cross;
  };
  const Case cases[] = {
      {std::nullopt, "127.0.0.1:7474", false},  // no Origin: curl, a server, a plain navigation
      {"http://127.0.0.1:7474", "127.0.0.1:7474", false},
      {"https://DB.example", "db.example", false},
      {"https://db.example:443", "db.example", false},
      {"http://db.example", "db.example:80", false},
      {"http://evil.example", "127.0.0.1:7474", true},
      {"http://127.0.0.1:7475", "127.0.0.1:7474", true},
      {"http://127.0.0.1:7474.evil.example", "127.0.0.1:7474", true},
      {"null", "127.0.0.1:7474", true},
      {"http://127.0.0.1:7474", std::nullopt, true},
  };
  for (const Case& c : cases) {
    HeaderList headers;
    if (c.origin) headers.emplace_back("origin", *c.origin);
    if (c.host) headers.emplace_back("host", *c.host);
    EXPECT_EQ(is_cross_origin(request("POST", "/api/feedback", headers)), c.cross)
        << c.origin.value_or("<none>") << " / " << c.host.value_or("<none>");
  }
}

// The relays need no key and call out: another site's page gets neither a preflight's
// permission nor a run, while a same-origin request still reaches the route.
TEST(HttpCors, RelayRoutesAnswerNoOtherOrigin) {
  HttpState state = test_state();
  state.api_base = "http://127.0.0.1:1";  // a same-origin call fails at once, nothing goes out
  const auto router = build_router(state);
  const std::string refused = std::string("{\"error\":\"") + kCrossOriginRefused + "\"}";
  const HeaderList evil = {{"origin", "http://evil.example"},
                           {"host", "127.0.0.1:7474"},
                           {"x-api-key", kTestKey},
                           {"content-type", "application/json"}};
  const HeaderList own = {{"origin", "http://127.0.0.1:7474"},
                          {"host", "127.0.0.1:7474"},
                          {"x-api-key", kTestKey},
                          {"content-type", "application/json"}};
  HeaderList preflight = evil;
  preflight.emplace_back("access-control-request-method", "POST");
  for (const char* path : {"/api/share-query", "/api/feedback", "/api/ai/chat"}) {
    const HttpResponse options = send(*router, request("OPTIONS", path, preflight));
    EXPECT_EQ(options.status, 200) << path;
    const HttpResponse post = send(*router, request("POST", path, evil, "{}"));
    EXPECT_EQ(post.status, 403) << path;
    EXPECT_EQ(post.body, refused) << path;
    for (const HttpResponse* r : {&options, &post}) {
      for (const char* absent : {"access-control-allow-origin", "access-control-allow-methods",
                                 "access-control-allow-headers"}) {
        EXPECT_FALSE(r->has_header(absent)) << path << " " << absent;
      }
    }
    const HttpResponse same = send(*router, request("POST", path, own, "{}"));
    EXPECT_NE(same.body, refused) << path;
    EXPECT_FALSE(same.has_header("access-control-allow-origin")) << path;
  }
  // Every other route keeps the open cross-origin layer.
  EXPECT_EQ(send(*router, request("OPTIONS", "/api/query", preflight))
                .header("access-control-allow-origin")
                .value_or(""),
            "*");
}

}  // namespace
}  // namespace lumivale::server::http::testing
