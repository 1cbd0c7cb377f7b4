// The common shapes of HTTP answers: a JSON document, the JSON error object, plain text and raw
// bytes. Every handler and layer builds its answers through these, so the headers agree.
#pragma once

#include <string>
#include <string_view>

#include "cypher/functions/json.h"
#include "server/http/request.h"

namespace lumivale::server::http {

using cypher::functions::JsonValue;

inline constexpr std::string_view kJsonType = "application/json";
inline constexpr std::string_view kTextType = "text/plain; charset=utf-8";
inline constexpr std::string_view kBytesType = "application/octet-stream";

// The compact JSON text of `value` as the body, content-type application/json.
HttpResponse json_into_response(const JsonValue& value, int status = 200);

// {"ok": true}.
JsonValue ok_object();

// {"error": message}.
JsonValue error_body(std::string_view message);

// json_into_response(error_body(message), status).
HttpResponse error_response(int status, std::string_view message);

// A text body with content-type "text/plain; charset=utf-8".
HttpResponse text_response(int status, std::string body);

// A byte body with content-type application/octet-stream.
HttpResponse bytes_response(int status, std::string body);

}  // namespace lumivale::server::http
