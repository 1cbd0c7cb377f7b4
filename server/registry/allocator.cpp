#include "server/registry/allocator.h"

#include <spdlog/spdlog.h>

#include "core/graph/pool_memory.h"

namespace lumivale::server::registry {

void purge_allocator_caches() {
  if (!core::release_pool_memory()) return;
  spdlog::info("purged allocator caches (all threads)");
}

}  // namespace lumivale::server::registry
