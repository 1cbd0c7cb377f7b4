// The WebSocket query channel on a connection that has answered its handshake: JSON text messages
// in, each one Cypher statement in an autocommit transaction of its own, answered by one "result"
// message per row and a "complete" message, or by one "error" message. Requests of a connection
// are served strictly one after the other; rows go out as they are pulled. Included only by the
// HTTP server's own sources: it brings in Beast.
#pragma once

#include <chrono>
#include <cstddef>

#include "server/http/http_state.h"
#include "server/http/sessions.h"

namespace lumivale::server::http {

// The largest message a client may send; a longer one closes the connection (1009).
inline constexpr std::size_t kWebSocketMessageLimit = std::size_t{64} << 20;
// Without any frame from the client for this long the server pings it, and after twice as long
// it closes the connection.
inline constexpr std::chrono::seconds kWebSocketIdlePing{150};
// A reply the client does not take within this time ends the session (and its statement, its
// result stream and reader slot with it); the server's idle-stream time-out, when shorter, stands
// instead (answer_stall_limit).
inline constexpr std::chrono::seconds kWebSocketSendLimit{30};

// Runs the session on `connection` once its 101 answer is written; `early` holds what the client
// sent after its handshake and was read with it; `context` gives the client's address (its
// statements' share) and the connection's limits. Returns when the session has ended.
template <class Stream>
boost::asio::awaitable<void> run_websocket(Stream& connection, boost::beast::flat_buffer& early,
                                           HttpState state, const SessionContext& context);

extern template boost::asio::awaitable<void> run_websocket<PlainStream>(PlainStream&,
                                                                        boost::beast::flat_buffer&,
                                                                        HttpState,
                                                                        const SessionContext&);
extern template boost::asio::awaitable<void> run_websocket<TlsStream>(TlsStream&,
                                                                      boost::beast::flat_buffer&,
                                                                      HttpState,
                                                                      const SessionContext&);

}  // namespace lumivale::server::http
