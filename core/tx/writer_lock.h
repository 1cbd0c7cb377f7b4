// The single-writer lock of a database. Unlike std::mutex it may be released by a thread other
// than the one that took it: an explicit transaction begins on one request thread and commits on
// another.
#pragma once

#include <chrono>
#include <semaphore>

#include "core/sync/held_lock.h"

namespace lumivale::core {

class WriterLock {
  static void release(WriterLock& lock) { lock.semaphore_.release(); }

 public:
  using Clock = std::chrono::steady_clock;
  // Holds the lock until destroyed or released; movable between threads.
  using Holder = HeldLock<WriterLock, &WriterLock::release>;

  WriterLock() = default;
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

  // Waits as long as needed.
  Holder acquire() {
    semaphore_.acquire();
    return Holder(*this);
  }
  // Waits until `deadline` at most; an empty holder when the lock stayed taken.
  Holder acquire_until(Clock::time_point deadline) {
    if (!semaphore_.try_acquire_until(deadline)) return Holder();
    return Holder(*this);
  }
  // Never waits; an empty holder when the lock is taken.
  Holder try_acquire() {
    if (!semaphore_.try_acquire()) return Holder();
    return Holder(*this);
  }

 private:
  std::binary_semaphore semaphore_{1};
};

using WriterLockHolder = WriterLock::Holder;

}  // namespace lumivale::core
