// POST /api/mcp: the stateless, JSON-only form of MCP's Streamable HTTP transport. Each POST
// carries one JSON-RPC 2.0 request and gets one response (or, for a notification, an empty 202);
// nothing is kept between requests and no event stream is ever opened.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "cypher/functions/json.h"
#include "server/asio.h"
#include "server/http/http_state.h"
#include "server/http/request.h"

namespace lumivale::server::http {
class AnswerHold;
}

namespace lumivale::server::http::mcp {

using cypher::functions::JsonValue;

inline constexpr char kProtocolVersion[] = "2025-11-25";
inline constexpr char kServerName[] = "lumivale";
inline constexpr char kServerVersion[] = "0.8.2";

struct JsonRpcRequest {
  std::string jsonrpc;
  std::optional<JsonValue> id;  // none for an absent or null id
  std::string method;
  JsonValue params;  // null when absent
};

struct JsonRpcError {
  std::int64_t code = 0;
  std::string message;
};

struct JsonRpcResponse {
  std::optional<JsonValue> id;
  std::optional<JsonValue> result;
  std::optional<JsonRpcError> error;
};

// The body as one request, or the reader's description with " at line L column C". Accepts an
// object (members in any order, unknown ones ignored, the four known ones once each) or the
// positional array [jsonrpc, id, method, params?]. What the tree holds is told to `allowance`.
std::variant<JsonRpcRequest, std::string> decode_request(
    std::string_view body, cypher::functions::JsonAllowance* allowance = nullptr);

// The compact text: "jsonrpc", "id", "result", "error" in this order, absent ones left out
// ("id" written as null when `null_id`).
std::string write_response(const JsonRpcResponse& response, bool null_id = false);

JsonRpcResponse mcp_initialize(std::optional<JsonValue> id);
JsonRpcResponse mcp_tools_list(std::optional<JsonValue> id);

// `client_gone`: set by the connection once its client has left (a waiting write then gives up).
// `answer`: what a tool's statement holds until its answer is out (the request's; none: a hold
// of its own for the address-less caller).
boost::asio::awaitable<HttpResponse> mcp_post(
    HttpState state, std::string body,
    std::shared_ptr<const std::atomic<bool>> client_gone = nullptr,
    std::shared_ptr<AnswerHold> answer = nullptr);
// GET and DELETE: 405 with an empty body; nothing of the request is read.
HttpResponse mcp_method_refused();

}  // namespace lumivale::server::http::mcp
