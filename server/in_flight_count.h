// A count of work in flight that some thread waits to see reach zero (shutdown waiting for the
// calls or tasks it let run). Counting takes no lock: the threads of many connections change it
// for every call, and a lock there makes them queue on one another, each wait as long as a
// preempted holder's time slice. Only the step to zero and the waiters lock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace lumivale::server {

class InFlightCount {
 public:
  void add() { count_.fetch_add(1, std::memory_order_relaxed); }
  void remove() {
    if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      // Taken so that a waiter between its check and its wait cannot miss the step to zero.
      std::lock_guard lock(mutex_);
      zero_.notify_all();
    }
  }
  void wait_for_zero() {
    std::unique_lock lock(mutex_);
    zero_.wait(lock, [this] { return empty(); });
  }
  // False when `limit` passed first.
  bool wait_for_zero(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return zero_.wait_for(lock, limit, [this] { return empty(); });
  }

 private:
  bool empty() const { return count_.load(std::memory_order_acquire) == 0; }

  std::atomic<std::size_t> count_{0};
  std::mutex mutex_;
  std::condition_variable zero_;
};

}  // namespace lumivale::server
