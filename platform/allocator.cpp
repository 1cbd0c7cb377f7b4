#include "platform/allocator.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#if defined(LUMIVALE_HAVE_MIMALLOC)
#include <mimalloc.h>
#endif

namespace lumivale::platform {

void release_free_memory() {
#if defined(LUMIVALE_HAVE_MIMALLOC)
  mi_collect(true);
#endif
}

void release_free_memory_lazily() {
#if defined(LUMIVALE_HAVE_MIMALLOC)
  mi_collect(false);
#endif
}

namespace {

std::mutex g_prompt_mutex;
int g_prompt_holders = 0;
#if defined(LUMIVALE_HAVE_MIMALLOC)
long g_saved_delay = 0;
#endif

}  // namespace

void release_thread_memory() {
#if defined(LUMIVALE_HAVE_MIMALLOC)
  PromptPageRelease prompt;
  mi_collect(true);
#endif
}

void IdleMemorySweep::sweep() {
  release_thread_memory();
  wait_ = std::min(wait_ * 2, kLastWait);
}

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

namespace {

using LingerClock = std::chrono::steady_clock;

// The release a caller turned on and the time it ends, and the thread that ends it (started at
// the first call). Never destroyed and the thread never ends, so it never waits on a destroyed
// object.
struct Lingering {
  std::mutex mutex;
  std::condition_variable moved;
  std::optional<PromptPageRelease> held;
  LingerClock::time_point until{};
  bool started = false;

  void run() {
    std::unique_lock hold(mutex);
    for (;;) {
      moved.wait(hold, [this] { return held.has_value(); });
      while (LingerClock::now() < until) moved.wait_until(hold, until);
      held.reset();
    }
  }
};

Lingering& lingering() {
  static Lingering* const state = new Lingering;
  return *state;
}

}  // namespace

void release_pages_promptly_for(std::chrono::milliseconds linger) {
  Lingering& l = lingering();
  std::lock_guard hold(l.mutex);
  l.until = std::max(l.until, LingerClock::now() + linger);
  if (l.held) return;
  if (!l.started) {
    std::thread([&l] { l.run(); }).detach();
    l.started = true;
  }
  // On before this returns: the caller frees right after.
  l.held.emplace();
  l.moved.notify_all();
}

}  // namespace lumivale::platform
