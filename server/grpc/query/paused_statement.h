// The wait of a statement that filled its call's item queue: it holds no pool thread meanwhile,
// and the call's writes (or its cancel) resume it on the pool once there is room. A client that
// takes no item for the server's idle stream time-out loses the stream instead: what it holds
// (the result stream, its read transaction and reader slot, or its transaction's turn) goes,
// and the call (a whole QueryChannel too) ends DEADLINE_EXCEEDED at once, as a Bolt stream that
// sees no PULL is closed.
#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "server/blocking.h"
#include "server/grpc/query/item_queue.h"
#include "server/grpc/service.h"
#include "server/log.h"

namespace lumivale::server::grpc_api {

// The paused statement's next slice; its status once it is over (it is let go then). `what`
// names the call in the log line of a failure.
inline std::optional<Status> resume_paused(CallContext& call, std::string_view what) {
  std::optional<Status> status;
  try {
    status = call.paused->resume();
  } catch (const std::exception& e) {
    logger("lumivale_server::grpc").error("gRPC {} failed: {}", what, e.what());
    status = Status(StatusCode::INTERNAL, e.what());
  }
  if (status) call.paused.reset();
  return status;
}

// The status text of a stream closed after `idle` without a read by its client.
inline std::string idle_stream_closed_text(std::chrono::steady_clock::duration idle) {
  const std::int64_t tenths =
      std::chrono::duration_cast<std::chrono::milliseconds>(idle).count() / 100;
  // Whole seconds, with a tenth for the short limits tests and cautious operators set.
  std::string n = std::to_string(tenths / 10);
  if (tenths < 100) n += "." + std::to_string(tenths % 10);
  return "result stream closed after " + n + " s without the client reading (idle stream timeout)";
}

// The idle watch of one call: a timer, and the lock under which it is set and a wait for room is
// decided. Shared with the timer's handler, which may run after the call is gone.
struct IdleWatch {
  explicit IdleWatch(const boost::asio::any_io_executor& executor) : timer(executor) {}
  std::mutex mutex;
  boost::asio::steady_timer timer;
};

// A call's hold on its idle watch; the timer stops with the call.
class IdleWatchHold {
 public:
  explicit IdleWatchHold(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}
  ~IdleWatchHold() {
    if (!watch_) return;
    std::lock_guard hold(watch_->mutex);
    watch_->timer.cancel();
  }
  IdleWatchHold(const IdleWatchHold&) = delete;
  IdleWatchHold& operator=(const IdleWatchHold&) = delete;
  // Made at the call's first wait for room (by its statement, one step at a time): most calls
  // never wait, and making a timer takes a lock that every thread of its executor shares.
  const std::shared_ptr<IdleWatch>& watch() {
    if (!watch_) watch_ = std::make_shared<IdleWatch>(executor_);
    return watch_;
  }

 private:
  boost::asio::any_io_executor executor_;
  std::shared_ptr<IdleWatch> watch_;
};

namespace room_wait {

// One wait for room, taken by whichever comes first: the queue's resume or the idle watch. While
// the watch looks (kChecking) a resume only marks the wait, and the watch then resumes the
// statement itself: the call cannot end meanwhile.
struct RoomWait {
  static constexpr int kWaiting = 0;
  static constexpr int kChecking = 1;
  static constexpr int kResumed = 2;
  static constexpr int kClosed = 3;
  std::atomic<int> state{kWaiting};
};

template <class Over>
void wait_for_room(ItemQueue& queue, CallContext& call, std::string_view what,
                   const std::shared_ptr<IdleWatch>& idle, Over over);

// Resumes the paused statement on the pool, slice by slice, until it waits again or is over.
template <class Over>
void resume_on_pool(ItemQueue& queue, CallContext& call, std::string_view what,
                    std::shared_ptr<IdleWatch> idle, Over over) {
  post_blocking([&queue, &call, what, idle, over] {
    if (std::optional<Status> status = resume_paused(call, what)) {
      over(std::move(*status));
      return;
    }
    wait_for_room(queue, call, what, idle, over);
  });
}

// Sets the idle watch of `wait` for `at`; called with idle->mutex held.
template <class Over>
void watch_idle(ItemQueue& queue, CallContext& call, std::string_view what,
                const std::shared_ptr<IdleWatch>& idle, Over over, std::shared_ptr<RoomWait> wait,
                std::chrono::steady_clock::duration limit,
                std::chrono::steady_clock::time_point at) {
  idle->timer.expires_at(at);
  idle->timer.async_wait(
      [&queue, &call, what, idle, over, wait, limit](const boost::system::error_code& ec) {
        // Stopped by a later wait or by the call's end: the call may be gone.
        if (ec) return;
        std::unique_lock hold(idle->mutex);
        int expected = RoomWait::kWaiting;
        // Resumed: the call may be gone, nothing of it is touched.
        if (!wait->state.compare_exchange_strong(expected, RoomWait::kChecking)) return;
        // Nobody resumes the statement now: the call stays until this wait is decided.
        const std::chrono::steady_clock::time_point taken = queue.last_taken();
        const std::chrono::steady_clock::duration quiet = std::chrono::steady_clock::now() - taken;
        if (quiet < limit) {
          watch_idle(queue, call, what, idle, over, wait, limit, taken + limit);
          expected = RoomWait::kChecking;
          if (!wait->state.compare_exchange_strong(expected, RoomWait::kWaiting)) {
            resume_on_pool(queue, call, what, idle, over);
          }
          return;
        }
        expected = RoomWait::kChecking;
        if (!wait->state.compare_exchange_strong(expected, RoomWait::kClosed)) {
          // The client took items meanwhile.
          resume_on_pool(queue, call, what, idle, over);
          return;
        }
        hold.unlock();
        const std::string text = idle_stream_closed_text(quiet);
        queue.close_on_end(Status(StatusCode::DEADLINE_EXCEEDED, text));
        logger("lumivale_server::grpc").info("gRPC {}: {} ({})", what, text, call.peer);
        // The stream, its snapshot and reader slot (or its transaction's turn) go here, on the
        // pool.
        call.paused.reset();
        over(Status(StatusCode::DEADLINE_EXCEEDED, text));
      });
}

template <class Over>
void wait_for_room(ItemQueue& queue, CallContext& call, std::string_view what,
                   const std::shared_ptr<IdleWatch>& idle, Over over) {
  const ServerSettings* settings = call.service.settings.get();
  const bool watched = settings != nullptr && settings->idle_stream_timeout.has_value();
  const std::chrono::milliseconds limit =
      watched ? *settings->idle_stream_timeout : std::chrono::milliseconds(0);
  for (;;) {
    auto wait = std::make_shared<RoomWait>();
    const auto resume = [&queue, &call, what, idle, over, wait] {
      const int before = wait->state.exchange(RoomWait::kResumed);
      if (before == RoomWait::kWaiting) resume_on_pool(queue, call, what, idle, over);
    };
    {
      // The watch is set before the queue holds the resume (after that the call may end at any
      // moment), and its handler decides nothing until this is done.
      std::lock_guard hold(idle->mutex);
      if (watched) {
        watch_idle(queue, call, what, idle, over, wait, limit, queue.last_taken() + limit);
      }
      if (queue.wait_for_room(resume)) return;
      // No wait after all: the watch, should it fire, finds the wait over.
      wait->state.store(RoomWait::kResumed);
    }
    if (std::optional<Status> status = resume_paused(call, what)) {
      over(std::move(*status));
      return;
    }
  }
}

}  // namespace room_wait

// Waits for room for `call`'s paused statement, resuming it slice by slice until it is over, and
// then hands its status to `over`; closes it once its client took nothing for the idle stream
// time-out. The queue, the call, its `idle` watch and `what` outlive the statement.
template <class Over>
void wait_for_room(ItemQueue& queue, CallContext& call, std::string_view what, IdleWatchHold& idle,
                   Over over) {
  room_wait::wait_for_room(queue, call, what, idle.watch(), std::move(over));
}

}  // namespace lumivale::server::grpc_api
