// A write that waits for its database's writer lock is for a client that may leave meanwhile: once
// the connection reports the client gone, the wait ends with the cancel error and the write never
// runs, whoever holds the lock and for however long.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <memory>
#include <string>

#include "core/graph/graph_store.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "cypher/eval/query_limits.h"
#include "http_test_util.h"
#include "server/http/router.h"
#include "server/registry/database_registry.h"

namespace lumivale::server::http {
namespace {

class HttpWriteWait : public ::testing::Test {
 protected:
  void SetUp() override {
    graph_ = std::make_shared<core::SharedGraph>(core::GraphStore(), std::nullopt);
    state_ = testing::test_state();
    state_.registry = registry::DatabaseRegistry::in_memory("main", graph_);
    auto settings = std::make_shared<ServerSettings>();
    // Far longer than the test: a wait that does not notice the client answers "timed out"
    // after it instead of hanging for ever.
    settings->query_timeout = std::chrono::seconds(60);
    state_.settings = settings;
    router_ = build_router(state_);
  }

  HttpRequest post(const char* path, std::string body,
                   std::shared_ptr<const std::atomic<bool>> gone) const {
    HttpRequest r = testing::request(
        "POST", path, {{"x-api-key", testing::kTestKey}, {"content-type", "application/json"}},
        std::move(body));
    r.client_gone = std::move(gone);
    return r;
  }

  std::int64_t count(const char* label) const {
    const HttpResponse r = testing::send(
        *router_, post("/api/query",
                       std::string(R"j({"query":"MATCH (n:)j") + label + R"j() RETURN count(n)"})j",
                       nullptr));
    const std::size_t at = r.body.find(R"j("rows":[[)j");
    EXPECT_NE(at, std::string::npos) << r.body;
    return at == std::string::npos ? -1 : std::stoll(r.body.substr(at + 9));
  }

  std::shared_ptr<core::SharedGraph> graph_;
  HttpState state_;
  std::shared_ptr<const Router> router_;
};

struct Route {
  const char* what;
  const char* path;
  const char* body;
  const char* label;
};

const Route kRoutes[] = {
    {"Cypher query", "/api/query", R"j({"query":"CREATE (:Gone1)"})j", "Gone1"},
    {"GQL query", "/api/query", R"j({"query":"INSERT (:Gone2)","dialect":"gql"})j", "Gone2"},
    {"MCP query tool", "/api/mcp",
     R"j({"jsonrpc":"2.0","id":1,"method":"tools/call",)j"
     R"j("params":{"name":"query","arguments":{"cypher":"CREATE (:Gone3)"}}})j",
     "Gone3"},
};

TEST_F(HttpWriteWait, AClientThatLeavesWhileTheWriteWaitsTakesTheWriteWithIt) {
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.what);
    auto gone = std::make_shared<std::atomic<bool>>(false);
    // This thread holds the lock for the whole request: only the client's leaving ends the wait.
    std::optional<core::WriteTx> holder(graph_->begin_write());
    std::thread leaves([&gone] { gone->store(true); });
    const HttpResponse r = testing::send(*router_, post(route.path, route.body, gone));
    leaves.join();
    EXPECT_NE(r.body.find(cypher::eval::kQueryCancelledMessage), std::string::npos) << r.body;
    holder->rollback();
    holder.reset();
    EXPECT_EQ(count(route.label), 0);
    // Nothing of the abandoned request holds the lock.
    EXPECT_TRUE(graph_->begin_write_until(std::chrono::steady_clock::now()).has_value());
  }
}

TEST_F(HttpWriteWait, AWriteWhoseClientStaysRunsOnceTheLockIsFree) {
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.what);
    auto gone = std::make_shared<std::atomic<bool>>(false);
    std::promise<void> held;
    std::thread holder([this, &held] {
      core::WriteTx tx = graph_->begin_write();
      held.set_value();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      tx.rollback();
    });
    held.get_future().wait();
    const HttpResponse r = testing::send(*router_, post(route.path, route.body, gone));
    holder.join();
    EXPECT_EQ(r.body.find("error"), std::string::npos) << r.body;
    EXPECT_EQ(count(route.label), 1);
  }
}

}  // namespace
}  // namespace lumivale::server::http
