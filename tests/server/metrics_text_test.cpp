// The metrics page and the health answer: the page's exact text (line order, label escaping, the
// server without databases), databases in name order, and what both report for a database whose
// reader slots are all taken.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/storage/memory_limit.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "http_test_util.h"
#include "server/http/routes/health.h"
#include "server/http/routes/metrics.h"
#include "server/registry/database_registry.h"

namespace lumivale::server::http {
namespace {

using testing::kTestKey;
using testing::request;
using testing::send;

constexpr char kHead[] =
    "# HELP lumivale_memory_bytes Current allocated memory in bytes.\n"
    "# TYPE lumivale_memory_bytes gauge\n";
constexpr char kUptimeHead[] =
    "# HELP lumivale_uptime_seconds Server uptime in seconds.\n"
    "# TYPE lumivale_uptime_seconds gauge\n";
constexpr char kNodesHead[] =
    "# HELP lumivale_nodes Total number of nodes.\n"
    "# TYPE lumivale_nodes gauge\n";
constexpr char kEdgesHead[] =
    "# HELP lumivale_edges Total number of edges.\n"
    "# TYPE lumivale_edges gauge\n";

TEST(MetricsText, LinesInOrderAndTheEmptyServer) {
  MetricsSample empty;
  EXPECT_EQ(metrics_text(empty), std::string(kHead) + "lumivale_memory_bytes 0\n" + kUptimeHead +
                                     "lumivale_uptime_seconds 0\n" + kNodesHead + kEdgesHead);

  MetricsSample sample;
  sample.memory_bytes = 18446744073709551615u;
  sample.uptime_seconds = 61;
  sample.nodes = {{"A", 3}, {"b", 0}};
  // The sections may differ: a database can go between the two listings.
  sample.edges = {{"b", 12}};
  EXPECT_EQ(metrics_text(sample),
            std::string(kHead) + "lumivale_memory_bytes 18446744073709551615\n" + kUptimeHead +
                "lumivale_uptime_seconds 61\n" + kNodesHead + "lumivale_nodes{db=\"A\"} 3\n" +
                "lumivale_nodes{db=\"b\"} 0\n" + kEdgesHead + "lumivale_edges{db=\"b\"} 12\n");
}

// Shown only by a process that serves gRPC, after the four gauges.
TEST(MetricsText, TheGrpcQueueGaugeComesLast) {
  MetricsSample sample;
  sample.grpc_queued_items = 512;
  EXPECT_EQ(metrics_text(sample),
            std::string(kHead) + "lumivale_memory_bytes 0\n" + kUptimeHead +
                "lumivale_uptime_seconds 0\n" + kNodesHead + kEdgesHead +
                "# HELP lumivale_grpc_queued_items Answers queued for gRPC clients, not yet "
                "written.\n# TYPE lumivale_grpc_queued_items gauge\nlumivale_grpc_queued_items 512\n");
}

TEST(MetricsText, LabelValuesAreEscaped) {
  const struct {
    const char* name;
    const char* written;
  } cases[] = {
      {"plain", "plain"},
      {R"(q"x)", R"(q\"x)"},
      {R"(back\slash)", R"(back\\slash)"},
      {"two\nlines", R"(two\nlines)"},
      {R"(\"\n)", R"(\\\"\\n)"},
      {"tab\there\r", "tab\there\r"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const auto& c : cases) EXPECT_EQ(metrics_label_value(c.name), c.written) << c.name;
  MetricsSample s;
  s.nodes = {{"a\"b", 1}};
  EXPECT_NE(metrics_text(s).find("lumivale_nodes{db=\"a\\\"b\"} 1\n"), std::string::npos);
}

std::shared_ptr<core::SharedGraph> empty_graph() {
  return std::make_shared<core::SharedGraph>(core::GraphStore(), std::nullopt);
}

TEST(MetricsText, ThePageThroughTheRouter) {
  HttpState state = testing::test_state();
  state.started_at = std::chrono::steady_clock::now();
  state.registry = registry::DatabaseRegistry::in_memory("b", empty_graph());
  state.registry->create_database("a");
  state.registry->create_database("A");
  const auto router = build_router(state);
  const HttpResponse created = send(
      *router, request("POST", "/api/query",
                       {{"x-api-key", kTestKey}, {"content-type", "application/json"}},
                       R"x({"query":"CREATE (:X)-[:R]->(:X), (:X)","database":"a"})x"));
  ASSERT_EQ(created.status, 200) << created.body;

  // Public: no key needed.
  const HttpResponse page = send(*router, request("GET", "/metrics"));
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
  const std::string& body = page.body;
  const std::size_t nodes = body.find(kNodesHead);
  ASSERT_NE(nodes, std::string::npos) << body;
  EXPECT_EQ(body.substr(nodes),
            std::string(kNodesHead) +
                "lumivale_nodes{db=\"A\"} 0\nlumivale_nodes{db=\"a\"} 3\nlumivale_nodes{db=\"b\"} 0\n" +
                kEdgesHead +
                "lumivale_edges{db=\"A\"} 0\nlumivale_edges{db=\"a\"} 1\nlumivale_edges{db=\"b\"} 0\n");
  // Uptime counts from the HTTP start, here a moment ago.
  EXPECT_NE(body.find("\nlumivale_uptime_seconds 0\n"), std::string::npos) << body;
  EXPECT_EQ(uptime_seconds(state.started_at, state.started_at - std::chrono::seconds(5)), 0u);
  EXPECT_EQ(uptime_seconds(state.started_at, state.started_at + std::chrono::milliseconds(2999)),
            2u);
}

// The memory line is the process's resident set through the shared sample, not a store estimate.
std::optional<std::uint64_t> fixed_working_set() { return 123456789; }

TEST(MetricsText, MemoryIsTheSharedWorkingSetSample) {
  core::set_working_set_reader_for_testing(fixed_working_set);
  core::reset_memory_check_counter_for_testing();
  HttpState state = testing::test_state();
  state.registry = registry::DatabaseRegistry::in_memory("db", empty_graph());
  const MetricsSample s = gather_metrics(state);
  core::set_working_set_reader_for_testing(nullptr);
  core::reset_memory_check_counter_for_testing();
  EXPECT_EQ(s.memory_bytes, 123456789u);
}

TEST(MetricsText, ADatabaseWithoutAFreeReaderSlot) {
  auto busy = empty_graph();
  HttpState state = testing::test_state();
  state.registry = registry::DatabaseRegistry::in_memory("busy", busy);
  state.registry->create_database("free");
  std::vector<core::ReadTx> readers;
  while (true) {
    try {
      readers.push_back(busy->begin_read());
    } catch (const core::GraphError&) {
      break;
    }
  }
  ASSERT_EQ(readers.size(), 64u);
  // Metrics leaves it out of both sections; health lists it with zero counts.
  const MetricsSample s = gather_metrics(state);
  ASSERT_EQ(s.nodes.size(), 1u);
  EXPECT_EQ(s.nodes[0].first, "free");
  ASSERT_EQ(s.edges.size(), 1u);
  EXPECT_EQ(s.edges[0].first, "free");

  std::string health;
  cypher::functions::write_json(health, health_answer(state));
  EXPECT_NE(health.find(R"("databases":[{"default":true,"edges":0,"memory_bytes":0,"name":"busy",)"
                        R"("nodes":0},{"default":false,"edges":0,"memory_bytes":0,"name":"free",)"
                        R"("nodes":0}])"),
            std::string::npos)
      << health;
  readers.clear();
  EXPECT_EQ(busy->active_readers(), 0u);
  EXPECT_EQ(gather_metrics(state).nodes.size(), 2u);
}

}  // namespace
}  // namespace lumivale::server::http
