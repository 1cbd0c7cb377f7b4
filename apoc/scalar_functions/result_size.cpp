#include "apoc/scalar_functions/result_size.h"

#include "core/storage/memory_limit.h"
#include "cypher/cypher_value.h"
#include "cypher/eval/expression_limits.h"
#include "cypher/eval/query_limits.h"
#include "platform/process.h"

namespace lumivale::apoc::functions {

using cypher::CypherValue;

void reserve_result(unsigned __int128 count, std::uint64_t value_bytes) {
  if (count > CypherValue::List().max_size()) cypher::eval::throw_memory_limit_error();
  const unsigned __int128 bytes = count * value_bytes;
  const std::uint64_t limit = core::memory_limit();
  const std::uint64_t bound = limit != 0 ? limit : platform::total_physical_memory_bytes();
  if (bound != 0 && bytes > bound) cypher::eval::throw_memory_limit_error();
  cypher::eval::reserve_value_bytes(static_cast<std::uint64_t>(bytes));
}

}  // namespace lumivale::apoc::functions
