// A reader-writer lock for maps that every request reads and almost nothing changes: readers
// take one of several shared locks, each on its own cache line, so lookups on many threads do
// not contend on one counter; a writer takes them all, in order.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <shared_mutex>

namespace lumivale::server::registry {

class ReaderStripedMutex {
 public:
  static constexpr std::size_t kStripes = 16;

  ReaderStripedMutex() = default;
  ReaderStripedMutex(const ReaderStripedMutex&) = delete;
  ReaderStripedMutex& operator=(const ReaderStripedMutex&) = delete;

  // SharedLockable and Lockable, for std::shared_lock and std::unique_lock. lock_shared and
  // unlock_shared must run on the same thread (the stripe is the thread's own).
  void lock_shared() { stripes_[stripe()].mutex.lock_shared(); }
  void unlock_shared() { stripes_[stripe()].mutex.unlock_shared(); }
  void lock() {
    for (Stripe& s : stripes_) s.mutex.lock();
  }
  void unlock() {
    for (Stripe& s : stripes_) s.mutex.unlock();
  }

 private:
  struct alignas(64) Stripe {
    std::shared_mutex mutex;
  };

  static std::size_t stripe() {
    static std::atomic<std::size_t> next{0};
    thread_local const std::size_t mine = next.fetch_add(1, std::memory_order_relaxed) % kStripes;
    return mine;
  }

  std::array<Stripe, kStripes> stripes_;
};

}  // namespace lumivale::server::registry
