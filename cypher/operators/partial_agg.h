// Running states of the simple property aggregates (count, min, max, sum, avg) that batched
// aggregation paths fold stored values into and merge across workers. They must answer exactly
// as the row-by-row aggregate functions do.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/graph/property_value.h"
#include "cypher/cypher_value.h"

namespace lumivale::cypher::operators {

enum class PropertyAggKind : std::uint8_t { CountRows, CountProperty, Min, Max, Sum, Avg };

struct PropertyAggSpec {
  std::optional<std::string> property;  // absent for CountRows only
  std::size_t item_index = 0;
  PropertyAggKind kind = PropertyAggKind::CountRows;
};

// One batch of up to kColumnBatchRows nodes by C keys, row-major (node r, key c at r * C + c);
// `present` is 1 exactly where the node holds an INTEGER under the key.
inline constexpr std::size_t kColumnBatchRows = 1024;
struct ColumnBatch {
  std::size_t columns = 0;
  std::vector<std::int64_t> values;
  std::vector<std::uint8_t> present;
};

// What one integer column of a batch holds: the count, the exact sum and the extremes of its
// integer cells, and the floating sum of a state on the column continued over them in row order
// (as the row-by-row avg() adds).
struct ColumnSummary {
  std::uint64_t count = 0;
  __int128 total = 0;
  double float_total = 0.0;
  std::int64_t min = 0;
  std::int64_t max = 0;
};

// Property-key name to its column in a batched property row.
using PropertyColumnMap = std::unordered_map<std::string, std::size_t>;

class PartialAgg {
 public:
  enum class Tag : std::uint8_t { Count, Min, Max, Sum, Avg };

  // The initial state for the kind.
  static PartialAgg make(PropertyAggKind kind);

  // Adds the spec's property from one batched row (absent cells are none). Throws Type
  // "sum() requires numeric values, got T" / "avg() ..." for other kinds; the state is unchanged.
  void accumulate_value(const PropertyAggSpec& spec,
                        const std::vector<std::optional<core::PropertyValue>>& row,
                        const PropertyColumnMap& columns);
  // Adds column `c` of the first `rows` nodes of the batch (integers only).
  void accumulate_column(PropertyAggKind kind, const ColumnBatch& batch, std::size_t c,
                         std::size_t rows);
  // Adds one node's stored value (none when absent); CountRows counts the node whatever it holds.
  // Throws as accumulate_value.
  void accumulate_cell(PropertyAggKind kind, const std::optional<core::PropertyValue>& cell);
  // Adds one node's INTEGER value (for CountRows: one row, whatever the value).
  void add_integer(PropertyAggKind kind, std::int64_t v);
  // Adds a column's integers at once, as adding them one by one in order would; the column's
  // floating sum must continue this state's float_total().
  void add_summary(PropertyAggKind kind, const ColumnSummary& column);
  double float_total() const { return float_total_; }
  // Folds a state of the same aggregate in; states of different tags are left alone.
  void merge(const PartialAgg& part);
  // The aggregate's value. Throws Type "long overflow" for an all-INTEGER sum outside 64 bits.
  CypherValue finish() const;

  Tag tag() const { return tag_; }

 private:
  void offer(CypherValue value);

  Tag tag_ = Tag::Count;
  bool saw_float_ = false;
  bool saw_value_ = false;
  std::uint64_t count_ = 0;
  std::optional<CypherValue> best_;  // Min, Max
  __int128 int_total_ = 0;           // Sum: never wraps
  double float_total_ = 0.0;         // Sum and Avg
  // Sum and Avg of durations, component by component; never mixed with numbers.
  bool saw_number_ = false;
  bool saw_duration_ = false;
  __int128 duration_months_ = 0;
  __int128 duration_days_ = 0;
  __int128 duration_nanos_ = 0;

  void add_duration(const CypherValue& value);
  void refuse_mix(const CypherValue& value) const;
  CypherValue duration_result() const;
};

}  // namespace lumivale::cypher::operators
