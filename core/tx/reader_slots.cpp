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

void ReaderSlots::release(std::size_t slot) {
  slots_[slot].store(0, std::memory_order_seq_cst);
  active_.fetch_sub(1, std::memory_order_seq_cst);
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
