#include "cypher/procedure/apoc_names.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "cypher/procedure/name_tail_key.h"

namespace lumivale::cypher::procedure {
namespace {

#include "cypher/procedure/apoc_names_table.inc"

inline constexpr std::size_t kLongest = [] {
  std::size_t n = 0;
  for (const ApocNameRow& row : kApocNameRows) n = std::max(n, row.lower.size());
  return n;
}();

struct Probe {
  std::size_t length;
  std::uint64_t tail;
  std::uint16_t row;
};

constexpr bool probe_less(const Probe& a, const Probe& b) {
  return a.length != b.length ? a.length < b.length : a.tail < b.tail;
}

constexpr auto kProbes = [] {
  std::array<Probe, kApocNameCount> probes{};
  for (std::size_t i = 0; i < kApocNameCount; ++i) {
    probes[i] = {kApocNameRows[i].lower.size(), name_tail_key(kApocNameRows[i].lower),
                 static_cast<std::uint16_t>(i)};
  }
  std::sort(probes.begin(), probes.end(), probe_less);
  return probes;
}();

// kProbes[kStart[n] .. kStart[n + 1]) hold the names of n bytes.
constexpr auto kStart = [] {
  std::array<std::uint16_t, kLongest + 2> start{};
  std::size_t at = 0;
  for (std::size_t n = 0; n <= kLongest + 1; ++n) {
    while (at < kApocNameCount && kProbes[at].length < n) ++at;
    start[n] = static_cast<std::uint16_t>(at);
  }
  return start;
}();

// The probes' tails side by side, for the walk over one length.
constexpr auto kTails = [] {
  std::array<std::uint64_t, kApocNameCount> tails{};
  for (std::size_t i = 0; i < kApocNameCount; ++i) tails[i] = kProbes[i].tail;
  return tails;
}();

}  // namespace

std::span<const ApocNameRow> apoc_name_rows() { return kApocNameRows; }

std::span<const std::string_view> apoc_family_names() { return kApocFamilies; }

std::optional<std::uint8_t> apoc_family_index(std::string_view family) {
  for (std::size_t i = 0; i < kApocFamilyCount; ++i) {
    if (kApocFamilies[i] == family) return static_cast<std::uint8_t>(i);
  }
  return std::nullopt;
}

const ApocNameRow* find_apoc_name(std::string_view lower) {
  const std::size_t n = lower.size();
  if (n == 0 || n > kLongest) return nullptr;
  const std::uint64_t tail = name_tail_key(lower);
  // The names of one length are few: a linear walk over their sorted tails beats a search.
  for (std::size_t i = kStart[n], end = kStart[n + 1]; i < end; ++i) {
    if (kTails[i] < tail) continue;
    if (kTails[i] > tail) return nullptr;
    const ApocNameRow& row = kApocNameRows[kProbes[i].row];
    if (row.lower == lower) return &row;
  }
  return nullptr;
}

}  // namespace lumivale::cypher::procedure
