// Output rows of procedures that yield one column and may yield very many rows (path walks, JSON
// files): each row is a copy of the input row with the value stored straight in the column's
// slot, without a ProcedureRow in between. The limits are tested every 4,096 rows, as
// run_per_row does.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "apoc/chain/frame.h"
#include "cypher/eval/query_limits.h"
#include "cypher/frame/row.h"
#include "cypher/frame/slot_value.h"

namespace lumivale::apoc {

using cypher::CypherValue;

class ColumnRows {
 public:
  ColumnRows(const cypher::procedure::FamilyCall& call, std::string_view column)
      : slot_(yield_slot_of(call, column)) {}

  void add(const cypher::frame::Row& input, CypherValue value) {
    cypher::frame::Row row = cypher::frame::clone_row(input.slots());
    if (slot_ && *slot_ < row.size())
      row[*slot_] = cypher::frame::slot_from_value(std::move(value));
    rows_.push_back(std::move(row));
    if (rows_.size() >= next_check_) {
      cypher::eval::check_query_limits();
      next_check_ = rows_.size() + kRowsPerCheck;
    }
  }
  void reserve_more(std::size_t n) { rows_.reserve(rows_.size() + n); }
  std::vector<cypher::frame::Row> take() { return std::move(rows_); }

 private:
  static constexpr std::size_t kRowsPerCheck = 4096;
  std::optional<std::size_t> slot_;
  std::vector<cypher::frame::Row> rows_;
  std::size_t next_check_ = kRowsPerCheck;
};

}  // namespace lumivale::apoc
