// A statement's rows are computed while they are pulled, so the query time limit must hold over
// the pulling too, not only over opening the statement: a long read over HTTP ends at its
// deadline on every route that runs one.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "core/tx/shared_graph.h"
#include "http_test_util.h"
#include "server/http/router.h"
#include "server/registry/database_registry.h"

namespace lumivale::server::http {
namespace {

// Ten billion rows: far beyond 50 ms, yet nothing is built before the first row is asked for.
constexpr char kLongRead[] =
    "UNWIND range(1, 100000) AS x UNWIND range(1, 100000) AS y RETURN count(*) AS n";

TEST(HttpQueryDeadline, ALongReadEndsAtTheQueryTimeLimitOnEveryRoute) {
  HttpState state = testing::test_state();
  state.registry = registry::DatabaseRegistry::in_memory(
      "main", std::make_shared<core::SharedGraph>(core::GraphStore(), std::nullopt));
  auto settings = std::make_shared<ServerSettings>();
  settings->query_timeout = std::chrono::milliseconds(50);
  state.settings = settings;
  const auto router = build_router(state);
  const HeaderList headers = {{"x-api-key", testing::kTestKey},
                                       {"content-type", "application/json"}};
  struct Case {
    const char* path;
    std::string body;
  };
  const Case cases[] = {
      {"/api/query", std::string(R"({"query":")") + kLongRead + "\"}"},
      {"/api/import", std::string(R"({"cypher":")") + kLongRead + "\"}"},
  };
  for (const Case& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    const HttpResponse r = testing::send(*router, testing::request("POST", c.path, headers, c.body));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_NE(r.body.find("timed out"), std::string::npos) << c.path << ": " << r.body;
    // Not a timing test: only that it did not run to the end (minutes) before failing.
    EXPECT_LT(took, std::chrono::seconds(30)) << c.path;
  }
}

}  // namespace
}  // namespace lumivale::server::http
