// A process memory limit set for a test's scope: the limit is the whole process's, so the one
// before is put back however the test ends.
#pragma once

#include <cstdint>

#include "core/storage/memory_limit.h"

namespace lumivale::testing {

class MemoryLimitScope {
 public:
  MemoryLimitScope() = default;
  explicit MemoryLimitScope(std::uint64_t limit) { core::set_memory_limit(limit); }
  ~MemoryLimitScope() { core::set_memory_limit(before_); }
  MemoryLimitScope(const MemoryLimitScope&) = delete;
  MemoryLimitScope& operator=(const MemoryLimitScope&) = delete;

 private:
  std::uint64_t before_ = core::memory_limit();
};

}  // namespace lumivale::testing
