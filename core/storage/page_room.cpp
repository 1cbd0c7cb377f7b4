#include "core/storage/page_room.h"

#include <algorithm>

namespace lumivale::core {

void PageRoom::build(std::uint64_t count, std::uint64_t reserve,
                     FunctionRef<std::uint16_t(std::uint64_t)> room) {
  leaves_ = 1;
  while (leaves_ < std::max(count, reserve)) leaves_ *= 2;
  most_.assign(2 * leaves_, 0);
  for (std::uint64_t id = 0; id < count; ++id) most_[leaves_ + id] = room(id);
  for (std::uint64_t i = leaves_ - 1; i >= 1; --i) {
    most_[i] = std::max(most_[2 * i], most_[2 * i + 1]);
  }
}

void PageRoom::set(std::uint64_t id, std::uint16_t room) {
  std::uint64_t i = leaves_ + id;
  most_[i] = room;
  for (i /= 2; i >= 1; i /= 2) {
    const std::uint16_t m = std::max(most_[2 * i], most_[2 * i + 1]);
    if (most_[i] == m) break;
    most_[i] = m;
  }
}

std::optional<std::uint64_t> PageRoom::first_with(std::size_t need) const {
  if (leaves_ == 0 || most_[1] < need) return std::nullopt;
  std::uint64_t i = 1;
  while (i < leaves_) i = most_[2 * i] >= need ? 2 * i : 2 * i + 1;
  return i - leaves_;
}

}  // namespace lumivale::core
