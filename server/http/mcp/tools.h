// "tools/call": the six graph tools of the MCP endpoint. Every failure of a tool is an ordinary
// result with isError; only a params value without a tool name is a JSON-RPC error. User values
// reach the engine only as query parameters, never as query text. All engine work runs on the
// blocking pool under the server's query time-out.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "cypher/functions/json.h"
#include "server/asio.h"
#include "server/http/http_state.h"
#include "server/http/mcp/endpoint.h"

namespace lumivale::server::registry {
class DatabaseHandle;
class DatabaseRegistry;
}  // namespace lumivale::server::registry

namespace lumivale::server::http {
class AnswerHold;
}

namespace lumivale::server::http::mcp {

struct ToolOutcome {
  bool is_error = false;
  std::string text;
};

// Rows the query tool returns at most; it still reports the full count.
inline constexpr std::size_t kQueryToolRowLimit = 500;

// `client_gone` and `answer` as for mcp_post.
boost::asio::awaitable<JsonRpcResponse> mcp_tools_call(
    std::optional<JsonValue> id, const JsonValue& params, const HttpState& state,
    std::shared_ptr<const std::atomic<bool>> client_gone = nullptr,
    std::shared_ptr<AnswerHold> answer = nullptr);

// Runs the named tool (the arguments as given); "Unknown tool: …" for any other name.
boost::asio::awaitable<ToolOutcome> mcp_run_tool(
    const std::string& name, const JsonValue& arguments, const HttpState& state,
    std::shared_ptr<const std::atomic<bool>> client_gone = nullptr,
    std::shared_ptr<AnswerHold> answer = nullptr);

struct ResolvedDatabase {
  std::string name;  // as the caller gave it (an alias stays the alias)
  std::shared_ptr<registry::DatabaseHandle> handle;
};
// The string member "database" of the arguments, else the default database.
std::variant<ResolvedDatabase, std::string> mcp_resolve_database(
    const JsonValue& arguments, const registry::DatabaseRegistry& registry);

// A JSON number without fraction or exponent that fits a signed 64-bit integer.
std::optional<std::int64_t> integer_argument(const JsonValue& arguments, std::string_view name);

// Called on the thread that runs a tool's statement, with the deadline it runs under (tests).
void set_mcp_statement_hook(std::function<void(std::optional<std::int64_t> deadline_ns)> hook);

}  // namespace lumivale::server::http::mcp
