// The process's allocator as the engine sees it: the requests it makes of it.
#pragma once

namespace lumivale::platform {

// Hands the pages the allocator keeps for reuse after frees back to the system, for the calling
// thread's heap and the memory no thread owns any more. Costs a walk of the allocator's segments:
// for after a large statement, not for every statement. Does nothing under an allocator that keeps
// no such pages of its own (the sanitizer builds).
void release_free_memory();

// While one is alive anywhere in the process, pages freed inside partly used segments go back to
// the system at once instead of after the allocator's usual delay (which nothing ever ends for a
// segment that is not touched again). For bulk writes, whose temporaries are interleaved with what
// the graph keeps: without it the process stays near the load's peak. Costs a system call per
// freed page, so ordinary statements, which free and take back the same pages over and over, run
// without it. Nests; any thread.
class PromptPageRelease {
 public:
  PromptPageRelease();
  ~PromptPageRelease();
  PromptPageRelease(const PromptPageRelease&) = delete;
  PromptPageRelease& operator=(const PromptPageRelease&) = delete;
};

}  // namespace lumivale::platform
