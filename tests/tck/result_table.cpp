// Result tables: columns in order, rows as a multiset or a sequence.
#include "tests/tck/result_table.h"

#include <algorithm>

namespace lumivale::tck {
namespace {

std::string join_columns(const std::vector<std::string>& columns) {
  std::string out = "[";
  for (std::size_t i = 0; i < columns.size(); ++i) out += (i ? ", " : "") + columns[i];
  return out + "]";
}

bool rows_equal(const std::vector<TckValue>& expected, const std::vector<TckValue>& actual,
                ListOrder lists) {
  if (expected.size() != actual.size()) return false;
  for (std::size_t i = 0; i < expected.size(); ++i)
    if (!tck_equal(expected[i], actual[i], lists)) return false;
  return true;
}

}  // namespace

std::string row_to_string(const std::vector<TckValue>& row) {
  std::string out = "|";
  for (const TckValue& v : row) out += " " + to_string(v) + " |";
  return out;
}

std::optional<std::string> compare_tables(const TckTable& expected, const TckTable& actual,
                                          RowOrder rows, ListOrder lists, bool check_columns) {
  // A driver reads columns by position as much as by name, so their order is compared too.
  if (check_columns && expected.columns != actual.columns) {
    return "expected columns " + join_columns(expected.columns) + ", got " +
           join_columns(actual.columns);
  }
  const std::vector<std::vector<TckValue>>& got = actual.rows;
  const auto& want = expected.rows;
  std::string count;
  if (want.size() != got.size()) {
    count = "expected " + std::to_string(want.size()) + " rows, got " + std::to_string(got.size());
  }
  if (rows == RowOrder::kInOrder) {
    for (std::size_t i = 0; i < std::min(want.size(), got.size()); ++i) {
      if (!rows_equal(want[i], got[i], lists)) {
        std::string diff = "row " + std::to_string(i + 1) + ": expected " + row_to_string(want[i]) +
                           ", got " + row_to_string(got[i]);
        return count.empty() ? diff : count + "; " + diff;
      }
    }
    if (!count.empty()) {
      const bool missing = want.size() > got.size();
      const auto& extra = missing ? want[got.size()] : got[want.size()];
      return count + (missing ? "; missing " : "; unexpected ") + row_to_string(extra);
    }
    return std::nullopt;
  }
  // Row equality is an equivalence, so greedy matching finds a pairing whenever one exists.
  std::vector<bool> used(got.size(), false);
  const std::vector<TckValue>* missing = nullptr;
  for (const auto& w : want) {
    bool found = false;
    for (std::size_t i = 0; i < got.size() && !found; ++i) {
      if (!used[i] && rows_equal(w, got[i], lists)) used[i] = found = true;
    }
    if (!found && !missing) missing = &w;
  }
  const std::vector<TckValue>* unexpected = nullptr;
  for (std::size_t i = 0; i < got.size() && !unexpected; ++i)
    if (!used[i]) unexpected = &got[i];
  if (!missing && !unexpected) return std::nullopt;
  std::string diff = count;
  if (missing) diff += std::string(diff.empty() ? "" : "; ") + "missing " + row_to_string(*missing);
  if (unexpected)
    diff += std::string(diff.empty() ? "" : "; ") + "unexpected " + row_to_string(*unexpected);
  return diff;
}

}  // namespace lumivale::tck
