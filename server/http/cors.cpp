#include "server/http/cors.h"

#include <optional>
#include <string_view>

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

namespace {

bool same_text_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

bool is_cross_origin(const HttpRequest& request) {
  const std::optional<std::string_view> origin = request.header("origin");
  if (!origin) return false;
  std::string_view authority = *origin;
  const std::size_t scheme_end = authority.find("://");
  if (scheme_end == std::string_view::npos) return true;
  authority.remove_prefix(scheme_end + 3);
  // An HTTP/2 request's ":authority" is kept as its "host".
  const std::optional<std::string_view> host = request.header("host");
  if (!host || authority.empty()) return true;
  if (same_text_ignoring_case(authority, *host)) return false;
  // A default port may be written in one and left out of the other.
  for (std::string_view port : {std::string_view(":80"), std::string_view(":443")}) {
    if (authority.ends_with(port) &&
        same_text_ignoring_case(authority.substr(0, authority.size() - port.size()), *host)) {
      return false;
    }
    if (host->ends_with(port) &&
        same_text_ignoring_case(authority, host->substr(0, host->size() - port.size()))) {
      return false;
    }
  }
  return true;
}

}  // namespace lumivale::server::http
