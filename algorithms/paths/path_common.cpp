#include "algorithms/paths/path_common.h"

#include <charconv>
#include <cmath>
#include <string>

namespace lumivale::algorithms {

void CostHeap::push(double cost, std::uint64_t node) {
  entries_.push_back({cost, node});
  std::size_t at = entries_.size() - 1;
  while (at > 0) {
    const std::size_t up = (at - 1) / 2;
    if (!before(entries_[at], entries_[up])) break;
    std::swap(entries_[at], entries_[up]);
    at = up;
  }
}

HeapEntry CostHeap::pop() {
  const HeapEntry top = entries_.front();
  entries_.front() = entries_.back();
  entries_.pop_back();
  const std::size_t n = entries_.size();
  std::size_t at = 0;
  while (true) {
    const std::size_t left = 2 * at + 1;
    if (left >= n) break;
    std::size_t least = left;
    if (left + 1 < n && before(entries_[left + 1], entries_[left])) least = left + 1;
    if (!before(entries_[least], entries_[at])) break;
    std::swap(entries_[at], entries_[least]);
    at = least;
  }
  return top;
}

std::string plain_decimal(double value) {
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (std::isnan(value)) return "NaN";
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

AlgorithmError negative_weight_error(std::string_view name, double weight) {
  return AlgorithmError::other(std::string(name) + " requires non-negative edge weights; saw " +
                               plain_decimal(weight));
}

}  // namespace lumivale::algorithms
