// One accepted Bolt connection, served by one task from start to end: the optional TLS handshake
// and the Bolt handshake (10 s together), then one message at a time under the 120 s idle limit:
// read, decode, answer (PULL streamed here, every other request through the dispatcher), write.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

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

namespace detail {
void blocking_task_started();
void blocking_task_finished();
}  // namespace detail

// Blocks until no task started by run_blocking is running or still handing its result back to
// its connection. Shutdown calls it after the I/O threads have stopped (so no new task starts)
// and before the io_context and the connections it owns are destroyed, which a running statement
// still uses.
void wait_for_blocking_tasks();

// Runs `fn` on the blocking pool and resumes the caller on its own executor with the result (or
// the exception fn threw). The task counts as running until its result has been posted back.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking(F fn) {
  using R = std::invoke_result_t<F&>;
  using Held = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
  using Signature = void(std::exception_ptr, std::optional<Held>);
  std::optional<Held> result =
      co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, Signature>(
          [](auto handler, F task) {
            detail::blocking_task_started();
            boost::asio::post(blocking_pool(),
                              [handler = std::move(handler), task = std::move(task)]() mutable {
                                // Once the task counts as finished the caller's executor may be
                                // destroyed: every copy of it here goes before that.
                                {
                                  std::exception_ptr error;
                                  std::optional<Held> value;
                                  {
                                    F run = std::move(task);
                                    try {
                                      if constexpr (std::is_void_v<R>) {
                                        run();
                                        value.emplace();
                                      } else {
                                        value.emplace(run());
                                      }
                                    } catch (...) {
                                      error = std::current_exception();
                                    }
                                  }
                                  auto executor = boost::asio::get_associated_executor(handler);
                                  boost::asio::post(executor, [handler = std::move(handler), error,
                                                               value = std::move(value)]() mutable {
                                    std::move(handler)(error, std::move(value));
                                  });
                                }
                                detail::blocking_task_finished();
                              });
          },
          boost::asio::use_awaitable, std::move(fn));
  if constexpr (!std::is_void_v<R>) co_return std::move(*result);
}

}  // namespace lumivale::server::bolt
