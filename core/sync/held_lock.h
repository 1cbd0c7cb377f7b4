// HeldLock: the move-only handle that keeps a lock (or one side of it) held until it is destroyed
// or released, on every path out of a scope. Only the lock itself hands them out.
#pragma once

#include <utility>

namespace lumivale::core {

template <class Lock, void (*Leave)(Lock&)>
class [[nodiscard]] HeldLock {
 public:
  HeldLock() = default;
  HeldLock(HeldLock&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
  HeldLock& operator=(HeldLock&& other) noexcept {
    if (this != &other) {
      release();
      lock_ = std::exchange(other.lock_, nullptr);
    }
    return *this;
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  ~HeldLock() { release(); }

  // Releases now; later calls and the destructor do nothing.
  void release() {
    if (lock_ != nullptr) Leave(*std::exchange(lock_, nullptr));
  }
  bool holds() const { return lock_ != nullptr; }

 private:
  friend Lock;
  explicit HeldLock(Lock& lock) : lock_(&lock) {}

  Lock* lock_ = nullptr;
};

}  // namespace lumivale::core
