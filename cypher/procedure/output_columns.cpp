// Lookup by length first: the candidates of one length sit side by side, so a name costs one
// index and a few comparisons of equal-length texts, with no hashing and no allocation.
#include "cypher/procedure/output_columns.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace lumivale::cypher::procedure {
namespace {

struct TableEntry {
  std::string_view name;
  std::uint16_t first_column;
  std::uint8_t column_count;
};

#include "cypher/procedure/output_columns_table.inc"

constexpr auto kNames = [] {
  std::array<std::string_view, kNameCount> names{};
  for (std::size_t i = 0; i < kNameCount; ++i) names[i] = kEntries[i].name;
  return names;
}();

}  // namespace

std::optional<std::span<const std::string_view>> procedure_output_columns(std::string_view name) {
  const std::size_t n = name.size();
  if (n < kShortestName || n > kLongestName) return std::nullopt;
  for (std::size_t i = kLengthStart[n]; i < kLengthStart[n + 1]; ++i) {
    const TableEntry& entry = kEntries[i];
    if (entry.name == name) {
      return std::span<const std::string_view>(kColumnPool + entry.first_column,
                                               entry.column_count);
    }
  }
  return std::nullopt;
}

std::span<const std::string_view> known_procedure_names() { return kNames; }

}  // namespace lumivale::cypher::procedure
