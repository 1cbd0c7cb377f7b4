#include "core/tx/reader_slots.h"

#include <algorithm>

namespace lumivale::core {

std::optional<std::size_t> ReaderSlots::claim() {
  for (std::size_t i = 0; i < kMaxReaders; ++i) {
    std::uint64_t expected = 0;
    if (slots_[i].compare_exchange_strong(expected, kProvisional, std::memory_order_seq_cst)) {
      active_.fetch_add(1, std::memory_order_seq_cst);
      return i;
    }
  }
  return std::nullopt;
}

std::optional<std::size_t> ReaderSlots::claim_until(Clock::time_point deadline) {
  if (std::optional<std::size_t> slot = claim()) return slot;
  std::unique_lock lock(wait_mutex_);
  // Counted before the next attempt: a release after that attempt sees the waiter and wakes it
  // (both sides are sequentially consistent), one before it leaves a slot the attempt finds.
  waiters_.fetch_add(1, std::memory_order_seq_cst);
  std::optional<std::size_t> slot;
  for (;;) {
    slot = claim();
    if (slot || Clock::now() >= deadline) break;
    released_.wait_until(lock, deadline);
  }
  waiters_.fetch_sub(1, std::memory_order_seq_cst);
  return slot;
}

bool ReaderSlots::wait_fewer_than(std::uint32_t limit, Clock::time_point deadline) {
  if (active_readers() < limit) return true;
  std::unique_lock lock(wait_mutex_);
  // Counted before the next look, as in claim_until.
  waiters_.fetch_add(1, std::memory_order_seq_cst);
  bool fewer = false;
  for (;;) {
    fewer = active_readers() < limit;
    if (fewer || Clock::now() >= deadline) break;
    released_.wait_until(lock, deadline);
  }
  waiters_.fetch_sub(1, std::memory_order_seq_cst);
  return fewer;
}

void ReaderSlots::release(std::size_t slot) {
  slots_[slot].store(0, std::memory_order_seq_cst);
  active_.fetch_sub(1, std::memory_order_seq_cst);
  if (waiters_.load(std::memory_order_seq_cst) != 0) {
    // Taking the mutex orders the wake-up after a waiter that is between its attempt and its
    // wait: it is either still attempting (and finds the slot) or already waiting.
    { std::lock_guard lock(wait_mutex_); }
    released_.notify_all();
  }
}

std::uint64_t ReaderSlots::watermark(std::uint64_t now) const {
  std::uint64_t oldest = now;
  for (const std::atomic<std::uint64_t>& slot : slots_) {
    const std::uint64_t value = slot.load(std::memory_order_seq_cst);
    if (value != 0) oldest = std::min(oldest, value);
  }
  return oldest;
}

}  // namespace lumivale::core
