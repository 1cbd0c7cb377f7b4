// Deadline and memory checks.
#include "cypher/eval/query_limits.h"

#include <atomic>

#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace lumivale::cypher::eval {
namespace {
std::atomic<std::uint64_t> g_memory_limit{0};
std::atomic<std::uint64_t> g_check_count{0};
// Shared between threads; a stale value only delays when the limit is noticed.
std::atomic<std::uint64_t> g_cached_resident{0};
}  // namespace

void set_memory_limit_bytes(std::uint64_t bytes) {
  g_memory_limit.store(bytes, std::memory_order_relaxed);
}
std::uint64_t memory_limit_bytes() { return g_memory_limit.load(std::memory_order_relaxed); }

void check_deadline() {
  const auto deadline = query_deadline_ns();
  if (deadline && platform::monotonic_ns() >= *deadline) {
    throw CypherError::runtime(kQueryTimedOutMessage);
  }
}

void check_query_limits() {
  check_deadline();
  const std::uint64_t limit = g_memory_limit.load(std::memory_order_relaxed);
  if (limit == 0) return;
  const std::uint64_t before = g_check_count.fetch_add(1, std::memory_order_relaxed);
  std::uint64_t resident;
  if ((before & 0xff) == 0) {
    resident = platform::process_resident_bytes();
    g_cached_resident.store(resident, std::memory_order_relaxed);
  } else {
    resident = g_cached_resident.load(std::memory_order_relaxed);
  }
  if (resident > limit) throw CypherError::runtime(kMemoryLimitMessage);
}

void reset_memory_check_state_for_tests() {
  g_check_count.store(0, std::memory_order_relaxed);
  g_cached_resident.store(0, std::memory_order_relaxed);
}

}  // namespace lumivale::cypher::eval
