// The limit checks of an algorithm run, on the calling thread between the phases of a computation
// (never inside a parallel pass): the statement's deadline and the process memory limit, with the
// same counter and resident-set sample as the query engine's own check, reported as the run's
// Cancelled error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "algorithms/framework/algorithm_error.h"
#include "cypher/eval/statement_memory.h"

namespace lumivale::algorithms {

inline constexpr char kTimeoutReason[] = "timeout";
inline constexpr char kMemoryReason[] = "memory limit exceeded";

// Deadline passed: Cancelled "timeout"; resident set over the limit: Cancelled "memory limit
// exceeded". A statement whose client went away keeps the engine's own error.
void check_algorithm_limits();

// The same with the resident set read now, not the last sample (which is taken once in so many
// checks): for checks far apart.
void check_algorithm_limits_now();

// Checks the limits (reading the resident set then) once every `every` units of work a loop reports
// (elements of a result built, say), for loops on the calling thread that build more than the
// search behind them checked: a path per reached node holds lengths adding up to the square of a
// long chain's.
class LimitCheckEvery {
 public:
  explicit LimitCheckEvery(std::uint64_t every) : every_(every) {}
  void add(std::uint64_t units) {
    done_ += units;
    if (done_ < every_) return;
    done_ = 0;
    check_algorithm_limits_now();
  }

 private:
  std::uint64_t every_;
  std::uint64_t done_ = 0;
};

// count * element_bytes, charged to `charge` (the running statement's memory); an overflow or a
// charge over the memory limit throws Cancelled "memory limit exceeded".
std::size_t checked_buffer_size(std::uint64_t count, std::size_t element_bytes,
                                cypher::eval::MemoryCharge& charge);

// A vector of `count` copies of `fill`, its bytes charged first; running out of memory throws
// Cancelled "memory limit exceeded", never a crash.
template <class T>
std::vector<T> checked_buffer(std::uint64_t count, const T& fill,
                              cypher::eval::MemoryCharge& charge) {
  const std::size_t bytes = checked_buffer_size(count, sizeof(T), charge);
  (void)bytes;
  try {
    return std::vector<T>(static_cast<std::size_t>(count), fill);
  } catch (const std::bad_alloc&) {
    throw AlgorithmError::cancelled(kMemoryReason);
  }
}

}  // namespace lumivale::algorithms
