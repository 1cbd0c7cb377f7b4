#include "server/http/mcp/endpoint.h"

#include <array>
#include <utility>

#include "server/http/extract.h"
#include "server/http/mcp/catalogue.h"
#include "server/http/mcp/tools.h"
#include "server/http/response.h"

namespace lumivale::server::http::mcp {
namespace {

using cypher::functions::JsonArray;
using cypher::functions::JsonObject;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::size_t skip_space(std::string_view s, std::size_t i) {
  while (i < s.size() && is_space(s[i])) ++i;
  return i;
}

// The end of the string that opens at `i` (its quotation mark); the text is valid JSON.
std::size_t skip_string(std::string_view s, std::size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return s.size();
}

// The end of the value that starts at `i`; the text is valid JSON.
std::size_t skip_value(std::string_view s, std::size_t i) {
  if (s[i] == '"') return skip_string(s, i);
  if (s[i] == '[' || s[i] == '{') {
    int depth = 0;
    for (; i < s.size(); ++i) {
      const char c = s[i];
      if (c == '"') {
        i = skip_string(s, i) - 1;
      } else if (c == '[' || c == '{') {
        ++depth;
      } else if (c == ']' || c == '}') {
        if (--depth == 0) return i + 1;
      }
    }
    return s.size();
  }
  while (i < s.size() && !is_space(s[i]) && s[i] != ',' && s[i] != ']' && s[i] != '}') ++i;
  return i;
}

// "<what> at line L column C", the column counting the bytes of the line before `offset`.
std::string at(std::string_view body, std::size_t offset, std::string what) {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset && i < body.size(); ++i) {
    if (body[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return std::move(what) + " at line " + std::to_string(line) + " column " +
         std::to_string(offset - line_start);
}

// How a value met where another was expected is named.
std::string found(const JsonValue& v) {
  std::string out;
  if (std::holds_alternative<std::monostate>(v.data)) return "null";
  if (const bool* b = std::get_if<bool>(&v.data)) return std::string("boolean `") + (*b ? "true" : "false") + "`";
  if (const auto* u = std::get_if<std::uint64_t>(&v.data)) return "integer `" + std::to_string(*u) + "`";
  if (const auto* i = std::get_if<std::int64_t>(&v.data)) return "integer `" + std::to_string(*i) + "`";
  if (const double* d = std::get_if<double>(&v.data)) {
    out = "floating point `";
    cypher::functions::write_json_float(out, *d);
    return out + "`";
  }
  if (const auto* s = std::get_if<std::string>(&v.data)) {
    out = "string ";
    cypher::functions::write_json_string(out, *s);
    return out;
  }
  if (std::holds_alternative<JsonArray>(v.data)) return "sequence";
  return "map";
}

const char* const kFields[] = {"jsonrpc", "id", "method", "params"};

struct Decoded {
  std::optional<JsonRpcRequest> request;
  std::string error;
};

// Fills one of the four fields from `value`; false with `error` set when it has the wrong type.
bool take(JsonRpcRequest& r, int field, JsonValue value, std::string_view body, std::size_t end,
          std::string& error) {
  switch (field) {
    case 0:
    case 2: {
      auto* s = std::get_if<std::string>(&value.data);
      if (!s) {
        error = at(body, end, "invalid type: " + found(value) + ", expected a string");
        return false;
      }
      (field == 0 ? r.jsonrpc : r.method) = std::move(*s);
      return true;
    }
    case 1:
      if (!std::holds_alternative<std::monostate>(value.data)) r.id = std::move(value);
      return true;
    default:
      r.params = std::move(value);
      return true;
  }
}

std::variant<JsonRpcRequest, std::string> decode_object(std::string_view body, std::size_t i,
                                                        JsonObject& tree) {
  JsonRpcRequest r;
  std::array<bool, 4> seen{};
  i = skip_space(body, i + 1);
  while (i < body.size() && body[i] != '}') {
    const std::size_t key_end = skip_string(body, i);
    std::string key = std::get<std::string>(
        cypher::functions::parse_json(body.substr(i, key_end - i)).value->data);
    int field = -1;
    for (int f = 0; f < 4; ++f) {
      if (key == kFields[f]) field = f;
    }
    if (field >= 0 && seen[static_cast<std::size_t>(field)]) {
      return at(body, key_end, "duplicate field `" + key + "`");
    }
    i = skip_space(body, skip_space(body, key_end) + 1);  // past the colon
    const std::size_t value_end = skip_value(body, i);
    if (field >= 0) {
      seen[static_cast<std::size_t>(field)] = true;
      std::string error;
      if (!take(r, field, std::move(tree[key]), body, value_end, error)) return error;
    }
    i = skip_space(body, value_end);
    if (i < body.size() && body[i] == ',') i = skip_space(body, i + 1);
  }
  const std::size_t end = i + 1;
  if (!seen[0]) return at(body, end, "missing field `jsonrpc`");
  if (!seen[2]) return at(body, end, "missing field `method`");
  return r;
}

std::variant<JsonRpcRequest, std::string> decode_array(std::string_view body, std::size_t i,
                                                       JsonArray& tree) {
  JsonRpcRequest r;
  i = skip_space(body, i + 1);
  std::size_t n = 0;
  while (i < body.size() && body[i] != ']') {
    if (n == 4) return at(body, i + 1, "trailing characters");
    const std::size_t value_end = skip_value(body, i);
    std::string error;
    if (!take(r, static_cast<int>(n), std::move(tree[n]), body, value_end, error)) return error;
    ++n;
    i = skip_space(body, value_end);
    if (i < body.size() && body[i] == ',') i = skip_space(body, i + 1);
  }
  if (n < 3) {
    return at(body, i + 1,
              "invalid length " + std::to_string(n) +
                  ", expected struct JsonRpcRequest with 4 elements");
  }
  return r;
}

HttpResponse json_answer(const JsonRpcResponse& response, bool null_id = false) {
  HttpResponse r;
  r.body = write_response(response, null_id);
  r.add_header("content-type", std::string(kJsonType));
  return r;
}

JsonRpcResponse error_of(std::optional<JsonValue> id, std::int64_t code, std::string message) {
  JsonRpcResponse r;
  r.id = std::move(id);
  r.error = JsonRpcError{code, std::move(message)};
  return r;
}

}  // namespace

std::variant<JsonRpcRequest, std::string> decode_request(
    std::string_view body, cypher::functions::JsonAllowance* allowance) {
  cypher::functions::JsonParse parsed = cypher::functions::parse_json(body, allowance);
  if (parsed.refused) return std::string("the request's values are too large to hold");
  if (!parsed.value) return parsed.error.text();
  const std::size_t start = skip_space(body, 0);
  JsonValue& value = *parsed.value;
  if (auto* object = std::get_if<JsonObject>(&value.data)) return decode_object(body, start, *object);
  if (auto* array = std::get_if<JsonArray>(&value.data)) return decode_array(body, start, *array);
  return at(body, skip_value(body, start),
            "invalid type: " + found(value) + ", expected struct JsonRpcRequest");
}

std::string write_response(const JsonRpcResponse& response, bool null_id) {
  std::string out = "{\"jsonrpc\":\"2.0\"";
  if (response.id) {
    out += ",\"id\":";
    cypher::functions::write_json(out, *response.id);
  } else if (null_id) {
    out += ",\"id\":null";
  }
  if (response.result) {
    out += ",\"result\":";
    cypher::functions::write_json(out, *response.result);
  }
  if (response.error) {
    out += ",\"error\":{\"code\":";
    out += std::to_string(response.error->code);
    out += ",\"message\":";
    cypher::functions::write_json_string(out, response.error->message);
    out.push_back('}');
  }
  out.push_back('}');
  return out;
}

JsonRpcResponse mcp_initialize(std::optional<JsonValue> id) {
  JsonObject capabilities;
  capabilities["tools"] = JsonValue{JsonObject{}};
  JsonObject server;
  server["name"] = JsonValue{std::string(kServerName)};
  server["version"] = JsonValue{std::string(kServerVersion)};
  JsonObject result;
  result["capabilities"] = JsonValue{std::move(capabilities)};
  result["protocolVersion"] = JsonValue{std::string(kProtocolVersion)};
  result["serverInfo"] = JsonValue{std::move(server)};
  JsonRpcResponse r;
  r.id = std::move(id);
  r.result = JsonValue{std::move(result)};
  return r;
}

JsonRpcResponse mcp_tools_list(std::optional<JsonValue> id) {
  JsonObject result;
  result["tools"] = mcp_tool_catalogue();
  JsonRpcResponse r;
  r.id = std::move(id);
  r.result = JsonValue{std::move(result)};
  return r;
}

boost::asio::awaitable<HttpResponse> mcp_post(HttpState state, std::string body,
                                              std::shared_ptr<const std::atomic<bool>> client_gone,
                                              std::shared_ptr<AnswerHold> answer) {
  // What the request's values hold (its tree, the parameters of a tool made of it) is charged
  // until it is answered.
  RequestCharge values;
  ChargedJson allowance(values);
  std::variant<JsonRpcRequest, std::string> decoded = decode_request(body, &allowance);
  if (allowance.refused()) {
    const HttpRejection refusal = values_refused(allowance, "the request's values");
    HttpResponse r = json_answer(error_of(std::nullopt, -32000, refusal.what()), true);
    r.status = refusal.status();
    co_return r;
  }
  if (auto* description = std::get_if<std::string>(&decoded)) {
    co_return json_answer(error_of(std::nullopt, -32700, "Parse error: " + *description), true);
  }
  JsonRpcRequest& request = std::get<JsonRpcRequest>(decoded);
  if (request.jsonrpc != "2.0") {
    co_return json_answer(error_of(std::move(request.id), -32600, "Expected jsonrpc: \"2.0\""));
  }
  const std::string& method = request.method;
  if (method == "initialize") co_return json_answer(mcp_initialize(std::move(request.id)));
  if (method == "ping") {
    JsonRpcResponse r;
    r.id = std::move(request.id);
    r.result = JsonValue{JsonObject{}};
    co_return json_answer(r);
  }
  if (method == "tools/list") co_return json_answer(mcp_tools_list(std::move(request.id)));
  if (method == "tools/call") {
    co_return json_answer(co_await mcp_tools_call(std::move(request.id), request.params, state,
                                                  std::move(client_gone), std::move(answer)));
  }
  if (method.starts_with("notifications/")) {
    HttpResponse accepted;
    accepted.status = 202;
    co_return accepted;
  }
  co_return json_answer(error_of(std::move(request.id), -32601, "Method not found: " + method));
}

HttpResponse mcp_method_refused() {
  HttpResponse r;
  r.status = 405;
  return r;
}

}  // namespace lumivale::server::http::mcp
