// The statement runner behind ExecuteQuery and QueryChannel: shared plans, literals lifted into
// parameters, and the road the compiled plan decides.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/tx/shared_graph.h"
#include "cypher/session/plan_cache.h"
#include "server/auth/shared_auth_catalog.h"
#include "server/grpc/query/runners.h"
#include "server/registry/database_registry.h"

namespace lumivale::server::grpc_api {
namespace {

class grpc_query_paths : public ::testing::Test {
 protected:
  grpc_query_paths() {
    service_.registry = registry::DatabaseRegistry::in_memory(
        "lumivale", std::make_shared<core::SharedGraph>(core::GraphStore(), std::nullopt));
    service_.authenticator = std::make_unique<GrpcAuthenticator>(nullptr, nullptr);
    cypher::session::process_plan_cache().clear();
  }

  // The items of one statement, and its status.
  Status run(const std::string& text, std::vector<v1::QueryResultItem>& items,
             bool read_mode = false, cypher::session::ParameterMap parameters = {}) {
    CallContext call(service_, std::nullopt, "ipv4:127.0.0.1:1");
    EXPECT_TRUE(call.authenticate().ok());
    QueryRequest request;
    request.text = text;
    request.read_mode = read_mode;
    request.parameters = std::move(parameters);
    items.clear();
    const ItemSink sink = [&items](std::vector<std::string>& batch, std::size_t& next) {
      for (; next < batch.size(); ++next) {
        EXPECT_TRUE(items.emplace_back().ParseFromString(batch[next]));
      }
      return Offered::kRoom;
    };
    for (;;) {
      call.run_again = false;
      Status s = run_query_blocking(call, request, sink);
      if (!call.run_again) return s;
    }
  }

  GrpcService service_;
};

TEST_F(grpc_query_paths, ReadsDifferingInLiteralsShareOnePlan) {
  std::vector<v1::QueryResultItem> items;
  ASSERT_TRUE(run("CREATE (:P {id: 1, name: 'a'}), (:P {id: 2, name: 'b'})", items).ok());
  cypher::session::process_plan_cache().clear();
  ASSERT_TRUE(run("MATCH (n:P {id: 1}) RETURN n.name AS name", items).ok());
  EXPECT_EQ(items.at(1).record().values(0).string_value(), "a");
  const std::size_t after_first = cypher::session::process_plan_cache().size();
  ASSERT_TRUE(run("MATCH (n:P {id: 2}) RETURN n.name AS name", items).ok());
  EXPECT_EQ(items.at(1).record().values(0).string_value(), "b");
  EXPECT_EQ(cypher::session::process_plan_cache().size(), after_first);
  EXPECT_EQ(after_first, 1U);

  // A schema change: the next statement is compiled again and still answers right.
  ASSERT_TRUE(run("CREATE INDEX p_id FOR (n:P) ON (n.id)", items).ok());
  EXPECT_EQ(items.back().summary().query_type(), "s");
  ASSERT_TRUE(run("MATCH (n:P {id: 2}) RETURN n.name AS name", items).ok());
  EXPECT_EQ(items.at(1).record().values(0).string_value(), "b");
}

// The lifted literal and the client's own parameter of the generated name never mix: each keeps
// its value.
TEST_F(grpc_query_paths, AClientParameterNamedLikeALiftedLiteralKeepsItsValue) {
  std::vector<v1::QueryResultItem> items;
  cypher::session::ParameterMap p;
  p.insert_or_assign("__sp0", cypher::CypherValue::integer(99));
  ASSERT_TRUE(run("RETURN 5 AS b, $__sp0 AS a", items, false, std::move(p)).ok());
  EXPECT_EQ(items.at(1).record().values(0).int_value(), 5);
  EXPECT_EQ(items.at(1).record().values(1).int_value(), 99);
}

TEST_F(grpc_query_paths, TheCompiledPlanDecidesTheRoad) {
  std::vector<v1::QueryResultItem> items;
  ASSERT_TRUE(run("CREATE (:V)", items).ok());
  struct Row {
    const char* text;
    bool refused_in_read_mode;
  };
  const Row rows[] = {
      {"MATCH (n:V) RETURN count(n) AS c", false},
      {"MATCH (n:V) CALL db.create.setNodeVectorProperty(n, 'v', [1.0, 2.0]) RETURN 1 AS x", true},
      {"MATCH (n:V) SET n.x = 1", true},
  };
  for (const Row& row : rows) {
    const Status s = run(row.text, items, true);
    if (row.refused_in_read_mode) {
      EXPECT_EQ(s.error_code(), StatusCode::PERMISSION_DENIED) << row.text;
      EXPECT_EQ(s.error_message(), "writing in read access mode not allowed") << row.text;
      EXPECT_TRUE(items.empty()) << row.text;
    } else {
      EXPECT_TRUE(s.ok()) << row.text << ": " << s.error_message();
    }
  }
  // In write mode the procedure commits and answers a bookmark.
  ASSERT_TRUE(run(rows[1].text, items).ok());
  EXPECT_TRUE(items.back().summary().bookmark().starts_with("FB:"));
  ASSERT_TRUE(run("MATCH (n:V) RETURN n.v AS v", items).ok());
  EXPECT_EQ(items.at(1).record().values(0).list_value().values_size(), 2);
}

}  // namespace
}  // namespace lumivale::server::grpc_api
