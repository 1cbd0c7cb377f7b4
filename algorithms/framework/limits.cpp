#include "algorithms/framework/limits.h"

#include <limits>

#include "cypher/cypher_error.h"
#include "cypher/eval/query_limits.h"

namespace lumivale::algorithms {

using cypher::CypherError;

namespace {

[[noreturn]] void rethrow_as_cancelled(const CypherError& error) {
  if (error.message() == cypher::eval::kQueryTimedOutMessage)
    throw AlgorithmError::cancelled(kTimeoutReason);
  if (error.message() == cypher::eval::kMemoryLimitMessage)
    throw AlgorithmError::cancelled(kMemoryReason);
  throw error;
}

}  // namespace

void check_algorithm_limits() {
  try {
    cypher::eval::check_query_limits();
  } catch (const CypherError& error) {
    rethrow_as_cancelled(error);
  }
}

void check_algorithm_limits_now() {
  try {
    cypher::eval::check_query_limits();
    cypher::eval::check_memory_now();
  } catch (const CypherError& error) {
    rethrow_as_cancelled(error);
  }
}

std::size_t checked_buffer_size(std::uint64_t count, std::size_t element_bytes,
                                cypher::eval::MemoryCharge& charge) {
  if (element_bytes != 0 && count > std::numeric_limits<std::size_t>::max() / element_bytes)
    throw AlgorithmError::cancelled(kMemoryReason);
  const std::size_t bytes = static_cast<std::size_t>(count) * element_bytes;
  try {
    charge.add(bytes);
  } catch (const CypherError& error) {
    rethrow_as_cancelled(error);
  } catch (const std::bad_alloc&) {
    throw AlgorithmError::cancelled(kMemoryReason);
  }
  return bytes;
}

}  // namespace lumivale::algorithms
