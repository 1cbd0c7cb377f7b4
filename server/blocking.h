// The one blocking pool of the server: engine work of every front end (Bolt, HTTP and those to
// come) runs here, never on the I/O threads, and shutdown waits for all of it in one place.
#pragma once

#include <exception>
#include <optional>
#include <type_traits>
#include <variant>

#include "server/asio.h"

namespace lumivale::server {

// The pool that runs engine work: 2 × processors threads, at least 8.
boost::asio::thread_pool& blocking_pool();

namespace detail {
void blocking_task_started();
void blocking_task_finished();
}  // namespace detail

// Blocks until no task started by run_blocking (or counted by hand with the two calls above) is
// running or still handing its result back to its connection. Shutdown calls it after the I/O
// threads have stopped (so no new task starts) and before the io_context and the connections it
// owns are destroyed, which a running statement still uses.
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
                                  // The error goes whole to the caller: the exception is
                                  // released where it is read, never on this thread after it.
                                  boost::asio::post(executor, [handler = std::move(handler),
                                                               error = std::move(error),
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

}  // namespace lumivale::server
