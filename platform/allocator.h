// The process's allocator as the engine sees it: the one request it makes of it.
#pragma once

namespace lumivale::platform {

// Hands the pages the allocator keeps for reuse after frees back to the system, for the calling
// thread's heap and the memory no thread owns any more. Costs a walk of the allocator's segments:
// for after a large statement, not for every statement. Does nothing under an allocator that keeps
// no such pages of its own (the sanitizer builds).
void release_free_memory();

}  // namespace lumivale::platform
