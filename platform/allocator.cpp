#include "platform/allocator.h"

#if defined(LUMIVALE_HAVE_MIMALLOC)
#include <mimalloc.h>
#endif

namespace lumivale::platform {

void release_free_memory() {
#if defined(LUMIVALE_HAVE_MIMALLOC)
  mi_collect(true);
#endif
}

}  // namespace lumivale::platform
