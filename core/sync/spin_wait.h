// Busy-waiting helpers for the lock-free parts of the engine: the processor's pause hint and a
// spin loop that stays on the core while waits are short but gives the core away when they are not.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace lumivale::core {

// Tells the processor that this thread is spinning (saves power, frees the sibling hyper-thread).
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#else
  std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
}

// One waiting loop. Every pass pauses; after kSpinsBeforeYield passes the thread also yields its
// time slice, because a waiter that outnumbers the cores would otherwise keep the very thread it
// waits for off the processor.
class SpinWait {
 public:
  static constexpr std::uint32_t kSpinsBeforeYield = 4096;

  void pause() {
    if (++spins_ < kSpinsBeforeYield) {
      cpu_relax();
    } else {
      std::this_thread::yield();
    }
  }

 private:
  std::uint32_t spins_ = 0;
};

}  // namespace lumivale::core
