// Memory the data-parallel pool's threads keep after a large piece of work: the allocator holds
// freed pages in per-thread heaps, and pages a worker allocated and another thread freed go back
// to the system only when that worker collects its heap. Nothing else makes an idle worker do it.
#pragma once

namespace lumivale::core {

// Hands back the calling thread's freed pages, then every pool worker's (one short job on each;
// the caller waits for them). One caller at a time: a second finds the pool being collected and
// returns false after its own thread. Call from a thread outside the pool, never from a pool job.
bool release_pool_memory();

// Whether the calling thread is one of the pool's workers.
bool on_pool_worker();

}  // namespace lumivale::core
