// The database routes through the router while another operation holds the permit: every guarded
// route is refused with 409 and leaves the registry alone, while the refusals that come before the
// guard (body members, the drop setting, the query string) still answer as without it.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "core/tx/shared_graph.h"
#include "http_test_util.h"
#include "server/http/extract.h"
#include "server/http/routes/databases.h"
#include "server/registry/database_registry.h"

namespace lumivale::server::http {
namespace {

using testing::kTestKey;
using testing::request;
using testing::send;

HttpRequest json_request(std::string method, std::string target, std::string body = {}) {
  HeaderList headers = {{"x-api-key", kTestKey}};
  if (!body.empty()) headers.emplace_back("content-type", "application/json");
  return request(std::move(method), std::move(target), std::move(headers), std::move(body));
}

std::shared_ptr<registry::DatabaseRegistry> two_databases() {
  auto registry = registry::DatabaseRegistry::in_memory(
      "lumivale", std::make_shared<core::SharedGraph>(core::GraphStore(), std::nullopt));
  registry->create_database("sales");
  return registry;
}

TEST(DbOperationGuard, GuardedRoutesAnswerBusyAndEarlierRefusalsStillAnswer) {
  HttpState state = testing::test_state();
  state.registry = two_databases();
  state.allow_drop_database = true;
  const auto router = build_router(state);
  std::optional<DbOperationPermit> held = state.db_op_guard->try_acquire();
  ASSERT_TRUE(held);

  const std::string busy = std::string(R"({"error":")") + kDbOperationBusy + R"("})";
  struct Case {
    const char* method;
    const char* target;
    const char* body;
    int status;
    std::string answer;
  };
  const Case cases[] = {
      {"POST", "/api/databases/sales/unload", "", 409, busy},
      {"POST", "/api/databases/sales/unload?async=true", "", 409, busy},
      {"DELETE", "/api/databases/sales", "", 409, busy},
      {"POST", "/api/databases/load", R"({"name":"x","file":"x.lmvb"})", 409, busy},
      {"POST", "/api/databases/load?async=true", R"({"name":"x","file":"x.lmvb"})", 409, busy},
      // Refused before the guard is looked at.
      {"POST", "/api/databases/load", R"({"name":"x"})", 400, R"({"error":"file is required"})"},
      {"POST", "/api/databases/load", "[]", 400, R"({"error":"name is required"})"},
      {"POST", "/api/databases/sales/unload?async=1", "", 400,
       "Failed to deserialize query string: provided string was not `true` or `false`"},
      {"DELETE", "/api/databases/sales?async=true&async=true", "", 400,
       "Failed to deserialize query string: duplicate field `async`"},
      // Not guarded at all.
      {"POST", "/api/databases", R"({"name":"more"})", 200, R"({"name":"more","ok":true})"},
  };
  for (const Case& c : cases) {
    const HttpResponse r = send(*router, json_request(c.method, c.target, c.body));
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target << " " << c.body;
    EXPECT_EQ(r.body, c.answer) << c.method << " " << c.target;
  }
  EXPECT_NE(state.registry->get("sales"), nullptr) << "a refused unload or drop removed nothing";

  // The drop setting answers before the guard too.
  HttpState closed = state;
  closed.allow_drop_database = false;
  const HttpResponse r = send(*build_router(closed), json_request("DELETE", "/api/databases/sales"));
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, std::string(R"({"error":")") + kDropDisabled + R"("})");

  // Once the permit is back the same unload runs.
  held.reset();
  const HttpResponse done = send(*router, json_request("POST", "/api/databases/sales/unload"));
  EXPECT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(done.body, R"({"ok":true})");
  EXPECT_EQ(state.registry->get("sales"), nullptr);
  EXPECT_FALSE(state.db_op_guard->in_use());
}

TEST(DbOperationGuard, SynchronousRefusalsFreeThePermitAndKeepTheirStatus) {
  HttpState state = testing::test_state();
  state.registry = two_databases();
  state.allow_drop_database = true;
  const auto router = build_router(state);
  struct Case {
    const char* method;
    const char* target;
    const char* body;
    int status;
    const char* answer;
  };
  const Case cases[] = {
      {"POST", "/api/databases/load", R"({"name":"x","file":"x.lmvb"})", 400,
       R"({"error":"no data directory configured"})"},
      {"POST", "/api/databases/lumivale/unload", "", 400,
       R"({"error":"cannot unload the currently active database 'lumivale'"})"},
      {"DELETE", "/api/databases/nope", "", 400, R"({"error":"database 'nope' does not exist"})"},
      {"DELETE", "/api/databases/lumivale", "", 400,
       R"({"error":"cannot drop the currently active database 'lumivale'"})"},
  };
  for (const Case& c : cases) {
    const HttpResponse r = send(*router, json_request(c.method, c.target, c.body));
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.body, c.answer) << c.target;
    EXPECT_FALSE(state.db_op_guard->in_use()) << c.target;
  }
}

TEST(HttpTasks, AsyncParameterTable) {
  struct Case {
    const char* query;
    std::optional<bool> value;  // none: refused
  };
  const Case cases[] = {
      {"", false},
      {"other=1", false},
      {"async=true", true},
      {"async=false", false},
      {"x=1&async=%74rue", true},
      {"async=TRUE", std::nullopt},
      {"async=1", std::nullopt},
      {"async=", std::nullopt},
      {"async", std::nullopt},
      {"async=true&async=true", std::nullopt},
      {"Async=true", false},
  };
  for (const Case& c : cases) {
    if (c.value) {
      EXPECT_EQ(parse_async_param(c.query), *c.value) << c.query;
    } else {
      EXPECT_THROW(parse_async_param(c.query), HttpRejection) << c.query;
    }
  }
}

TEST(HttpTasks, TimeStampsAndTheTaskLifecycle) {
  using std::chrono::system_clock;
  const system_clock::time_point base{std::chrono::seconds(1'700'000'000)};
  const std::pair<std::chrono::nanoseconds, const char*> stamps[] = {
      {std::chrono::nanoseconds(0), "2023-11-14T22:13:20+00:00"},
      {std::chrono::milliseconds(120), "2023-11-14T22:13:20.120+00:00"},
      {std::chrono::microseconds(123456), "2023-11-14T22:13:20.123456+00:00"},
      {std::chrono::nanoseconds(123456700), "2023-11-14T22:13:20.123456700+00:00"},
  };
  for (const auto& [offset, text] : stamps) {
    EXPECT_EQ(rfc3339_utc(base + std::chrono::duration_cast<system_clock::duration>(offset)), text);
  }

  TaskTable tasks;
  const std::string done = tasks.create("load");
  const std::string failed = tasks.create("drop");
  const std::string running = tasks.create("unload");
  EXPECT_EQ(done.size(), 20u);
  EXPECT_EQ(done.rfind("tsk_", 0), 0u);
  EXPECT_NE(done, failed);
  cypher::functions::JsonObject result;
  result["ok"] = cypher::functions::JsonValue{true};
  tasks.complete(done, cypher::functions::JsonValue{result});
  tasks.fail(failed, "database 'x' does not exist");
  tasks.complete("tsk_0000000000000000", cypher::functions::JsonValue{});  // ignored

  std::string text;
  cypher::functions::write_json(text, task_json(*tasks.get(failed)));
  EXPECT_NE(text.find(R"("error":"database 'x' does not exist","finishedAt":")"), std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("operation":"drop","result":null,"status":"failed"})"), std::string::npos)
      << text;
  EXPECT_EQ(tasks.get(done)->status, TaskStatus::Completed);
  EXPECT_FALSE(tasks.get("tsk_0000000000000000"));

  // An hour after creation a finished task goes with the next creation; a running one stays.
  const auto old = std::chrono::steady_clock::now() - TaskTable::kExpiry;
  for (const std::string& id : {done, failed, running}) tasks.set_created_for_testing(id, old);
  tasks.create("load");
  EXPECT_FALSE(tasks.get(done));
  EXPECT_FALSE(tasks.get(failed));
  ASSERT_TRUE(tasks.get(running));
  EXPECT_EQ(tasks.get(running)->status, TaskStatus::Running);
}

}  // namespace
}  // namespace lumivale::server::http
