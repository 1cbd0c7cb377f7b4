// The statement's limits inside one expression. A single expression can run for minutes (reduce
// over a long list, quantifiers nested over lists) and build values of gigabytes (a string doubled
// thirty times) between two rows, where the operators' own tests never look: the loops and the
// builders count their steps here and test the deadline every few thousand, and every value of
// some size is measured against the memory limit before it is allocated.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace lumivale::cypher::eval {

// Steps between two deadline tests; a step is one element visited, compared or copied.
inline constexpr std::uint64_t kStepsPerDeadlineTest = 4096;
// Values below this size are left to the sampled resident-set guard.
inline constexpr std::uint64_t kValueBytesTested = std::uint64_t{1} << 20;

namespace detail {
// Steps counted on this thread since its last deadline test.
inline constinit thread_local std::uint64_t expression_steps = 0;
void test_deadline_after_steps();
void test_value_bytes(std::uint64_t bytes);
}  // namespace detail

// Counts `steps` of work; every kStepsPerDeadlineTest of them the installed deadline is tested
// (the time-out error when it has passed).
inline void count_steps(std::uint64_t steps) {
  detail::expression_steps += steps;
  if (detail::expression_steps >= kStepsPerDeadlineTest) [[unlikely]] {
    detail::test_deadline_after_steps();
  }
}

// To call before allocating a value of `bytes`: the memory error when the running statement's
// accounted memory with it, or for large values the process's resident set with it, would pass
// the memory limit (the physical memory without one).
inline void reserve_value_bytes(std::uint64_t bytes) {
  if (bytes >= kValueBytesTested) [[unlikely]] {
    detail::test_value_bytes(bytes);
  }
}

// For builders that grow a text or a list piece by piece: before `more` bytes (elements) are
// appended, the test for the size the buffer grows to when it must grow, so doubling pays for it.
inline void before_append(const std::string& text, std::size_t more) {
  const std::size_t need = text.size() + more;
  if (need > text.capacity()) [[unlikely]] {
    reserve_value_bytes(std::max(need, 2 * text.capacity()));
    count_steps(need >> 8);
  }
}
template <class T>
void before_append(const std::vector<T>& list, std::size_t more) {
  const std::size_t need = list.size() + more;
  if (need > list.capacity()) [[unlikely]] {
    reserve_value_bytes(std::max(need, 2 * list.capacity()) * sizeof(T));
    count_steps(need);
  }
}

}  // namespace lumivale::cypher::eval
