// The blocking pools of the server: engine work of every front end (Bolt, HTTP, gRPC) runs there,
// never on the I/O threads, and shutdown waits for all of it in one place.
//
// Statements share one pool. When every thread of it is taken, a new statement waits in the pool's
// queue, which has room for a bounded number of them; past that it is refused at once with
// kServerBusyMessage (statement_refused), so a client that fills the pool with slow statements
// makes others fail quickly instead of hang. What must answer however full that pool is (log-ons
// with their bcrypt check, and whatever lets an administrator see and stop the work) runs on a
// small pool of its own that statements never use (run_control).
#pragma once

#include <cstddef>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "server/asio.h"

namespace lumivale::server {

// The pool that runs statements: 4 × processors threads, at least 64 (the environment variable
// LUMIVALE_TEST_BLOCKING_THREADS, read once, sets another number for tests).
boost::asio::thread_pool& blocking_pool();
std::size_t blocking_threads();
// How many statements may wait for a thread of the pool: as many as it has threads
// (LUMIVALE_TEST_BLOCKING_QUEUE sets another number for tests).
std::size_t blocking_queue_places();

// The pool of the control lane: log-ons and the like, never statements.
boost::asio::thread_pool& control_pool();

// The answer to a statement refused because the pool and its queue are full.
inline constexpr std::string_view kServerBusyMessage =
    "server busy: every worker is taken and the queue of waiting statements is full; try again "
    "later";

class ServerBusy : public std::runtime_error {
 public:
  ServerBusy() : std::runtime_error(std::string(kServerBusyMessage)) {}
};

// Whether a new statement must be refused now: the tasks in the blocking pool fill its threads and
// its queue. Work that belongs to a statement already admitted (the rest of a result, a commit, a
// rollback, a wait for a lock) is never refused, so nothing started is left unfinished.
bool statement_refused();

namespace detail {
void blocking_task_started();
void blocking_task_finished();
// Tasks in the blocking pool, running or queued (those of run_blocking and post_blocking).
void pool_task_posted();
void pool_task_done();
}  // namespace detail

// Blocks until no task started by run_blocking (or counted by hand with the two calls above) is
// running or still handing its result back to its connection. Shutdown calls it after the I/O
// threads have stopped (so no new task starts) and before the io_context and the connections it
// owns are destroyed, which a running statement still uses.
void wait_for_blocking_tasks();

// Posts `fn` to the blocking pool, counted among its tasks while it waits and runs.
template <class F>
void post_blocking(F fn) {
  detail::pool_task_posted();
  boost::asio::post(blocking_pool(), [fn = std::move(fn)]() mutable {
    {
      F run = std::move(fn);
      run();
    }
    detail::pool_task_done();
  });
}

namespace detail {
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_on(boost::asio::thread_pool& pool,
                                                        bool counted, F fn) {
  using R = std::invoke_result_t<F&>;
  using Held = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
  using Signature = void(std::exception_ptr, std::optional<Held>);
  std::optional<Held> result =
      co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, Signature>(
          [&pool, counted](auto handler, F task) {
            detail::blocking_task_started();
            if (counted) detail::pool_task_posted();
            boost::asio::post(pool, [handler = std::move(handler), task = std::move(task),
                                     counted]() mutable {
              // Once the task counts as finished the caller's executor may be destroyed: every
              // copy of it here goes before that.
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
                if (counted) detail::pool_task_done();
                auto executor = boost::asio::get_associated_executor(handler);
                // The error goes whole to the caller: the exception is released where it is
                // read, never on this thread after it.
                boost::asio::post(executor, [handler = std::move(handler), error = std::move(error),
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
}  // namespace detail

// Runs `fn` on the blocking pool and resumes the caller on its own executor with the result (or
// the exception fn threw). The task counts as running until its result has been posted back.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking(F fn) {
  return detail::run_on(blocking_pool(), true, std::move(fn));
}

// The same on the control lane, which statements never fill.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_control(F fn) {
  return detail::run_on(control_pool(), false, std::move(fn));
}

}  // namespace lumivale::server
