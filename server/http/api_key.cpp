#include "server/http/api_key.h"

#include <openssl/crypto.h>

#include "server/http/response.h"

namespace lumivale::server::http {
namespace {

bool visible_ascii(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 32 || c > 126)) return false;
  }
  return true;
}

}  // namespace

bool path_is_protected(std::string_view path) {
  // A switch on the length keeps the open-path test to at most two comparisons.
  switch (path.size()) {
    case 3:
      return path == "/ws";
    case 8:
      if (path == "/metrics") return false;
      break;
    case 9:
      if (path == "/api/docs") return false;
      break;
    case 10:
      if (path == "/api/ready") return false;
      break;
    case 11:
      if (path == "/api/health") return false;
      break;
    case 13:
      if (path == "/api/feedback") return false;
      break;
    case 16:
      if (path == "/api/share-query") return false;
      break;
    case 17:
      if (path == "/api/openapi.json") return false;
      break;
    default:
      break;
  }
  return path.size() >= 5 && path.substr(0, 5) == "/api/";
}

std::optional<std::string_view> presented_api_key(const HttpRequest& request) {
  if (auto auth = request.header("authorization")) {
    if (visible_ascii(*auth) && auth->size() >= 7 && auth->substr(0, 7) == "Bearer ") {
      return auth->substr(7);
    }
  }
  if (auto key = request.header("x-api-key")) {
    if (visible_ascii(*key)) return *key;
  }
  // A key in the URL ends up in proxy logs, browser history and Referer headers; only the
  // WebSocket upgrade, which cannot set headers from a browser, may carry it there.
  if (request.path == "/ws") {
    std::string_view rest = request.query;
    for (;;) {
      const std::size_t amp = rest.find('&');
      const std::string_view piece = rest.substr(0, amp);
      if (piece.size() >= 6 && piece.substr(0, 6) == "token=") return piece.substr(6);
      if (amp == std::string_view::npos) break;
      rest.remove_prefix(amp + 1);
    }
  }
  return std::nullopt;
}

bool api_keys_match(std::string_view presented, std::string_view configured) {
  if (presented.size() != configured.size()) return false;
  if (presented.empty()) return true;
  return CRYPTO_memcmp(presented.data(), configured.data(), presented.size()) == 0;
}

std::optional<HttpResponse> check_api_key(const HttpRequest& request, std::string_view configured,
                                          auth::LoginBackoff* backoff) {
  if (!path_is_protected(request.path)) return std::nullopt;
  const auto key = presented_api_key(request);
  // The back-off keys the API key as one name; the address is the client's, port left out.
  constexpr std::string_view kName = "\napi key";
  const bool paced = backoff != nullptr && key.has_value();
  if (paced && !backoff->admit(kName, request.peer_host)) {
    HttpResponse r = error_response(429, kApiKeyHeldBack);
    r.add_header("retry-after", "1");
    return r;
  }
  if (key && !configured.empty() && api_keys_match(*key, configured)) {
    if (paced) {
      backoff->record_success(kName, request.peer_host);
      backoff->forgive_address(request.peer_host);
    }
    return std::nullopt;
  }
  if (paced) backoff->record_failure(kName, request.peer_host);
  return error_response(401, "Invalid or missing API key");
}

}  // namespace lumivale::server::http
