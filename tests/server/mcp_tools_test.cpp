// The MCP tools against an in-memory database: argument rules and the order of the checks, the
// outcomes and their texts, values kept out of the query text, and the thread and deadline every
// statement runs under.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/tx/shared_graph.h"
#include "server/asio.h"
#include "cypher/eval/query_limits.h"
#include "server/http/mcp/tools.h"
#include "server/registry/database_registry.h"
#include "tests/server/http_test_util.h"

namespace lumivale::server::http::mcp {
namespace {

using cypher::functions::parse_json;

class McpTools : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = testing::test_state();
    state_.registry = registry::DatabaseRegistry::in_memory(
        "lumivale", std::make_shared<core::SharedGraph>(core::GraphStore()));
  }

  ToolOutcome run(const std::string& name, std::string_view args) {
    const JsonValue arguments = parse_json(args).value.value();
    return testing::run_here(mcp_run_tool(name, arguments, state_));
  }

  std::string result_text(std::string_view params) {
    const JsonValue p = parse_json(params).value.value();
    return write_response(testing::run_here(mcp_tools_call(JsonValue{std::uint64_t{1}}, p, state_)));
  }

  HttpState state_;
};

TEST_F(McpTools, ArgumentRulesAndTexts) {
  const std::string kNoPath = R"({"message":"No path found","path":null})";
  const struct {
    const char* tool;
    const char* args;
    bool is_error;
    std::string text;
  } cases[] = {
      {"Query", "{}", true, "Unknown tool: Query"},
      {"query", "{}", true, "Missing required 'cypher' argument"},
      {"query", R"("RETURN 1")", true, "Missing required 'cypher' argument"},
      {"query", R"({"cypher":1})", true, "Missing required 'cypher' argument"},
      // A missing argument is reported before a missing database.
      {"search_nodes", R"({"database":"nope"})", true, "Missing required 'label' argument"},
      {"search_nodes", R"({"label":"P","property":"x","value":null,"database":"nope"})", true,
       "Database 'nope' not found"},
      {"search_nodes", R"({"label":"P","property":"x","value":null})", true,
       "Unsupported value type"},
      {"search_nodes", R"({"label":"P","property":"x","value":{"a":1}})", true,
       "Unsupported value type"},
      // A value without a property is ignored.
      {"search_nodes", R"({"label":"P","value":null})", false, "{\n  \"count\": 0,\n  \"nodes\": []\n}"},
      {"shortest_path", R"({"from_id":1.0,"to_id":1})", true,
       "Missing required 'from_id' argument"},
      {"shortest_path", R"({"from_id":"1","to_id":1})", true,
       "Missing required 'from_id' argument"},
      {"shortest_path", R"({"from_id":9223372036854775808,"to_id":1})", true,
       "Missing required 'from_id' argument"},
      {"shortest_path", R"({"from_id":1})", true, "Missing required 'to_id' argument"},
      {"shortest_path", R"({"from_id":-1,"to_id":0,"max_depth":"3"})", false, kNoPath},
      {"neighbors", R"({"node_id":1e0})", true, "Missing required 'node_id' argument"},
      {"neighbors", R"({"node_id":0,"direction":1,"limit":0})", false,
       "{\n  \"count\": 0,\n  \"neighbors\": []\n}"},
      {"schema", R"({"database":"nope"})", true, "Database 'nope' not found"},
      // A database argument of another type means the default database.
      {"query", R"({"cypher":"RETURN 1 AS x","database":7})", false, ""},
      {"query", R"({"cypher":"RETURN $x AS x","parameters":[1]})", true, "Query error: "},
  };
  for (const auto& c : cases) {
    const ToolOutcome o = run(c.tool, c.args);
    EXPECT_EQ(o.is_error, c.is_error) << c.tool << " " << c.args << ": " << o.text;
    if (c.text == "Query error: " || c.text.empty()) {
      EXPECT_EQ(o.text.rfind(c.text, 0), 0u) << c.tool << " " << c.args << ": " << o.text;
    } else {
      EXPECT_EQ(o.text, c.text) << c.tool << " " << c.args;
    }
  }
}

TEST_F(McpTools, ResultShape) {
  const std::string ok =
      result_text(R"({"name":"query","arguments":{"cypher":"UNWIND [] AS x RETURN x"}})");
  EXPECT_EQ(ok.rfind(R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"text":"{\n  \"columns\": [\n    \"x\")",
                     0),
            0u)
      << ok;
  EXPECT_NE(ok.find(R"(\"rows\": [],\n  \"total_rows\": 0,\n  \"truncated\": false\n}","type":"text"}]}})"),
            std::string::npos)
      << ok;
  EXPECT_EQ(ok.find("isError"), std::string::npos);
  // Without arguments the tool sees an empty object.
  EXPECT_EQ(result_text(R"({"name":"query"})"),
            R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"text":"Missing required 'cypher' argument","type":"text"}],"isError":true}})");
}

TEST_F(McpTools, QueryRowCutAndFailedWriteLeavesNothing) {
  const struct {
    int rows;
    const char* tail;
  } cuts[] = {{500, "\"total_rows\": 500,\n  \"truncated\": false\n}"},
              {501, "\"total_rows\": 501,\n  \"truncated\": true\n}"}};
  for (const auto& c : cuts) {
    const ToolOutcome o =
        run("query", R"j({"cypher":"UNWIND range(1, )j" + std::to_string(c.rows) + R"j() AS x RETURN x"})j");
    ASSERT_FALSE(o.is_error) << o.text;
    EXPECT_TRUE(o.text.ends_with(c.tail)) << c.rows;
    EXPECT_NE(o.text.find("      500\n    ]\n  ],"), std::string::npos) << c.rows;
    EXPECT_EQ(o.text.find("      501\n"), std::string::npos) << c.rows;
  }
  const ToolOutcome failed = run("query", R"({"cypher":"CREATE (:Gone) WITH 1 AS x RETURN 1 / 0"})");
  EXPECT_TRUE(failed.is_error);
  EXPECT_EQ(failed.text.rfind("Query error: ", 0), 0u) << failed.text;
  const ToolOutcome count = run("query", R"({"cypher":"MATCH (g:Gone) RETURN count(g) AS c"})");
  EXPECT_NE(count.text.find("\"rows\": [\n    [\n      0\n    ]\n  ]"), std::string::npos)
      << count.text;
}

TEST_F(McpTools, ValuesNeverBecomeQueryText) {
  const std::string value_json = R"("x' OR true // \\ \"")";
  ASSERT_FALSE(run("query", R"j({"cypher":"CREATE (:P {name: 'other'})"})j").is_error);
  const auto search = [&] {
    return run("search_nodes", R"({"label":"P","property":"name","value":)" + value_json + "}");
  };
  EXPECT_EQ(search().text, "{\n  \"count\": 0,\n  \"nodes\": []\n}");
  ASSERT_FALSE(run("query", R"j({"cypher":"CREATE (:P {name: $v})","parameters":{"v":)j" +
                                value_json + "}}")
                   .is_error);
  const ToolOutcome found = search();
  EXPECT_EQ(found.text.rfind("{\n  \"count\": 1,", 0), 0u) << found.text;
  EXPECT_NE(found.text.find(value_json), std::string::npos) << found.text;
}

// Labels and property names with a backtick inside are quoted in the tool's statement and match
// the names as stored.
TEST_F(McpTools, NamesWithBackticksFindTheirNodes) {
  ASSERT_FALSE(run("query", R"j({"cypher":"CREATE (:`P``Q` {`a``b`: 1, `c```: 2})"})j").is_error);
  for (const char* args :
       {R"({"label":"P`Q","property":"a`b","value":1})",
        R"({"label":"P`Q","property":"c`","value":2})", R"({"label":"P`Q","property":"a`b"})"}) {
    const ToolOutcome found = run("search_nodes", args);
    EXPECT_FALSE(found.is_error) << args << ": " << found.text;
    EXPECT_EQ(found.text.rfind("{\n  \"count\": 1,", 0), 0u) << args << ": " << found.text;
  }
  const ToolOutcome none = run("search_nodes", R"({"label":"P`Q","property":"a","value":1})");
  EXPECT_EQ(none.text, "{\n  \"count\": 0,\n  \"nodes\": []\n}");
}

// A client that has left stops its read as well as its write: nothing runs on for nobody.
TEST_F(McpTools, AToolWhoseClientLeftStops) {
  auto gone = std::make_shared<std::atomic<bool>>(true);
  const std::pair<const char*, const char*> calls[] = {
      {"query", R"j({"cypher":"UNWIND range(1, 100000000) AS x RETURN count(x) AS n"})j"},
      {"query", R"j({"cypher":"CREATE (:Q)"})j"},
  };
  for (const auto& [tool, args] : calls) {
    const JsonValue arguments = parse_json(args).value.value();
    const ToolOutcome o = testing::run_here(mcp_run_tool(tool, arguments, state_, gone));
    EXPECT_TRUE(o.is_error) << tool << ": " << o.text;
    EXPECT_NE(o.text.find(cypher::eval::kQueryCancelledMessage), std::string::npos) << o.text;
  }
  gone->store(false);
  const ToolOutcome count = run("query", R"({"cypher":"MATCH (q:Q) RETURN count(q) AS c"})");
  EXPECT_NE(count.text.find("\"rows\": [\n    [\n      0\n    ]\n  ]"), std::string::npos)
      << count.text;
}

TEST_F(McpTools, CypherToolsRunOnThePoolUnderTheDeadline) {
  auto settings = std::make_shared<ServerSettings>();
  settings->query_timeout = std::chrono::milliseconds(60000);
  state_.settings = settings;
  std::mutex m;
  std::vector<std::pair<std::thread::id, std::optional<std::int64_t>>> seen;
  set_mcp_statement_hook([&](std::optional<std::int64_t> deadline) {
    std::lock_guard lock(m);
    seen.emplace_back(std::this_thread::get_id(), deadline);
  });
  const std::pair<const char*, const char*> calls[] = {
      {"query", R"({"cypher":"CREATE (n:P) RETURN id(n) AS id"})"},
      {"query", R"({"cypher":"RETURN 1 AS x"})"},
      {"search_nodes", R"({"label":"P"})"},
      {"shortest_path", R"({"from_id":0,"to_id":0})"},
      {"neighbors", R"({"node_id":0})"},
  };
  for (const auto& [tool, args] : calls) {
    EXPECT_FALSE(run(tool, args).is_error) << tool;
  }
  set_mcp_statement_hook(nullptr);
  ASSERT_EQ(seen.size(), std::size(calls));
  for (const auto& [thread, deadline] : seen) {
    EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_TRUE(deadline.has_value());
  }
}

TEST_F(McpTools, SchemaOfAnEmptyDatabaseHasEveryMember) {
  EXPECT_EQ(run("schema", "{}").text,
            "{\n  \"constraints\": [],\n  \"indexes\": [],\n  \"labels\": [],\n"
            "  \"labels_detail\": [],\n  \"property_keys\": [],\n"
            "  \"relationship_types\": [],\n  \"relationship_types_detail\": []\n}");
}

TEST_F(McpTools, SchemaIndexesAndConstraints) {
  for (const char* statement : {
           "UNWIND [1, 1, 1, 2, 2] AS v CREATE (:P {v: v, age: 3})",
           "CREATE INDEX p_v FOR (n:P) ON (n.v)",
           "CREATE CONSTRAINT p_age FOR (n:P) REQUIRE n.age IS :: INTEGER",
           "CREATE CONSTRAINT p_v FOR (n:P) REQUIRE n.v IS NOT NULL",
       }) {
    const ToolOutcome o =
        run("query", std::string(R"({"cypher":")") + statement + R"("})");
    ASSERT_FALSE(o.is_error) << statement << ": " << o.text;
  }
  const ToolOutcome schema = run("schema", "{}");
  EXPECT_NE(schema.text.find("\"indexes\": [\n    {\n      \"entries\": 5,\n"
                             "      \"label\": \"P\",\n      \"property\": \"v\"\n    }\n  ]"),
            std::string::npos)
      << schema.text;
  EXPECT_NE(schema.text.find("\"property\": \"age\",\n      \"type\": \"type:INTEGER\""),
            std::string::npos)
      << schema.text;
  EXPECT_NE(schema.text.find("\"property\": \"v\",\n      \"type\": \"exists\""),
            std::string::npos)
      << schema.text;
}

TEST_F(McpTools, DatabasesAndSchema) {
  ASSERT_FALSE(run("query", R"j({"cypher":"CREATE (:P {name: 'a'})-[:K {w: 1}]->(:Q)"})j").is_error);
  EXPECT_EQ(run("databases", "5").text,
            "{\n  \"databases\": [\n    {\n      \"aliases\": [],\n      \"default\": true,\n"
            "      \"edge_count\": 1,\n      \"name\": \"lumivale\",\n      \"node_count\": 2,\n"
            "      \"read_only\": false\n    }\n  ]\n}");
  const ToolOutcome schema = run("schema", "{}");
  ASSERT_FALSE(schema.is_error) << schema.text;
  EXPECT_NE(schema.text.find("\"labels\": [\n    \"P\",\n    \"Q\"\n  ]"), std::string::npos)
      << schema.text;
  EXPECT_NE(schema.text.find("\"name: String\""), std::string::npos) << schema.text;
  EXPECT_NE(schema.text.find("\"relationship_types\": [\n    \"K\"\n  ]"), std::string::npos);
}

}  // namespace
}  // namespace lumivale::server::http::mcp
