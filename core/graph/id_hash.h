// Hash for integer-keyed tables: ids are dense and sequential, so one multiplication spreads them
// well enough and keeps lookups cheap. Not keyed: never use it for attacker-chosen strings.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumivale::core {

struct IdHash {
  std::size_t operator()(std::uint64_t id) const noexcept {
    return static_cast<std::size_t>((id * 0x9E3779B97F4A7C15ull) >> 7);
  }
};

}  // namespace lumivale::core
