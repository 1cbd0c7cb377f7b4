// The probe key of a procedure name in the sorted name tables: names of one namespace differ most
// at their ends, so a table compares the last eight bytes first and the whole name only on a match.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace lumivale::cypher::procedure {

// The last eight bytes (all of a shorter name), the first of them lowest.
constexpr std::uint64_t name_tail_key(std::string_view s) {
  if (!std::is_constant_evaluated() && s.size() >= 8 && std::endian::native == std::endian::little) {
    std::uint64_t v;
    std::memcpy(&v, s.data() + s.size() - 8, 8);
    return v;
  }
  const std::size_t k = s.size() < 8 ? s.size() : 8;
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < k; ++i) {
    v |= std::uint64_t{static_cast<unsigned char>(s[s.size() - k + i])} << (8 * i);
  }
  return v;
}

}  // namespace lumivale::cypher::procedure
