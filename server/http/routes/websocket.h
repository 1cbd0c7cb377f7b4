// GET /ws: the opening handshake of the WebSocket query channel. The handler makes the checks of
// the upgrade in a fixed order, each refusal answered as plain text, and otherwise answers 101 and
// leaves its state in the request's upgrade offer, so that the connection runs the WebSocket
// session once the answer is written.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/asio.h"
#include "server/http/http_state.h"
#include "server/http/request.h"

namespace lumivale::server::http {

// What an HTTP/1.x connection offers a handler that wants to take it over: the handler that
// accepts the upgrade sets the state the WebSocket session is to run with.
struct UpgradeOffer {
  std::optional<HttpState> websocket;
};

// A refused handshake: a short kind for the trace, the status and the text of the answer.
struct UpgradeRefusal {
  std::string_view kind;
  int status = 400;
  std::string_view text;
};

// The first check the handshake fails, none when it may be accepted.
std::optional<UpgradeRefusal> check_websocket_upgrade(const HttpRequest& request);

// The value of sec-websocket-accept for the key's bytes as received: base64 of the SHA-1 digest
// of the key followed by the protocol's fixed GUID.
std::string websocket_accept(std::string_view key);

// The sub-protocols a client asks for: every sec-websocket-protocol line split at commas, each
// piece trimmed of ASCII white space, empty pieces and repeats left out, in the order met.
std::vector<std::string> requested_subprotocols(const HttpRequest& request);

// The 101 answer (connection, upgrade and sec-websocket-accept, no sub-protocol, no extension)
// with the offer filled in, or the refusal.
boost::asio::awaitable<HttpResponse> websocket_handler(HttpState state, HttpRequest& request);

}  // namespace lumivale::server::http
