// The query route answers a cheap read whose plan is cached on the I/O thread: the same answer as
// the blocking pool gives, its own deadline and failures kept, and a read that would outlast the
// inline budget answered by the pool instead.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "cypher/session/session.h"
#include "http_test_util.h"
#include "server/http/router.h"
#include "server/http/routes/query.h"
#include "server/registry/database_registry.h"

namespace lumivale::server::http {
namespace {

using namespace std::chrono_literals;

// 1000 :User nodes with ids 0..999, 300 of them with group 7, indexed by id and by group.
std::shared_ptr<core::SharedGraph> users_graph() {
  auto graph = std::make_shared<core::SharedGraph>(core::GraphStore(), std::nullopt);
  for (const char* text :
       {"UNWIND range(0, 999) AS i CREATE (:User {id: i, name: 'u' + toString(i), group: CASE "
        "WHEN i % 10 < 3 THEN 7 ELSE i END})",
        "CREATE INDEX FOR (u:User) ON (u.id)", "CREATE INDEX FOR (u:User) ON (u.group)"}) {
    core::WriteTx tx = graph->begin_write();
    cypher::session::execute_query(tx, text, {});
    tx.commit();
  }
  return graph;
}

struct Server {
  explicit Server(std::optional<std::chrono::microseconds> budget,
                  std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
    HttpState state = testing::test_state();
    state.registry = registry::DatabaseRegistry::in_memory("main", users_graph());
    auto settings = std::make_shared<ServerSettings>();
    settings->inline_read_budget = budget;
    settings->query_timeout = timeout;
    state.settings = settings;
    router = build_router(state);
  }
  // Status and body, the body's timings left out.
  std::pair<int, std::string> post(const std::string& body) const {
    const HeaderList headers = {{"x-api-key", testing::kTestKey},
                                {"content-type", "application/json"}};
    const HttpResponse r =
        testing::send(*router, testing::request("POST", "/api/query", headers, body));
    nlohmann::json json = nlohmann::json::parse(r.body, nullptr, false);
    if (json.is_object()) {
      for (const char* key : {"execution_time_ms", "parsing_time_ms", "planning_time_ms", "time_ms"}) {
        json.erase(key);
      }
    }
    return {r.status, json.dump()};
  }
  std::shared_ptr<const Router> router;
};

TEST(HttpInlineQuery, AnswersAsThePoolDoes) {
  const std::vector<std::string> bodies = {
      R"({"query":"RETURN $x AS x","parameters":{"x":5}})",
      R"({"query":"MATCH (n:User {id: $id}) RETURN n.name AS name","parameters":{"id":42}})",
      R"({"query":"MATCH (n:User {id: $id}) RETURN n","parameters":{"id":42}})",
      R"({"query":"MATCH (n:User {id: 5000}) RETURN n"})",
      R"({"query":"MATCH (n:User {group: 7}) RETURN n.id AS id"})",
      R"({"query":"RETURN 1 / $z AS q","parameters":{"z":0}})",
      R"({"query":"RETURN $missing AS m"})",
  };
  // A budget no loaded machine overruns: the 300-row read must be answered inline here; a read
  // over the budget has its own test below.
  const Server inline_server(std::chrono::microseconds(10s));
  const Server pool_server(std::nullopt);
  for (const std::string& body : bodies) {
    const InlineQueryCounts before = inline_query_counts();
    const auto expected = pool_server.post(body);
    EXPECT_EQ(inline_query_counts().answered, before.answered) << body;
    inline_server.post(body);  // compiles and caches the plan
    const InlineQueryCounts warm = inline_query_counts();
    EXPECT_EQ(inline_server.post(body), expected) << body;
    EXPECT_EQ(inline_query_counts().answered, warm.answered + 1) << body;
  }
}

TEST(HttpInlineQuery, HonoursTheDeadline) {
  const Server server(ServerSettings::kDefaultInlineReadBudget, 0ms);
  const std::string body = R"({"query":"RETURN $x AS x","parameters":{"x":1}})";
  server.post(body);
  const InlineQueryCounts before = inline_query_counts();
  const auto [status, answer] = server.post(body);
  EXPECT_NE(answer.find("timed out"), std::string::npos) << answer;
  EXPECT_NE(status, 200);
  // Its own deadline: answered where it ran, not sent to the pool as a budget overrun.
  EXPECT_EQ(inline_query_counts().answered, before.answered + 1);
  EXPECT_EQ(inline_query_counts().sent_to_pool, before.sent_to_pool);
}

TEST(HttpInlineQuery, AReadOverTheBudgetIsAnsweredByThePool) {
  const Server server(0us);
  const Server pool_server(std::nullopt);
  const std::string body = R"({"query":"MATCH (n:User {group: 7}) RETURN n.id AS id"})";
  // The plan cache keeps one plan per text: the one of this server's schema last.
  const auto expected = pool_server.post(body);
  server.post(body);
  const InlineQueryCounts before = inline_query_counts();
  EXPECT_EQ(server.post(body), expected);
  EXPECT_EQ(inline_query_counts().answered, before.answered);
  EXPECT_EQ(inline_query_counts().sent_to_pool, before.sent_to_pool + 1);
}

TEST(HttpInlineQuery, ExpensiveStatementsAndWritesGoToThePool) {
  const Server server(ServerSettings::kDefaultInlineReadBudget);
  for (const char* body : {R"({"query":"MATCH (n:User) RETURN count(n) AS c"})",
                           R"({"query":"UNWIND range(1, 3) AS x RETURN x"})",
                           R"({"query":"CREATE (n:Other) RETURN n"})",
                           R"({"query":"RETURN 1 AS one","dialect":"gql"})"}) {
    server.post(body);
    const InlineQueryCounts before = inline_query_counts();
    EXPECT_EQ(server.post(body).first, 200) << body;
    EXPECT_EQ(inline_query_counts().answered, before.answered) << body;
    EXPECT_EQ(inline_query_counts().sent_to_pool, before.sent_to_pool) << body;
  }
}

}  // namespace
}  // namespace lumivale::server::http
