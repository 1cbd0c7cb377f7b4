// Lookup by length first: the candidates of one length sit side by side, sorted by their last
// eight bytes (where names of one namespace differ most), so a name costs one index, a short
// binary search over integers and one comparison of equal-length texts; no hashing, no
// allocation.
#include "cypher/procedure/output_columns.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "cypher/procedure/name_tail_key.h"

namespace lumivale::cypher::procedure {
namespace {

struct TableEntry {
  std::string_view name;
  std::uint16_t first_column;
  std::uint8_t column_count;
};

#include "cypher/procedure/output_columns_table.inc"

struct Probe {
  std::uint64_t tail;
  std::uint16_t entry;
};

constexpr auto kProbes = [] {
  std::array<Probe, kNameCount> probes{};
  for (std::size_t i = 0; i < kNameCount; ++i) {
    probes[i] = {name_tail_key(kEntries[i].name), static_cast<std::uint16_t>(i)};
  }
  for (std::size_t n = 0; n <= kLongestName; ++n) {
    std::sort(probes.begin() + kLengthStart[n], probes.begin() + kLengthStart[n + 1],
              [](const Probe& a, const Probe& b) { return a.tail < b.tail; });
  }
  return probes;
}();

constexpr auto kNames = [] {
  std::array<std::string_view, kNameCount> names{};
  for (std::size_t i = 0; i < kNameCount; ++i) names[i] = kEntries[i].name;
  return names;
}();

}  // namespace

std::optional<std::span<const std::string_view>> procedure_output_columns(std::string_view name) {
  const std::size_t n = name.size();
  if (n < kShortestName || n > kLongestName) return std::nullopt;
  const std::uint64_t tail = name_tail_key(name);
  const Probe* end = kProbes.data() + kLengthStart[n + 1];
  const Probe* p = std::lower_bound(kProbes.data() + kLengthStart[n], end, tail,
                                    [](const Probe& a, std::uint64_t t) { return a.tail < t; });
  for (; p != end && p->tail == tail; ++p) {
    const TableEntry& entry = kEntries[p->entry];
    if (entry.name == name) {
      return std::span<const std::string_view>(kColumnPool + entry.first_column,
                                               entry.column_count);
    }
  }
  return std::nullopt;
}

std::span<const std::string_view> known_procedure_names() { return kNames; }

}  // namespace lumivale::cypher::procedure
