#include "core/tx/hybrid_clock.h"

#include <algorithm>

#include "platform/clock.h"

namespace lumivale::core {
namespace {

// Wall readings beyond this would not fit beside the counter (year 10889).
constexpr std::uint64_t kMaxPhysical =
    (std::uint64_t{1} << (64 - HybridTimestamp::kLogicalBits)) - 1;

std::uint64_t packed_wall(const WallClock& wall) {
  return std::min(wall.now_ms(), kMaxPhysical) << HybridTimestamp::kLogicalBits;
}

class SystemWallClock final : public WallClock {
 public:
  std::uint64_t now_ms() const override {
    const std::int64_t ms = platform::wall_clock_ms();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
  }
};

}  // namespace

std::string bookmark_text(HybridTimestamp timestamp) {
  return "FB:" + std::to_string(timestamp.physical) + ":" + std::to_string(timestamp.logical);
}

const WallClock& WallClock::system() {
  static const SystemWallClock clock;
  return clock;
}

void FakeWallClock::advance(std::int64_t delta_ms) {
  std::uint64_t now = now_ms_.load(std::memory_order_relaxed);
  std::uint64_t next;
  do {
    if (delta_ms >= 0) {
      next = now + static_cast<std::uint64_t>(delta_ms);
    } else {
      const std::uint64_t back = static_cast<std::uint64_t>(-(delta_ms + 1)) + 1;
      next = back > now ? 0 : now - back;
    }
  } while (!now_ms_.compare_exchange_weak(now, next, std::memory_order_relaxed));
}

HybridClock::HybridClock(const WallClock& wall) : packed_(packed_wall(wall)), wall_(&wall) {}

HybridTimestamp HybridClock::tick() {
  const std::uint64_t wall = packed_wall(*wall_);
  std::uint64_t old = packed_.load(std::memory_order_seq_cst);
  std::uint64_t next;
  do {
    // old + 1 carries a full counter into the physical part instead of spilling over.
    next = std::max(wall, old + 1);
  } while (!packed_.compare_exchange_weak(old, next, std::memory_order_seq_cst));
  return HybridTimestamp::unpack(next);
}

}  // namespace lumivale::core
