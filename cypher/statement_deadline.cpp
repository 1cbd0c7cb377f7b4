#include "cypher/statement_deadline.h"

#include "cypher/cypher_error.h"
#include "platform/clock.h"

namespace lumivale::cypher {
namespace {
thread_local const std::optional<std::int64_t>* t_deadline = nullptr;
}  // namespace

const std::optional<std::int64_t>* install_statement_deadline(
    const std::optional<std::int64_t>* deadline) {
  const std::optional<std::int64_t>* previous = t_deadline;
  t_deadline = deadline;
  return previous;
}

void check_statement_deadline() {
  const std::optional<std::int64_t>* deadline = t_deadline;
  if (deadline != nullptr && *deadline && platform::monotonic_ns() >= **deadline) {
    throw CypherError::runtime(kQueryTimedOutMessage);
  }
}

}  // namespace lumivale::cypher
