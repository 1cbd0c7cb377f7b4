// Returning freed memory to the operating system after a large load or removal: mimalloc keeps
// freed pages in per-thread heaps, so the collection runs on the caller and on every worker of
// the data-parallel pool.
#pragma once

namespace lumivale::server::registry {

// Forces mimalloc's collection on the calling thread, then on every worker of the pool (the
// caller waits for all; a worker's exception is raised here), then logs "purged allocator caches
// (all threads)".
void purge_allocator_caches();

}  // namespace lumivale::server::registry
