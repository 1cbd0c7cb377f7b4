// The wait of an autocommit write for its database's writer lock, shared by the front ends that
// run statements from Asio coroutines. The lock is tried in 5 ms slices on the blocking pool with a
// short pause on the caller's executor between them, so a waiting request never holds a pool
// thread for long: the transaction that holds the lock must always find one to finish on.
#pragma once

#include <chrono>
#include <optional>
#include <utility>

#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "server/asio.h"
#include "server/blocking.h"

namespace lumivale::server::statement {

inline constexpr std::chrono::milliseconds kWriterLockSlice{5};

// `acquired(WriteTx)` runs on a pool thread once the lock is taken; `timed_out()` answers once
// `deadline` has passed without it (no deadline: wait as long as it takes).
template <class R, class Acquired, class TimedOut>
boost::asio::awaitable<R> with_writer_lock(core::SharedGraph& graph,
                                           std::optional<std::chrono::steady_clock::time_point> deadline,
                                           Acquired acquired, TimedOut timed_out) {
  using Clock = std::chrono::steady_clock;
  boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor);
  for (;;) {
    Clock::time_point slice_end = Clock::now() + kWriterLockSlice;
    if (deadline && *deadline < slice_end) slice_end = *deadline;
    std::optional<R> answer =
        co_await run_blocking([&graph, &acquired, slice_end]() -> std::optional<R> {
          std::optional<core::WriteTx> tx = graph.begin_write_until(slice_end);
          if (!tx) return std::nullopt;
          return acquired(std::move(*tx));
        });
    if (answer) co_return std::move(*answer);
    if (deadline && Clock::now() >= *deadline) co_return timed_out();
    pause.expires_after(std::chrono::milliseconds(1));
    co_await pause.async_wait(boost::asio::use_awaitable);
  }
}

}  // namespace lumivale::server::statement
