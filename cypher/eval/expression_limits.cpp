#include "cypher/eval/expression_limits.h"

#include "core/storage/memory_limit.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/query_limits.h"
#include "platform/allocator.h"
#include "platform/process.h"

namespace lumivale::cypher::eval::detail {
namespace {

// From this size on the resident set is read for the test: the operands a value is built from
// are resident but counted nowhere else, and reading it costs little beside copying this much.
constexpr std::uint64_t kResidentTestedBytes = std::uint64_t{16} << 20;

bool over(std::uint64_t used, std::uint64_t bytes, std::uint64_t limit) {
  return bytes > limit || used > limit - bytes;
}

}  // namespace

void test_deadline_after_steps() {
  expression_steps = 0;
  check_deadline();
}

void test_value_bytes(std::uint64_t bytes) {
  const std::uint64_t set = core::memory_limit();
  const std::uint64_t limit = set != 0 ? set : platform::total_physical_memory_bytes();
  if (limit == 0) return;
  const QueryContext* context = current_query_context();
  const std::uint64_t held = context != nullptr && context->memory ? context->memory->held() : 0;
  if (over(held, bytes, limit)) throw_memory_limit_error();
  if (bytes < kResidentTestedBytes) return;
  // Freed pages the allocator keeps count in a reading; they are handed back before a second.
  if (!over(core::sample_working_set_now(), bytes, limit)) return;
  platform::release_free_memory();
  if (over(core::sample_working_set_now(), bytes, limit)) throw_memory_limit_error();
}

}  // namespace lumivale::cypher::eval::detail
