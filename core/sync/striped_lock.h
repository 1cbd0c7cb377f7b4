// The striped reader lock of a database: 64 reader counters, each alone on a cache line, and one
// writer flag. A read call holds one stripe; a writer section raises the flag and drains every
// stripe, so a reader sees each writer section completely or not at all.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/sync/held_lock.h"

namespace lumivale::core {

inline constexpr std::size_t kStripeCount = 64;

class StripedLock;

namespace detail {

// What one thread holds of the striped locks: per lock, the stripe it entered and how many of
// its guards are open on it. Nested calls ride on the stripe already held, so they never wait for
// a writer that is itself waiting for that very stripe to drain. `hold` marks a stripe entered by
// StripedLock::hold: at depth 1 the thread is between read calls and may step out.
struct HeldStripe {
  StripedLock* lock;
  std::uint32_t stripe;
  std::uint32_t depth;
  bool hold;
};
inline constexpr std::size_t kMaxLocksHeldPerThread = 16;
struct HeldStripes {
  std::uint32_t size;
  std::array<HeldStripe, kMaxLocksHeldPerThread> entries;
};
inline thread_local HeldStripes held_stripes{};

}  // namespace detail

class ReadHoldPause;
namespace detail {
void give_way_to_writers_slow();
}

class StripedLock {
  static void release_read(StripedLock& lock) { lock.leave_read(); }
  static void release_write(StripedLock& lock) { lock.leave_write(); }

 public:
  // Keeps this thread inside a read stripe. Must be released on the thread that took it (the lock
  // keeps a per-thread count of nesting).
  using ReadGuard = HeldLock<StripedLock, &StripedLock::release_read>;
  // Keeps the writer flag raised, and every reader out.
  using WriteGuard = HeldLock<StripedLock, &StripedLock::release_write>;

  StripedLock() = default;
  StripedLock(const StripedLock&) = delete;
  StripedLock& operator=(const StripedLock&) = delete;

  // Enters stripe `stripe` (below kStripeCount) for a read call, waiting while a writer section
  // is open. When this thread already holds a stripe of this lock (a nested call), it joins that
  // stripe at once instead. A stripe index out of range ends the program.
  ReadGuard read(std::size_t stripe) {
    detail::HeldStripes& held = detail::held_stripes;
    for (std::uint32_t i = 0; i < held.size; ++i) {
      if (held.entries[i].lock == this) {
        ++held.entries[i].depth;
        return ReadGuard(*this);
      }
    }
    if (stripe >= kStripeCount || held.size == detail::kMaxLocksHeldPerThread) {
      fail_read_entry(stripe);
    }
    std::atomic<std::uint32_t>& count = stripes_[stripe].count;
    count.fetch_add(1, std::memory_order_seq_cst);
    // The flag is re-read after every increment: a writer that raised it before the increment
    // may already have passed this stripe, and only the flag tells.
    if (writer_active_.load(std::memory_order_seq_cst)) wait_for_writer(stripe);
    held.entries[held.size++] = {this, static_cast<std::uint32_t>(stripe), 1, false};
    return ReadGuard(*this);
  }

  // Enters stripe `stripe` as read() does, to stay inside across many read calls of this thread:
  // they then join the stripe without touching it (a loop over many small reads pays for the
  // stripe once). Between its calls the holder owes the writer side two things: give_way() at
  // short intervals, and a ReadHoldPause around every wait for another thread (which may itself
  // be waiting for a writer section that waits for this stripe). Inside a read call it only
  // nests, as read() does.
  ReadGuard hold(std::size_t stripe) {
    ReadGuard guard = read(stripe);
    detail::HeldStripes& held = detail::held_stripes;
    for (std::uint32_t i = 0; i < held.size; ++i) {
      if (held.entries[i].lock == this && held.entries[i].depth == 1) held.entries[i].hold = true;
    }
    return guard;
  }
  // Lets a writer section through that waits for (or is open against) this thread's hold of this
  // lock: steps out of the stripe, waits for the section to close and steps back in. Costs one
  // load when no writer waits; does nothing inside a read call or without a hold.
  void give_way() {
    if (writer_active_.load(std::memory_order_relaxed)) give_way_slow();
  }

  // Opens a writer section: raises the writer flag, then waits until all stripes are empty. Only
  // the holder of the database's writer mutex may call it, and never from inside a read call on
  // this lock (that would wait for itself); both faults end the program.
  WriteGuard write();
  // Closes `section`, waits until every reader that was waiting for it is inside, and opens a new
  // section in its place (waiting for those readers to leave). Lets a long writer-side job pause
  // where its state is consistent; lowering the flag alone would rarely let a waiting reader see
  // it down.
  void let_readers_in(WriteGuard& section);

  // Observers for tests and diagnostics.
  std::uint32_t stripe_count(std::size_t stripe) const {
    return stripes_.at(stripe).count.load(std::memory_order_seq_cst);
  }
  bool writer_active() const { return writer_active_.load(std::memory_order_seq_cst); }
  // How many writer sections have been opened so far.
  std::uint64_t sections_opened() const { return sections_.load(std::memory_order_relaxed); }
  // True while this thread holds a stripe of this lock.
  bool held_by_this_thread() const;

 private:
  struct alignas(64) Stripe {
    std::atomic<std::uint32_t> count{0};
  };

  void leave_read() {
    detail::HeldStripes& held = detail::held_stripes;
    for (std::uint32_t i = held.size; i-- > 0;) {
      detail::HeldStripe& entry = held.entries[i];
      if (entry.lock != this) continue;
      if (--entry.depth == 0) {
        stripes_[entry.stripe].count.fetch_sub(1, std::memory_order_seq_cst);
        entry = held.entries[--held.size];
      }
      return;
    }
    fail_read_exit();
  }
  void leave_write() { writer_active_.store(false, std::memory_order_seq_cst); }

  // Backs off stripe `stripe` and re-enters once no writer section is open.
  void wait_for_writer(std::size_t stripe);
  void give_way_slow();
  friend class ReadHoldPause;
  friend void detail::give_way_to_writers_slow();
  [[noreturn]] void fail_read_entry(std::size_t stripe) const;
  [[noreturn]] static void fail_read_exit();

  std::array<Stripe, kStripeCount> stripes_;
  alignas(64) std::atomic<bool> writer_active_{false};
  std::atomic<std::uint64_t> sections_{0};  // changed by the writer side only
  std::atomic<std::uint32_t> waiting_{0};   // readers waiting for a writer section to close
};

// Steps this thread out of every hold (StripedLock::hold) it has open between read calls, for the
// length of a wait, and back in when it ends (waiting then while a writer section is open). A
// thread that may run under a hold and waits for other threads that read the same locks (the
// joins of parallel work) waits inside one; stripes held by read calls stay entered.
class ReadHoldPause {
 public:
  ReadHoldPause();
  ~ReadHoldPause();
  ReadHoldPause(const ReadHoldPause&) = delete;
  ReadHoldPause& operator=(const ReadHoldPause&) = delete;

 private:
  std::array<detail::HeldStripe, detail::kMaxLocksHeldPerThread> paused_;
  std::uint32_t count_ = 0;
};

namespace detail {
void give_way_to_writers_slow();
}

// give_way() on every hold this thread has open between read calls, for long work that does not
// know which locks its thread holds (a statement's periodic checks). Costs one thread-local load
// when the thread holds no stripe.
inline void give_way_to_writers() {
  if (detail::held_stripes.size != 0) detail::give_way_to_writers_slow();
}

using StripeReadGuard = StripedLock::ReadGuard;
using StripeWriteGuard = StripedLock::WriteGuard;

// A stripe for reads that belong to no registered reader (a view over the current state), chosen
// once per thread so that such readers spread over the stripes.
std::size_t this_thread_stripe();

}  // namespace lumivale::core
