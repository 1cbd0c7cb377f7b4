// Deadline and memory checks.
#include "cypher/eval/query_limits.h"

#include "core/storage/memory_limit.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"
#include "platform/clock.h"

namespace lumivale::cypher::eval {

void check_deadline() {
  const auto deadline = query_deadline_ns();
  if (deadline && platform::monotonic_ns() >= *deadline) {
    throw CypherError::runtime(kQueryTimedOutMessage);
  }
}

void check_query_limits() {
  check_deadline();
  if (core::sampled_memory_check().exceeded) throw CypherError::runtime(kMemoryLimitMessage);
}

void check_memory_now() {
  const std::uint64_t limit = core::memory_limit();
  if (limit == 0) return;
  const auto used = core::process_working_set_bytes();
  if (used && *used > limit) throw CypherError::runtime(kMemoryLimitMessage);
}

void throw_memory_limit_error() { throw CypherError::runtime(kMemoryLimitMessage); }

void reset_memory_check_state_for_tests() { core::reset_memory_check_counter_for_testing(); }

}  // namespace lumivale::cypher::eval
