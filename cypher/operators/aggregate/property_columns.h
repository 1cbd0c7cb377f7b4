// Aggregates of integer node properties folded straight from the stored columns, a batch of ids
// at a time, on the calling thread or in chunks on the data-parallel pool. A present value of any
// other kind cannot be folded this way: meeting one abandons the fold, and the caller answers from
// the values themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "cypher/operators/partial_agg.h"

namespace lumivale::core {
class GraphAccess;
struct NodeIntColumn;
}  // namespace lumivale::core

namespace lumivale::cypher::operators {

// One aggregate of a fold: its kind and the column of its property (none for CountRows, which
// the caller counts).
struct ColumnAggSpec {
  PropertyAggKind kind = PropertyAggKind::CountRows;
  std::optional<std::size_t> column;
};

// Ids per task of the parallel fold.
inline constexpr std::size_t kColumnChunkIds = 65536;

// A key id no property carries: its column is absent for every node.
inline constexpr std::uint32_t kNoKeyId = 0xFFFFFFFF;

// Where a scan's integer cells come from, a batch of rows at a time: the nodes of an id list read
// through the view, or whole-table columns (one per key, row i the table's i-th node).
struct CellSource {
  CellSource(std::span<const std::uint64_t> ids) : ids(ids) {}  // NOLINT: an id list is a source
  explicit CellSource(std::span<const std::shared_ptr<const core::NodeIntColumn>> columns)
      : columns(columns) {}
  std::size_t rows() const;
  // Rows [start, start + n) of the columns of `key_ids` into row-major cells, as
  // GraphAccess::node_property_columns fills them.
  void read(const core::GraphAccess& graph, std::span<const std::uint32_t> key_ids,
            std::size_t start, std::size_t n, std::span<std::int64_t> ints,
            std::span<std::uint8_t> present) const;

  std::span<const std::uint64_t> ids;
  std::span<const std::shared_ptr<const core::NodeIntColumn>> columns;
};

// Folds the columns of `key_ids` over the rows of `cells` into `states`, index-aligned with `specs`. False as
// soon as a cell holds a value other than an INTEGER; the states are then partial.
bool fold_property_columns(const core::GraphAccess& graph, const CellSource& cells,
                           std::span<const std::uint32_t> key_ids,
                           std::span<const ColumnAggSpec> specs, std::vector<PartialAgg>& states);

// The same in chunks of kColumnChunkIds on the pool, each chunk into states of its own, merged
// into `states` in chunk order (a floating sum may then differ in its last bits). With `parallel`
// off, or no backing view to read from several threads, it folds on the calling thread. The first
// graph error raised is thrown; a chunk that fails or meets another kind stops the chunks not
// yet started.
bool fold_property_columns_chunked(const core::GraphAccess& graph,
                                   std::span<const std::uint64_t> ids,
                                   std::span<const std::uint32_t> key_ids,
                                   std::span<const ColumnAggSpec> specs,
                                   std::vector<PartialAgg>& states, bool parallel = true);

}  // namespace lumivale::cypher::operators
