// The blocking pools of the server: engine work of every front end (Bolt, HTTP, gRPC) runs there,
// never on the I/O threads, and shutdown waits for all of it in one place.
//
// Statements share one pool. When every thread of it is taken, a new statement waits in the pool's
// queue, which has room for a bounded number of them; past that it is refused at once with
// kServerBusyMessage (statement_refused), so a client that fills the pool with slow statements
// makes others fail quickly instead of hang. What must answer however full that pool is runs on
// small lanes of its own that other users' statements never reach: log-ons with their bcrypt
// check on the control lane (run_control), and an administrator's statements (SHOW and TERMINATE
// TRANSACTIONS always, any other while the pool is busy) on the administrators' lane (see
// statement_lane). A user's own expressions (a costly WHERE of their SHOW TRANSACTIONS) run on
// the statement pool like their other statements, so they never hold up a log-on.
//
// The pool's threads are many (a statement may sleep or wait for a lock while holding one), but
// only as many of them as the process has processors take statements at once: a task that finds
// them all taken waits in line, and the next of them to finish runs it on the same thread, with
// no thread woken for it. (A thread woken per statement, on few processors, costs more than a
// short statement itself, and dozens of them runnable at once only take the processors from each
// other.) Once the running ones have finished nothing for a while (statements that sleep, wait or
// run long), every task in line gets a thread of its own, as many as the pool has.
//
// The pool's threads start as they are needed, and a task that gets a thread of its own gets the
// one that went idle last, so work that comes one task at a time (a client loading in batches, one
// connection's statements) stays on the same few threads: they keep their caches, and the memory
// the allocator holds for each thread that ever ran a statement stays with few threads instead of
// with every thread of the pool. An idle thread hands its memory back soon after its task, then
// less often.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "server/asio.h"

namespace lumivale::server {

// How many threads run statements at most: 4 × processors, at least 64 (the environment variable
// LUMIVALE_TEST_BLOCKING_THREADS, read once, sets another number for tests).
std::size_t blocking_threads();
// An executor context of as many threads, for the work that is posted there directly (timers,
// background jobs); the tasks of post_blocking and run_blocking run on the statement pool.
boost::asio::thread_pool& blocking_pool();
// How many statements may wait for a thread of the pool: as many as it has threads
// (LUMIVALE_TEST_BLOCKING_QUEUE sets another number for tests).
std::size_t blocking_queue_places();

// The pool of the control lane: log-ons and the like, never statements.
boost::asio::thread_pool& control_pool();

// The pool of the administrators' lane: statements of callers with ADMIN's rights only.
boost::asio::thread_pool& admin_pool();

// Where a piece of work runs.
enum class Lane : std::uint8_t { Statements, Control, Admin };

// Whether every thread of the statement pool is taken: a new task would wait for one.
bool statement_pool_busy();

// The lane of a statement: an `administrator`'s (a caller with ADMIN's rights) SHOW or TERMINATE
// TRANSACTIONS (`controls`) takes the administrators' lane, and so does any other statement of
// theirs while the statement pool is busy; everything else the statement pool.
Lane statement_lane(bool administrator, bool controls);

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

// How many tasks of the blocking pool run at once before others wait in line for one of them to
// finish: the processors this process may use, at most blocking_threads().
std::size_t blocking_runners();

namespace detail {
// A task of the blocking pool: called once, then destroyed on the thread that ran it.
class PoolTask {
 public:
  template <class F>
  explicit PoolTask(F fn) : impl_(std::make_unique<Impl<F>>(std::move(fn))) {}
  void operator()() { impl_->run(); }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void run() = 0;
  };
  template <class F>
  struct Impl final : Base {
    explicit Impl(F f) : fn(std::move(f)) {}
    void run() override { fn(); }
    F fn;
  };
  std::unique_ptr<Base> impl_;
};

// Runs `task` on the blocking pool: at once on a thread of its own while fewer than
// blocking_runners() tasks run, else after the tasks in line before it.
void post_to_runners(PoolTask task);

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
  detail::post_to_runners(detail::PoolTask([fn = std::move(fn)]() mutable {
    {
      F run = std::move(fn);
      run();
    }
    detail::pool_task_done();
  }));
}

namespace detail {
// On `lane`: the statement pool through its runners (counted among its tasks), or one of the
// small lanes.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_on(Lane lane, F fn) {
  const bool blocking = lane == Lane::Statements;
  using R = std::invoke_result_t<F&>;
  using Held = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
  using Signature = void(std::exception_ptr, std::optional<Held>);
  std::optional<Held> result =
      co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, Signature>(
          [blocking, lane](auto handler, F task) {
            const bool counted = blocking;
            detail::blocking_task_started();
            if (counted) detail::pool_task_posted();
            auto job = [handler = std::move(handler), task = std::move(task), counted]() mutable {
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
            };
            if (blocking) {
              detail::post_to_runners(detail::PoolTask(std::move(job)));
            } else {
              boost::asio::post(lane == Lane::Admin ? admin_pool() : control_pool(),
                                std::move(job));
            }
          },
          boost::asio::use_awaitable, std::move(fn));
  if constexpr (!std::is_void_v<R>) co_return std::move(*result);
}
}  // namespace detail

// Runs `fn` on the blocking pool and resumes the caller on its own executor with the result (or
// the exception fn threw). The task counts as running until its result has been posted back.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking(F fn) {
  return detail::run_on(Lane::Statements, std::move(fn));
}

// The same on the control lane, which statements never fill.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_control(F fn) {
  return detail::run_on(Lane::Control, std::move(fn));
}

// The same on `lane`.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_on_lane(Lane lane, F fn) {
  return detail::run_on(lane, std::move(fn));
}

}  // namespace lumivale::server
