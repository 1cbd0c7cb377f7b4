// A query result as the runner sees it (column names and rows of runner values) and its
// comparison with a scenario's expected table, reporting the first difference in words.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/tck/tck_values.h"

namespace lumivale::tck {

struct TckTable {
  std::vector<std::string> columns;
  std::vector<std::vector<TckValue>> rows;  // each row holds one value per column, in order
};

enum class RowOrder {
  kAny,      // rows compare as a multiset
  kInOrder,  // rows compare as a sequence
};

// Compares column names as a set (column order is not part of a result) and the rows in the
// given order; returns the first difference, or nothing when `actual` matches `expected`.
// `check_columns` is false for "the result should be empty", which names no columns.
std::optional<std::string> compare_tables(const TckTable& expected, const TckTable& actual,
                                          RowOrder rows, ListOrder lists,
                                          bool check_columns = true);

// Renders a row as "| v1 | v2 |" for messages.
std::string row_to_string(const std::vector<TckValue>& row);

}  // namespace lumivale::tck
