// The wait of an autocommit write for its database's writer lock, shared by the front ends that
// run statements from Asio coroutines. The lock is tried in 5 ms slices on the blocking pool with a
// short pause on the caller's executor between them, so a waiting request never holds a pool
// thread for long: the transaction that holds the lock must always find one to finish on.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "server/asio.h"
#include "server/blocking.h"
#include "server/log.h"

namespace lumivale::server::statement {

inline constexpr std::chrono::milliseconds kWriterLockSlice{5};

// The flag a connection sets once its client has gone (none: a client nobody watches).
using GoneFlag = std::shared_ptr<const std::atomic<bool>>;

inline bool client_has_gone(const GoneFlag& gone) {
  return gone && gone->load(std::memory_order_relaxed);
}

// `acquired(WriteTx)` runs on a pool thread once the lock is taken; `timed_out()` answers once
// `deadline` has passed without it (no deadline: wait as long as it takes). Once `gone` is set the
// wait ends with `left()` between two slices, and a lock taken after the client went is given
// back unused: the write never runs for nobody.
template <class R, class Acquired, class TimedOut, class Left>
boost::asio::awaitable<R> with_writer_lock(core::SharedGraph& graph,
                                           std::optional<std::chrono::steady_clock::time_point> deadline,
                                           GoneFlag gone, Acquired acquired, TimedOut timed_out,
                                           Left left) {
  using Clock = std::chrono::steady_clock;
  boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor);
  const auto gave_up = [&left] {
    logger("lumivale_server::statement")
        .debug("write dropped: its client went away while it waited for the writer lock");
    return left();
  };
  for (;;) {
    if (client_has_gone(gone)) co_return gave_up();
    Clock::time_point slice_end = Clock::now() + kWriterLockSlice;
    if (deadline && *deadline < slice_end) slice_end = *deadline;
    std::optional<R> answer =
        co_await run_blocking([&graph, &acquired, &gone, slice_end]() -> std::optional<R> {
          std::optional<core::WriteTx> tx = graph.begin_write_until(slice_end);
          if (!tx) return std::nullopt;
          // Taken after the client went: released at once with nothing done.
          if (client_has_gone(gone)) return std::nullopt;
          return acquired(std::move(*tx));
        });
    if (answer) co_return std::move(*answer);
    if (client_has_gone(gone)) co_return gave_up();
    if (deadline && Clock::now() >= *deadline) co_return timed_out();
    pause.expires_after(std::chrono::milliseconds(1));
    co_await pause.async_wait(boost::asio::use_awaitable);
  }
}

// The same for a client whose going nobody watches.
template <class R, class Acquired, class TimedOut>
boost::asio::awaitable<R> with_writer_lock(core::SharedGraph& graph,
                                           std::optional<std::chrono::steady_clock::time_point> deadline,
                                           Acquired acquired, TimedOut timed_out) {
  return with_writer_lock<R>(graph, deadline, nullptr, std::move(acquired), timed_out, timed_out);
}

}  // namespace lumivale::server::statement
