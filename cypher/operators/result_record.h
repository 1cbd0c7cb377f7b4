// Result records: the values a statement returns for one row, references to graph entities
// replaced by their full values, and what such a record holds in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "cypher/cypher_value.h"
#include "cypher/frame/row.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::operators {

using Record = std::vector<CypherValue>;

// The row's values for the columns, each given by its slot (none: the column reads null), with
// references materialised through `graph`; consumes the row.
Record row_record(frame::Row row, std::span<const std::optional<std::size_t>> column_slots,
                  const core::GraphAccess& graph);

// The same values written to out[0, column_slots.size()).
void place_row_record(frame::Row row, std::span<const std::optional<std::size_t>> column_slots,
                      const core::GraphAccess& graph, CypherValue* out);

// Records of one width, one after another in one array: record i's values are
// values[i * width, (i + 1) * width). Made and freed a block at a time, not record by record.
struct RecordBlock {
  std::size_t width = 0;
  std::size_t count = 0;
  // At least count * width values; those past them are left over from records before (values
  // moved out, or records never handed out) until written over.
  std::vector<CypherValue> values;

  // Room for `n` more records of `width` values, every one of which the caller writes; their
  // first value.
  CypherValue* grow(std::size_t n) {
    const std::size_t needed = (count + n) * width;
    if (values.size() < needed) values.resize(needed);
    CypherValue* first = values.data() + count * width;
    count += n;
    return first;
  }
  // No records. The values stay, to be written over by the next records: a block made where the
  // records before it were handed out costs no allocation and no pass of destructors.
  void clear() { count = 0; }
};

// What a statement holding the record is charged for it.
std::uint64_t record_bytes(const Record& record);

// Appends a result row to `out` in a front end's own wire form, reading what it needs through
// `graph`. May be called on several threads at once (a streaming pipeline's workers), so it keeps
// no state between calls.
using RowEncoder = std::function<void(const frame::Row& row, const core::GraphAccess& graph,
                                      std::vector<std::uint8_t>& out)>;

}  // namespace lumivale::cypher::operators
