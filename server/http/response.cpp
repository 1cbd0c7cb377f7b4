#include "server/http/response.h"

namespace lumivale::server::http {

HttpResponse json_into_response(const JsonValue& value, int status) {
  HttpResponse r;
  r.status = status;
  r.body.reserve(128);
  cypher::functions::write_json(r.body, value);
  r.add_header("content-type", std::string(kJsonType));
  return r;
}

JsonValue error_body(std::string_view message) {
  cypher::functions::JsonObject object;
  object.emplace("error", JsonValue{std::string(message)});
  return JsonValue{std::move(object)};
}

HttpResponse error_response(int status, std::string_view message) {
  return json_into_response(error_body(message), status);
}

HttpResponse text_response(int status, std::string body) {
  HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  r.add_header("content-type", std::string(kTextType));
  return r;
}

HttpResponse bytes_response(int status, std::string body) {
  HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  r.add_header("content-type", std::string(kBytesType));
  return r;
}

JsonValue ok_object() {
  cypher::functions::JsonObject o;
  o["ok"] = JsonValue{true};
  return JsonValue{std::move(o)};
}

}  // namespace lumivale::server::http
