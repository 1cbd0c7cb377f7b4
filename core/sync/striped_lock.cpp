#include "core/sync/striped_lock.h"

#include <cstdio>
#include <cstdlib>

#include "core/sync/spin_wait.h"

namespace lumivale::core {
namespace {

[[noreturn]] void fail(const char* message) {
  std::fprintf(stderr, "lumivale: striped lock: %s\n", message);
  std::fflush(stderr);
  std::abort();
}

}  // namespace

void StripedLock::wait_for_writer(std::size_t stripe) {
  std::atomic<std::uint32_t>& count = stripes_[stripe].count;
  waiting_.fetch_add(1, std::memory_order_seq_cst);
  do {
    count.fetch_sub(1, std::memory_order_seq_cst);
    SpinWait wait;
    while (writer_active_.load(std::memory_order_seq_cst)) wait.pause();
    count.fetch_add(1, std::memory_order_seq_cst);
  } while (writer_active_.load(std::memory_order_seq_cst));
  waiting_.fetch_sub(1, std::memory_order_seq_cst);
}

void StripedLock::give_way_slow() {
  detail::HeldStripes& held = detail::held_stripes;
  for (std::uint32_t i = 0; i < held.size; ++i) {
    const detail::HeldStripe& entry = held.entries[i];
    if (entry.lock != this) continue;
    if (entry.hold && entry.depth == 1) wait_for_writer(entry.stripe);
    return;
  }
}

namespace detail {
void give_way_to_writers_slow() {
  HeldStripes& held = held_stripes;
  for (std::uint32_t i = 0; i < held.size; ++i) {
    const HeldStripe& entry = held.entries[i];
    if (entry.hold && entry.depth == 1 &&
        entry.lock->writer_active_.load(std::memory_order_relaxed)) {
      entry.lock->wait_for_writer(entry.stripe);
    }
  }
}
}  // namespace detail

ReadHoldPause::ReadHoldPause() {
  detail::HeldStripes& held = detail::held_stripes;
  for (std::uint32_t i = held.size; i-- > 0;) {
    detail::HeldStripe& entry = held.entries[i];
    if (!entry.hold || entry.depth != 1) continue;
    paused_[count_++] = entry;
    entry.lock->stripes_[entry.stripe].count.fetch_sub(1, std::memory_order_seq_cst);
    entry = held.entries[--held.size];
  }
}

ReadHoldPause::~ReadHoldPause() {
  detail::HeldStripes& held = detail::held_stripes;
  for (std::uint32_t i = count_; i-- > 0;) {
    const detail::HeldStripe& entry = paused_[i];
    StripedLock* lock = entry.lock;
    lock->stripes_[entry.stripe].count.fetch_add(1, std::memory_order_seq_cst);
    if (lock->writer_active_.load(std::memory_order_seq_cst)) lock->wait_for_writer(entry.stripe);
    held.entries[held.size++] = entry;
  }
}

void StripedLock::let_readers_in(WriteGuard& section) {
  section.release();
  // Readers arriving meanwhile find the flag down and go straight in, so this wait is short.
  SpinWait wait;
  while (waiting_.load(std::memory_order_seq_cst) != 0) wait.pause();
  section = write();
}

StripedLock::WriteGuard StripedLock::write() {
  if (held_by_this_thread()) {
    fail("writer section opened by a thread that is inside a read call on the same lock");
  }
  if (writer_active_.exchange(true, std::memory_order_seq_cst)) {
    fail("writer section opened while another one is open");
  }
  sections_.fetch_add(1, std::memory_order_relaxed);
  // The flag must be visible before any stripe is read. The exchange above already orders it on
  // every target; ThreadSanitizer does not model free-standing fences, so it is left out there.
#if !defined(__SANITIZE_THREAD__)
  std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
  for (Stripe& stripe : stripes_) {
    SpinWait wait;
    while (stripe.count.load(std::memory_order_seq_cst) != 0) wait.pause();
  }
  return WriteGuard(*this);
}

bool StripedLock::held_by_this_thread() const {
  const detail::HeldStripes& held = detail::held_stripes;
  for (std::uint32_t i = 0; i < held.size; ++i) {
    if (held.entries[i].lock == this) return true;
  }
  return false;
}

void StripedLock::fail_read_entry(std::size_t stripe) const {
  if (stripe >= kStripeCount) fail("stripe index out of range (0 to 63)");
  fail("one thread holds read stripes of too many locks at once");
}

void StripedLock::fail_read_exit() {
  fail("read guard released on a thread that does not hold it");
}

std::size_t this_thread_stripe() {
  static std::atomic<std::size_t> next{0};
  thread_local const std::size_t stripe =
      next.fetch_add(1, std::memory_order_relaxed) % kStripeCount;
  return stripe;
}

}  // namespace lumivale::core
