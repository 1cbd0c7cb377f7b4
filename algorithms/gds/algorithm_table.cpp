#include "algorithms/gds/algorithm_table.h"

namespace lumivale::algorithms::gds {

namespace {

#include "algorithms/gds/algorithm_table.inc"

GdsAlgorithm expand(const GdsAlgorithmRow& row) {
  return {row.gds_name, row.native_name,
          std::span<const GdsRename>(kGdsRenames).subspan(row.rename_start, row.rename_count),
          std::span<const std::string_view>(kGdsAdded).subspan(row.added_start, row.added_count)};
}

}  // namespace

std::optional<GdsAlgorithm> find_gds_algorithm(std::string_view gds_name) {
  for (const GdsAlgorithmRow& row : kGdsRows) {
    if (row.gds_name.size() == gds_name.size() && row.gds_name == gds_name) return expand(row);
  }
  return std::nullopt;
}

std::size_t gds_algorithm_count() { return kGdsAlgorithmCount; }

GdsAlgorithm gds_algorithm_at(std::size_t index) { return expand(kGdsRows[index]); }

}  // namespace lumivale::algorithms::gds
