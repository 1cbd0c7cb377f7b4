#include "cypher/statement_deadline.h"

#include <atomic>

#include "cypher/cypher_error.h"
#include "platform/clock.h"

namespace lumivale::cypher {
namespace {
thread_local const std::optional<std::int64_t>* t_deadline = nullptr;
std::atomic<bool> g_all_cancelled{false};
}  // namespace

void cancel_all_statements() { g_all_cancelled.store(true, std::memory_order_relaxed); }

bool all_statements_cancelled() { return g_all_cancelled.load(std::memory_order_relaxed); }

const std::optional<std::int64_t>* install_statement_deadline(
    const std::optional<std::int64_t>* deadline) {
  const std::optional<std::int64_t>* previous = t_deadline;
  t_deadline = deadline;
  return previous;
}

void check_statement_deadline() {
  if (all_statements_cancelled()) throw CypherError::runtime(kServerShuttingDownMessage);
  const std::optional<std::int64_t>* deadline = t_deadline;
  if (deadline != nullptr && *deadline && platform::monotonic_ns() >= **deadline) {
    throw CypherError::runtime(kQueryTimedOutMessage);
  }
}

}  // namespace lumivale::cypher
