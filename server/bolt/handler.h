// One accepted Bolt connection, served by one task from start to end: the optional TLS handshake
// and the Bolt handshake (10 s together), then one message at a time under the 120 s idle limit:
// read, decode, answer (PULL streamed here, every other request through the dispatcher), write.
#pragma once

#include <memory>
#include <string>

#include "server/asio.h"
#include "server/bolt/listener.h"

namespace lumivale::server::bolt {

// The plain and TLS connection tasks; both log their outcome and return nothing.
boost::asio::awaitable<void> handle_bolt_connection(boost::asio::ip::tcp::socket socket,
                                                    std::string peer, std::string listen_address,
                                                    std::shared_ptr<BoltServerState> state);
boost::asio::awaitable<void> handle_bolt_connection_tls(boost::asio::ip::tcp::socket socket,
                                                        std::string peer,
                                                        std::string listen_address,
                                                        std::shared_ptr<BoltServerState> state);

// Runs `fn` on the blocking pool and resumes the caller on its own executor with the result (or
// the exception fn threw).
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking(F fn) {
  using R = std::invoke_result_t<F&>;
  co_return co_await boost::asio::co_spawn(
      blocking_pool().get_executor(),
      [fn = std::move(fn)]() mutable -> boost::asio::awaitable<R> { co_return fn(); },
      boost::asio::use_awaitable);
}

}  // namespace lumivale::server::bolt
