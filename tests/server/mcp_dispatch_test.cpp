// The JSON-RPC layer of the MCP endpoint: one body in, the exact HTTP answer out, for the
// envelope forms, every way the envelope can be wrong (with its position), and the dispatch order
// parse, version, method.
#include <gtest/gtest.h>

#include <string>

#include "server/asio.h"
#include "server/http/mcp/endpoint.h"
#include "tests/server/http_test_util.h"

namespace lumivale::server::http::mcp {
namespace {

HttpResponse post(std::string body) {
  return testing::run_here(mcp_post(testing::test_state(), std::move(body)));
}

std::string parse_error(const std::string& description) {
  return R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: )" +
         description + R"("}})";
}

TEST(McpDispatch, BodyToExactAnswer) {
  const struct {
    std::string body;
    std::string answer;
  } cases[] = {
      {"", parse_error("EOF while parsing a value at line 1 column 0")},
      {R"( {"jsonrpc":"2.0","id":1,"method":"ping"} )", R"({"jsonrpc":"2.0","id":1,"result":{}})"},
      // Members in any order, unknown ones ignored even when repeated, ids of any kind.
      {R"({"x":1,"method":"ping","x":[2],"id":"a","jsonrpc":"2.0"})",
       R"({"jsonrpc":"2.0","id":"a","result":{}})"},
      {R"({"jsonrpc":"2.0","id":{"k":[1.5,true]},"method":"ping"})",
       R"({"jsonrpc":"2.0","id":{"k":[1.5,true]},"result":{}})"},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", R"({"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","method":"ping"})", R"({"jsonrpc":"2.0","result":{}})"},
      {R"({"method":"ping"})", parse_error("missing field `jsonrpc` at line 1 column 17")},
      {R"({})", parse_error("missing field `jsonrpc` at line 1 column 2")},
      {R"({"jsonrpc":"2.0"})", parse_error("missing field `method` at line 1 column 17")},
      {R"({"jsonrpc":"2.0","jsonrpc":"2.0","method":"ping"})",
       parse_error("duplicate field `jsonrpc` at line 1 column 26")},
      {R"({"jsonrpc":"2.0","method":"ping","id":1,"id":2})",
       parse_error("duplicate field `id` at line 1 column 44")},
      {R"({"jsonrpc":2.0,"method":"ping"})",
       parse_error("invalid type: floating point `2.0`, expected a string at line 1 column 14")},
      {"{\"jsonrpc\":\"2.0\"\n,\"method\":true}",
       parse_error("invalid type: boolean `true`, expected a string at line 2 column 14")},
      {R"({"jsonrpc":"2.0","method":["ping"]})",
       parse_error("invalid type: sequence, expected a string at line 1 column 34")},
      // The positional form.
      {R"(["2.0",3,"ping"])", R"({"jsonrpc":"2.0","id":3,"result":{}})"},
      {R"(["2.0",null,"ping",{"a":1}])", R"({"jsonrpc":"2.0","result":{}})"},
      {R"(["2.0",3])",
       parse_error("invalid length 2, expected struct JsonRpcRequest with 4 elements at line 1 "
                   "column 9")},
      {R"([])",
       parse_error("invalid length 0, expected struct JsonRpcRequest with 4 elements at line 1 "
                   "column 2")},
      {R"(["2.0",3,"ping",null,5])", parse_error("trailing characters at line 1 column 22")},
      // A batch is not served.
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])",
       parse_error("invalid type: map, expected a string at line 1 column 41")},
      {"5", parse_error("invalid type: integer `5`, expected struct JsonRpcRequest at line 1 "
                        "column 1")},
      {R"("x")", parse_error(R"(invalid type: string \"x\", expected struct JsonRpcRequest at line 1 column 3)")},
      {"null", parse_error("invalid type: null, expected struct JsonRpcRequest at line 1 column 4")},
      // Version before method, method before the notification prefix.
      {R"({"jsonrpc":"1.0","id":5,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":5,"error":{"code":-32600,"message":"Expected jsonrpc: \"2.0\""}})"},
      {R"({"jsonrpc":"2.0 ","method":"notifications/initialized"})",
       R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Expected jsonrpc: \"2.0\""}})"},
      {R"({"jsonrpc":"2.0","id":[1],"method":"Ping"})",
       R"({"jsonrpc":"2.0","id":[1],"error":{"code":-32601,"message":"Method not found: Ping"}})"},
      {R"({"jsonrpc":"2.0","method":"notifications"})",
       R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found: notifications"}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"1"}})",
       R"({"jsonrpc":"2.0","id":1,"result":{"capabilities":{"tools":{}},"protocolVersion":"2025-11-25","serverInfo":{"name":"lumivale","version":"0.8.2"}}})"},
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":5}})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"Missing 'name' in tools/call params"}})"},
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/call"})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"Missing 'name' in tools/call params"}})"},
  };
  for (const auto& c : cases) {
    const HttpResponse r = post(c.body);
    EXPECT_EQ(r.status, 200) << c.body;
    EXPECT_EQ(r.header("content-type"), std::optional<std::string_view>("application/json"))
        << c.body;
    EXPECT_EQ(r.body, c.answer) << c.body;
  }
}

TEST(McpDispatch, NotificationsAreAcceptedWithoutAnswer) {
  for (const char* body : {R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
                           R"({"jsonrpc":"2.0","id":1,"method":"notifications/"})"}) {
    const HttpResponse r = post(body);
    EXPECT_EQ(r.status, 202) << body;
    EXPECT_EQ(r.body, "") << body;
    EXPECT_FALSE(r.has_header("content-type")) << body;
  }
}

TEST(McpDispatch, NestingLimit) {
  // The request object is the first level: params may nest 126 more, not 127.
  const auto body = [](int depth) {
    return R"({"jsonrpc":"2.0","id":1,"method":"ping","params":)" + std::string(depth, '[') +
           std::string(depth, ']') + "}";
  };
  EXPECT_EQ(post(body(126)).body, R"({"jsonrpc":"2.0","id":1,"result":{}})");
  const std::string refused = post(body(127)).body;
  EXPECT_EQ(refused.rfind(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":)"
                         R"("Parse error: recursion limit exceeded at line 1 column )",
                         0),
            0u)
      << refused;
}

TEST(McpDispatch, ToolsListAnnouncesTheSixTools) {
  const std::string body = post(R"({"jsonrpc":"2.0","id":7,"method":"tools/list"})").body;
  ASSERT_EQ(body.rfind(R"({"jsonrpc":"2.0","id":7,"result":{"tools":[{"description":)", 0), 0u);
  std::vector<std::string> names;
  for (std::size_t at = body.find("\"name\":\""); at != std::string::npos;
       at = body.find("\"name\":\"", at + 1)) {
    const std::size_t start = at + 8;
    names.push_back(body.substr(start, body.find('"', start) - start));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"query", "schema", "databases", "search_nodes",
                                             "shortest_path", "neighbors"}));
  // No default is announced; the databases tool takes nothing and requires nothing.
  EXPECT_EQ(body.find("\"default\""), std::string::npos);
  EXPECT_NE(body.find(R"("inputSchema":{"properties":{},"type":"object"},"name":"databases")"),
            std::string::npos);
  EXPECT_NE(body.find(R"j("value":{"description":"Property value to match (optional, requires property)"})j"),
            std::string::npos);
  EXPECT_NE(body.find(R"("enum":["outgoing","incoming","both"],"type":"string")"),
            std::string::npos);
}

}  // namespace
}  // namespace lumivale::server::http::mcp
