// The cross-origin layer: every OPTIONS is a preflight answered before the key check, and every
// other answer carries the origin and Vary headers, refusals included.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace lumivale::server::http::testing
