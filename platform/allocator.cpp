#include "platform/allocator.h"

#include <mutex>

#if defined(LUMIVALE_HAVE_MIMALLOC)
#include <mimalloc.h>
#endif

namespace lumivale::platform {

void release_free_memory() {
#if defined(LUMIVALE_HAVE_MIMALLOC)
  mi_collect(true);
#endif
}

namespace {

std::mutex g_prompt_mutex;
int g_prompt_holders = 0;
#if defined(LUMIVALE_HAVE_MIMALLOC)
long g_saved_delay = 0;
#endif

}  // namespace

PromptPageRelease::PromptPageRelease() {
  std::lock_guard hold(g_prompt_mutex);
  if (g_prompt_holders++ > 0) return;
#if defined(LUMIVALE_HAVE_MIMALLOC)
  g_saved_delay = mi_option_get(mi_option_decommit_delay);
  mi_option_set(mi_option_decommit_delay, 0);
#endif
}

PromptPageRelease::~PromptPageRelease() {
  std::lock_guard hold(g_prompt_mutex);
  if (--g_prompt_holders > 0) return;
#if defined(LUMIVALE_HAVE_MIMALLOC)
  mi_option_set(mi_option_decommit_delay, g_saved_delay);
#endif
}

}  // namespace lumivale::platform
