// Deadline and memory checks.
#include "cypher/eval/query_limits.h"

#include "core/graph/pool_memory.h"
#include "core/storage/memory_limit.h"
#include "core/sync/striped_lock.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/running_statements.h"
#include "platform/allocator.h"
#include "platform/clock.h"

namespace lumivale::cypher::eval {
namespace {

// Whether the process is over the limit by a reading taken now. The allocator keeps freed pages
// resident, so a reading over the limit is taken again after it has handed them back: only memory
// still in use refuses a statement. The pool's workers keep what earlier statements freed on them
// in heaps of their own: those are collected too before the statement is refused.
bool resident_over_limit_now() {
  const std::uint64_t limit = core::memory_limit();
  if (limit == 0 || core::sample_working_set_now() <= limit) return false;
  platform::release_free_memory();
  if (core::sample_working_set_now() <= limit) return false;
  if (core::on_pool_worker()) return true;
  core::release_pool_memory();
  return core::sample_working_set_now() > limit;
}

void check_limits_of(const QueryContext* context) {
  // Long work holding a read stripe lets a waiting writer through at every check.
  core::give_way_to_writers();
  if (all_statements_cancelled()) throw CypherError::runtime(kServerShuttingDownMessage);
  if (context == nullptr) return;
  if (context->cancelled && context->cancelled->load(std::memory_order_relaxed)) {
    throw CypherError::runtime(kQueryCancelledMessage);
  }
  if (context->running && context->running->terminated()) {
    throw CypherError::runtime(kTransactionTerminatedMessage);
  }
  if (context->deadline_ns && platform::monotonic_ns() >= *context->deadline_ns) {
    throw CypherError::runtime(kQueryTimedOutMessage);
  }
}

}  // namespace

void check_deadline() { check_limits_of(current_query_context()); }

DeadlineWatch::DeadlineWatch() : owner_(current_query_context()) {}

void DeadlineWatch::check() const {
  check_limits_of(owner_ != nullptr ? owner_ : current_query_context());
}

void check_query_limits() {
  check_deadline();
  // The cached sample only says when to look: it may predate the frees of an earlier statement.
  if (core::sampled_memory_check().exceeded && resident_over_limit_now()) {
    throw_memory_limit_error();
  }
}

void check_memory_now() {
  if (resident_over_limit_now()) throw_memory_limit_error();
}

void throw_memory_limit_error() {
  if (const QueryContext* context = current_query_context(); context != nullptr && context->memory)
    context->memory->note_refused();
  throw CypherError::runtime(kMemoryLimitMessage);
}

bool ends_statement(const CypherError& e) {
  if (e.kind() != CypherError::Kind::Runtime) return false;
  const std::string& m = e.message();
  return m == kQueryTimedOutMessage || m == kQueryCancelledMessage ||
         m == kTransactionTerminatedMessage || m == kServerShuttingDownMessage;
}

void reset_memory_check_state_for_tests() { core::reset_memory_check_counter_for_testing(); }

}  // namespace lumivale::cypher::eval
