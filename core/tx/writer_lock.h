// The single-writer lock of a database. Unlike std::mutex it may be released by a thread other
// than the one that took it: an explicit transaction begins on one request thread and commits on
// another.
#pragma once

#include <chrono>
#include <semaphore>

namespace lumivale::core {

class WriterLock;

// Holds the writer lock until destroyed or released. Movable between threads.
class [[nodiscard]] WriterLockHolder {
 public:
  WriterLockHolder() = default;
  WriterLockHolder(WriterLockHolder&& other) noexcept : lock_(other.lock_) {
    other.lock_ = nullptr;
  }
  WriterLockHolder& operator=(WriterLockHolder&& other) noexcept;
  WriterLockHolder(const WriterLockHolder&) = delete;
  WriterLockHolder& operator=(const WriterLockHolder&) = delete;
  ~WriterLockHolder() { release(); }

  // Releases now; later calls and the destructor do nothing.
  void release();
  bool holds() const { return lock_ != nullptr; }

 private:
  friend class WriterLock;
  explicit WriterLockHolder(WriterLock* lock) : lock_(lock) {}
  WriterLock* lock_ = nullptr;
};

class WriterLock {
 public:
  using Clock = std::chrono::steady_clock;

  WriterLock() = default;
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

  // Waits as long as needed.
  WriterLockHolder acquire() {
    semaphore_.acquire();
    return WriterLockHolder(this);
  }
  // Waits until `deadline` at most; an empty holder when the lock stayed taken.
  WriterLockHolder acquire_until(Clock::time_point deadline) {
    if (!semaphore_.try_acquire_until(deadline)) return WriterLockHolder();
    return WriterLockHolder(this);
  }
  // Never waits; an empty holder when the lock is taken.
  WriterLockHolder try_acquire() {
    if (!semaphore_.try_acquire()) return WriterLockHolder();
    return WriterLockHolder(this);
  }

 private:
  friend class WriterLockHolder;
  std::binary_semaphore semaphore_{1};
};

inline void WriterLockHolder::release() {
  if (lock_ != nullptr) {
    lock_->semaphore_.release();
    lock_ = nullptr;
  }
}

inline WriterLockHolder& WriterLockHolder::operator=(WriterLockHolder&& other) noexcept {
  if (this != &other) {
    release();
    lock_ = other.lock_;
    other.lock_ = nullptr;
  }
  return *this;
}

}  // namespace lumivale::core
