// The hybrid logical clock of a database: wall-clock milliseconds with a counter for events in the
// same millisecond. Snapshots, commit stamps and bookmarks are its packed timestamps; they only
// grow.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace lumivale::core {

// One point of the hybrid clock. Packed form: physical << 16 | logical; the clock keeps logical
// below 2^16 by carrying into the physical part, so packing never loses information.
struct HybridTimestamp {
  static constexpr unsigned kLogicalBits = 16;
  static constexpr std::uint64_t kLogicalMask = (std::uint64_t{1} << kLogicalBits) - 1;

  std::uint64_t physical = 0;  // milliseconds since the Unix epoch
  std::uint32_t logical = 0;   // counter within one physical millisecond

  std::uint64_t packed() const { return physical << kLogicalBits | (logical & kLogicalMask); }
  static HybridTimestamp unpack(std::uint64_t packed) {
    return {packed >> kLogicalBits, static_cast<std::uint32_t>(packed & kLogicalMask)};
  }
  friend bool operator==(const HybridTimestamp&, const HybridTimestamp&) = default;
};

// Bookmark text of a commit or replacement: "FB:" + physical + ":" + logical, both decimal.
std::string bookmark_text(HybridTimestamp timestamp);

// Source of wall-clock milliseconds since the Unix epoch (0 for any time before 1970).
class WallClock {
 public:
  virtual ~WallClock() = default;
  virtual std::uint64_t now_ms() const = 0;

  // The machine's real-time clock. Lives for the whole program.
  static const WallClock& system();
};

// A wall clock that shows what it is told, for tests. Safe to change while other threads read it.
class FakeWallClock final : public WallClock {
 public:
  explicit FakeWallClock(std::uint64_t now_ms) : now_ms_(now_ms) {}
  std::uint64_t now_ms() const override { return now_ms_.load(std::memory_order_relaxed); }
  void set(std::uint64_t now_ms) { now_ms_.store(now_ms, std::memory_order_relaxed); }
  // Moves by `delta_ms`, backwards when negative (stopping at 0).
  void advance(std::int64_t delta_ms);

 private:
  std::atomic<std::uint64_t> now_ms_;
};

// The clock itself: one packed word advanced by compare-and-swap, so concurrent ticks never hand
// out the same value, a clock set back never makes time run backwards, and more than 65,535 ticks
// in one millisecond carry into the physical part.
class HybridClock {
 public:
  // Starts at the wall clock's current millisecond with counter 0. `wall` must outlive the clock.
  explicit HybridClock(const WallClock& wall = WallClock::system());
  HybridClock(const HybridClock&) = delete;
  HybridClock& operator=(const HybridClock&) = delete;

  // Advances the clock and returns the new timestamp: the larger of the wall clock's millisecond
  // (counter 0) and the previous value plus one. Never returns packed 0. Safe from any thread.
  HybridTimestamp tick();

  // The value last handed out (or the starting value), without advancing.
  HybridTimestamp current() const {
    return HybridTimestamp::unpack(packed_.load(std::memory_order_seq_cst));
  }

 private:
  // Alone on its cache line: every reader's begin writes it.
  alignas(64) std::atomic<std::uint64_t> packed_;
  const WallClock* wall_;
};

}  // namespace lumivale::core
