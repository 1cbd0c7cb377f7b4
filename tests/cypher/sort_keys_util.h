// The reference the key sorts are checked against: the general order of compare_for_sort over
// rows of `ascending.size()` keys each, and the same keys held in rows' slots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "cypher/cypher_value.h"
#include "cypher/eval/compare_values.h"
#include "cypher/frame/row.h"
#include "cypher/operators/sort_operator.h"

namespace lumivale::cypher::testing {

// A direction per key as the sorts take them (a span of bools; a vector<bool> has none).
struct Flags {
  explicit Flags(const std::vector<bool>& ascending)
      : bits(std::make_unique<bool[]>(ascending.size())), size(ascending.size()) {
    for (std::size_t i = 0; i < size; ++i) bits[i] = ascending[i];
  }
  std::span<const bool> span() const { return {bits.get(), size}; }
  std::unique_ptr<bool[]> bits;
  std::size_t size;
};

// The stable order of the rows of `keys` (row r's keys at r * m .. r * m + m - 1).
inline std::vector<std::uint32_t> general_order(const std::vector<CypherValue>& keys,
                                                const std::vector<bool>& ascending) {
  const std::size_t m = ascending.size();
  return operators::stable_sort_positions(
      static_cast<std::uint32_t>(keys.size() / m), [&](std::uint32_t a, std::uint32_t b) {
        for (std::size_t i = 0; i < m; ++i) {
          const auto o = eval::compare_for_sort(keys[a * m + i], keys[b * m + i]);
          if (o == eval::Ordering::Equal) continue;
          return (o == eval::Ordering::Less) == ascending[i];
        }
        return false;
      });
}

// The rows of `keys`, `m` to a row, each behind one unrelated slot (a node); `slots` gets the
// keys' slots.
inline std::vector<frame::Row> rows_holding(const std::vector<CypherValue>& keys, std::size_t m,
                                            std::vector<std::size_t>& slots) {
  slots.clear();
  for (std::size_t i = 0; i < m; ++i) slots.push_back(i + 1);
  std::vector<frame::Row> rows;
  for (std::size_t r = 0; r < keys.size() / m; ++r) {
    frame::Row row = frame::acquire_row(m + 1);
    row[0] = frame::SlotValue::node_ref(r);
    for (std::size_t i = 0; i < m; ++i)
      row[i + 1] = frame::slot_from_value(keys[r * m + i].clone());
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace lumivale::cypher::testing
