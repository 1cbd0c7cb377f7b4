#include "server/http/routes/websocket.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <utility>

#include "core/graph/property_value.h"
#include "server/http/response.h"
#include "server/http/routes/query.h"
#include "server/log.h"

namespace lumivale::server::http {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool contains_ignoring_case(std::string_view text, std::string_view word) {
  if (word.size() > text.size()) return false;
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
    if (equals_ignoring_case(text.substr(i, word.size()), word)) return true;
  }
  return false;
}

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

}  // namespace

std::optional<UpgradeRefusal> check_websocket_upgrade(const HttpRequest& request) {
  if (request.version < 20) {
    if (request.method != "GET") {
      return UpgradeRefusal{"method", 405, "Request method must be `GET`"};
    }
    const auto connection = request.header("connection");
    if (!connection || !core::is_valid_utf8(*connection) ||
        !contains_ignoring_case(*connection, "upgrade")) {
      return UpgradeRefusal{"connection", 400, "Connection header did not include 'upgrade'"};
    }
    const auto upgrade = request.header("upgrade");
    if (!upgrade || !equals_ignoring_case(*upgrade, "websocket")) {
      return UpgradeRefusal{"upgrade", 400, "`Upgrade` header did not include 'websocket'"};
    }
    if (!request.header("sec-websocket-key")) {
      return UpgradeRefusal{"key", 400, "`Sec-WebSocket-Key` header missing"};
    }
  } else if (request.method != "CONNECT") {
    return UpgradeRefusal{"method", 405, "Request method must be `CONNECT`"};
  }
  const auto version = request.header("sec-websocket-version");
  if (!version || *version != "13") {
    return UpgradeRefusal{"version", 400, "`Sec-WebSocket-Version` header did not include '13'"};
  }
  if (!request.upgrade) {
    return UpgradeRefusal{"handover", 426,
                          "WebSocket request couldn't be upgraded since no upgrade state was "
                          "present"};
  }
  return std::nullopt;
}

std::string websocket_accept(std::string_view key) {
  std::string input(key);
  input += kGuid;
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  unsigned char encoded[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
  const int n = EVP_EncodeBlock(encoded, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(n));
}

std::vector<std::string> requested_subprotocols(const HttpRequest& request) {
  std::vector<std::string> out;
  for (const auto& [name, value] : request.headers) {
    if (name != "sec-websocket-protocol") continue;
    std::string_view rest = value;
    for (;;) {
      const std::size_t comma = rest.find(',');
      std::string_view piece = rest.substr(0, comma);
      while (!piece.empty() && ascii_space(piece.front())) piece.remove_prefix(1);
      while (!piece.empty() && ascii_space(piece.back())) piece.remove_suffix(1);
      if (!piece.empty()) {
        bool seen = false;
        for (const std::string& p : out) seen = seen || p == piece;
        if (!seen) out.emplace_back(piece);
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return out;
}

boost::asio::awaitable<HttpResponse> websocket_handler(HttpState state, HttpRequest& request) {
  if (const std::optional<UpgradeRefusal> refused = check_websocket_upgrade(request)) {
    // The request target may carry the API key (token=…): it is never part of the event.
    logger(kRoutesTarget)
        .trace("rejecting request kind={} text={} status={}", refused->kind, refused->text,
               refused->status);
    co_return text_response(refused->status, std::string(refused->text));
  }
  // Asked-for sub-protocols are read but none is chosen: the channel speaks only its own JSON.
  (void)requested_subprotocols(request);
  HttpResponse r;
  r.status = 101;
  r.add_header("connection", "upgrade");
  r.add_header("upgrade", "websocket");
  r.add_header("sec-websocket-accept", websocket_accept(*request.header("sec-websocket-key")));
  request.upgrade->websocket.emplace(std::move(state));
  co_return r;
}

}  // namespace lumivale::server::http
