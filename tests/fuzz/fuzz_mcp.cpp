// Bytes as one MCP message: the body of a POST /api/mcp. The decoder reads it as one JSON-RPC
// request or gives a description; a request's id comes back unchanged through the response
// writer. The same body then goes to a real HTTP server of this process (with the API key), whose
// answer must be 202 for a notification and otherwise one JSON-RPC response object: the parse
// error "Parse error: " + the decoder's description for a body it refused, a result or an error
// for any other. Bodies whose statements would reach files, the network or other threads are not
// sent (names of members may be anything). Afterwards the connection is gone from the server's
// count.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <variant>

// clang-format off
#include "server/asio.h"
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
// clang-format on

#include "cypher/functions/json.h"
#include "server/http/mcp/endpoint.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/http_server_fixture.h"

namespace lumivale::fuzz {
namespace {

namespace beast = boost::beast;
namespace json = cypher::functions;
namespace mcp = server::http::mcp;

const json::JsonValue* member(const json::JsonObject& object, std::string_view name) {
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &it->second;
}

std::string compact(const json::JsonValue& value) {
  std::string out;
  json::write_json(out, value);
  return out;
}

// The decoder's verdict, and for a request its id through the response writer.
std::variant<mcp::JsonRpcRequest, std::string> decode(std::string_view body) {
  std::variant<mcp::JsonRpcRequest, std::string> decoded = mcp::decode_request(body);
  if (const auto* description = std::get_if<std::string>(&decoded)) {
    require(!description->empty(), "a refusal without a description");
    return decoded;
  }
  const mcp::JsonRpcRequest& request = std::get<mcp::JsonRpcRequest>(decoded);
  mcp::JsonRpcResponse response;
  response.id = request.id;
  response.result = request.params;
  const json::JsonParse written = json::parse_json(mcp::write_response(response));
  require(written.value.has_value(), "a response that is not JSON");
  const auto& object = std::get<json::JsonObject>(written.value->data);
  const json::JsonValue* id = member(object, "id");
  require((id != nullptr) == request.id.has_value(), "the id lost or invented");
  if (id != nullptr)
    require(compact(*id) == compact(*request.id), "the id changed on its way back");
  return decoded;
}

// Whether a string value anywhere in the params names what reaches past the engine (the
// statement of the query tools among them); member names and the tool's own name are not
// statements.
bool reaches_outside_in(const json::JsonValue& value, bool top = true) {
  if (const auto* text = std::get_if<std::string>(&value.data)) return reaches_outside(*text);
  if (const auto* array = std::get_if<json::JsonArray>(&value.data)) {
    for (const json::JsonValue& element : *array) {
      if (reaches_outside_in(element, false)) return true;
    }
  }
  if (const auto* object = std::get_if<json::JsonObject>(&value.data)) {
    for (const auto& [key, element] : *object) {
      if (!(top && key == "name") && reaches_outside_in(element, false)) return true;
    }
  }
  return false;
}

std::string post(std::string_view body) {
  return "POST /api/mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Api-Key: " + std::string(kKey) +
         "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream\r\n"
         "Connection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

void check_answer(const std::variant<mcp::JsonRpcRequest, std::string>& decoded,
                  std::string_view received) {
  beast::http::response_parser<beast::http::string_body> parser;
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  // One put reads the head and stops there: the body takes further calls.
  beast::error_code ec;
  std::size_t used = 0;
  while (!parser.is_done()) {
    const std::size_t n =
        parser.put(boost::asio::buffer(received.data() + used, received.size() - used), ec);
    used += n;
    if (ec == beast::http::error::need_more && used == received.size()) {
      if (used != 0) parser.put_eof(ec);
      break;
    }
    if (ec || n == 0) break;
  }
  require(!ec && parser.is_done(), "an answer that is not one HTTP/1.1 message: " + ec.message());
  require(used == received.size(), "bytes after the answer");
  const unsigned status = parser.get().result_int();
  const auto* request = std::get_if<mcp::JsonRpcRequest>(&decoded);
  if (status == 202) {
    require(request != nullptr && request->method.starts_with("notifications/"),
            "202 for a message that is no notification");
    return;
  }
  require(status == 200, "an MCP answer with status " + std::to_string(status));
  const json::JsonParse answer = json::parse_json(parser.get().body());
  require(answer.value.has_value(), "an answer body that is not JSON");
  const auto* object = std::get_if<json::JsonObject>(&answer.value->data);
  require(object != nullptr, "an answer that is not an object");
  const json::JsonValue* version = member(*object, "jsonrpc");
  require(version != nullptr && compact(*version) == "\"2.0\"", "an answer without jsonrpc 2.0");
  const json::JsonValue* result = member(*object, "result");
  const json::JsonValue* error = member(*object, "error");
  require((result == nullptr) != (error == nullptr), "not exactly one of result and error");
  if (const auto* description = std::get_if<std::string>(&decoded)) {
    require(error != nullptr, "a result for a body the decoder refused");
    const auto& fields = std::get<json::JsonObject>(error->data);
    const json::JsonValue* code = member(fields, "code");
    const json::JsonValue* message = member(fields, "message");
    require(code != nullptr && compact(*code) == "-32700", "a refused body without -32700");
    require(message != nullptr &&
                std::get<std::string>(message->data) == "Parse error: " + *description,
            "the parse error differs from the decoder's description");
  }
}

}  // namespace
}  // namespace lumivale::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumivale::fuzz;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  std::variant<lumivale::server::http::mcp::JsonRpcRequest, std::string> decoded;
  bool outside = false;
  on_deep_stack([&] {
    decoded = decode(body);
    const auto* request = std::get_if<lumivale::server::http::mcp::JsonRpcRequest>(&decoded);
    outside = request != nullptr && reaches_outside_in(request->params);
  });
  if (outside) return 0;
  Box& b = box();
  check_answer(decoded, exchange(b.port(), post(body)));
  require_connections_closed(b);
  return 0;
}
