// The gds algorithm table: which native algorithm each gds.<name>.<mode> procedure runs, how its
// result columns are renamed and which columns every output row gains. The data lives in
// algorithm_table.tsv; the build turns it into the constant arrays behind these lookups.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace lumivale::algorithms::gds {

struct GdsRename {
  std::string_view native;
  std::string_view gds;
};

// One table row as generated: offsets and counts into the rename and added-column pools.
struct GdsAlgorithmRow {
  std::string_view gds_name;
  std::string_view native_name;
  std::uint16_t rename_start;
  std::uint16_t rename_count;
  std::uint16_t added_start;
  std::uint16_t added_count;
};

struct GdsAlgorithm {
  std::string_view gds_name;
  std::string_view native_name;
  std::span<const GdsRename> renames;
  std::span<const std::string_view> added;

  // The gds column for a native one (the native name when the row renames nothing of it).
  std::string_view rename(std::string_view native_column) const {
    for (const GdsRename& r : renames)
      if (r.native == native_column) return r.gds;
    return native_column;
  }
};

// The row of a gds name, compared exactly (length first); none for a name outside the table.
// Allocates nothing.
std::optional<GdsAlgorithm> find_gds_algorithm(std::string_view gds_name);

// Every row in table order.
std::size_t gds_algorithm_count();
GdsAlgorithm gds_algorithm_at(std::size_t index);

}  // namespace lumivale::algorithms::gds
