#include "server/http/cors.h"

namespace lumivale::server::http {

HttpResponse preflight_response() {
  HttpResponse r;
  r.status = 200;
  r.add_header("access-control-allow-methods", kCorsAllowMethods);
  r.add_header("access-control-allow-headers", "*");
  return r;
}

void add_cors_headers(HttpResponse& response) {
  response.add_header("access-control-allow-origin", "*");
  response.add_header("vary", kCorsVary);
}

}  // namespace lumivale::server::http
