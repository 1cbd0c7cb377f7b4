// ORDER BY: drains its input on the first pull, orders every row by the sort items (a stable merge
// sort of row positions over precomputed keys) and hands the rows out one per pull; under a LIMIT
// it keeps only the rows the limit can return. The time-out and the memory limit are tested while
// rows are gathered, keys built and positions sorted. Above 64 rows,
// items that read a property of a node variable are read in one batch per variable.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "cypher/ast/query.h"
#include "cypher/eval/query_limits.h"
#include "cypher/operators/physical_operator.h"

namespace lumivale::cypher::operators {

class Sort final : public BufferedOperator {
 public:
  // The items (most significant first) must outlive the operator.
  Sort(OperatorPtr input, std::span<const ast::SortItem> items)
      : input_(std::move(input)), items_(items) {}
  // With a bound (a LIMIT, plus its SKIP, above), only that many rows are kept: the first ones of
  // the order every row would have, ties in input order.
  void set_limit_hint(std::uint64_t limit) override;

 protected:
  std::vector<frame::Row> compute_rows(const core::GraphAccess& graph,
                                       const frame::FrameLayout& layout) override;

 private:
  static constexpr std::size_t kTopKChunk = 4096;
  static constexpr std::uint64_t kMaxTopK = std::uint64_t{1} << 24;
  std::vector<frame::Row> sort_rows(std::vector<frame::Row> rows, const core::GraphAccess& graph,
                                    const frame::FrameLayout& layout);

  OperatorPtr input_;
  std::span<const ast::SortItem> items_;
  std::optional<std::size_t> top_k_;
};

// Stable merge sort of positions 0..n-1 under `before(a, b)` ("a strictly before b"). The ranges
// it touches never depend on the comparator's answers, so a comparator that is not a strict weak
// order still yields every position exactly once.
template <class Before>
std::vector<std::uint32_t> stable_sort_positions(std::uint32_t n, Before&& before) {
  std::vector<std::uint32_t> a(n), b(n);
  for (std::uint32_t i = 0; i < n; ++i) a[i] = i;
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      // The time-out and the memory limit hold while a long sort runs.
      if ((lo & 0xFFFF) == 0 && lo != 0) eval::check_query_limits();
      const std::size_t mid = std::min<std::size_t>(lo + width, n);
      const std::size_t hi = std::min<std::size_t>(lo + 2 * width, n);
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) b[k++] = before(a[j], a[i]) ? a[j++] : a[i++];
      while (i < mid) b[k++] = a[i++];
      while (j < hi) b[k++] = a[j++];
    }
    a.swap(b);
  }
  return a;
}

// std::stable_sort's order, computed in runs that are sorted and then merged (both stable), with
// the time-out and the memory limit tested between steps.
template <class It, class Before>
void checked_stable_sort(It first, It last, Before before) {
  constexpr std::ptrdiff_t kRun = 1 << 16;
  const std::ptrdiff_t n = last - first;
  for (std::ptrdiff_t lo = 0; lo < n; lo += kRun) {
    std::stable_sort(first + lo, first + std::min(lo + kRun, n), before);
    if (n > kRun) eval::check_query_limits();
  }
  for (std::ptrdiff_t width = kRun; width < n; width *= 2) {
    for (std::ptrdiff_t lo = 0; lo + width < n; lo += 2 * width) {
      std::inplace_merge(first + lo, first + lo + width, first + std::min(lo + 2 * width, n),
                         before);
      eval::check_query_limits();
    }
  }
}

}  // namespace lumivale::cypher::operators
