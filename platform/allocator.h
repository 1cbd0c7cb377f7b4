// The process's allocator as the engine sees it: the requests it makes of it.
#pragma once

#include <chrono>

namespace lumivale::platform {

// Hands the pages the allocator keeps for reuse after frees back to the system, for the calling
// thread's heap and the memory no thread owns any more. Costs a walk of the allocator's segments:
// for after a large statement, not for every statement. Does nothing under an allocator that keeps
// no such pages of its own (the sanitizer builds).
void release_free_memory();

// Hands back what the calling thread's heap holds free without purging the allocator's caches:
// its empty pages go back to their segments, and the segments left empty go back to the system
// once the allocator's delay has passed. A statement that follows soon with like needs takes them
// over instead of faulting every page in anew, which on many threads at once costs more than the
// statement's own work. For the end of a large statement. Does nothing under an allocator that
// keeps no such pages of its own.
void release_free_memory_lazily();

// Hands back to the system what the calling thread's heap holds free, including memory of its
// that other threads freed since it last allocated, with no delay. For a thread about to stay
// idle: nothing else ever returns that memory while the thread allocates nothing. Briefly has
// every thread's freed pages go back at once, as a PromptPageRelease does.
void release_thread_memory();

// The idle spells of a thread that waits for work: memory its work allocated and others freed
// later stays with the thread until it allocates again, and pages freed while it worked wait for a
// delay that only its own allocations end. So a thread that found no work within wait() hands its
// memory back (release_thread_memory) and waits twice as long, up to 64 s, for the next; work
// starts the spells over. One per thread.
class IdleMemorySweep {
 public:
  // How long to wait for work before the next sweep.
  std::chrono::milliseconds wait() const { return wait_; }
  // The wait found no work: the thread's memory goes back and the next wait is longer.
  void sweep();
  // Work came: the next idle spell starts with the first, short wait.
  void worked() { wait_ = kFirstWait; }

 private:
  static constexpr std::chrono::milliseconds kFirstWait{1000};
  static constexpr std::chrono::milliseconds kLastWait{64000};
  std::chrono::milliseconds wait_ = kFirstWait;
};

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

// Keeps freed pages going back to the system at once (as a PromptPageRelease does) from now until
// `linger` after the last call. For a statement that brings much data: what it frees when it ends
// (its parameters, the buffers of the request that carried them) is freed on threads that may go
// idle right after, and what such a thread leaves to the allocator's delay stays resident. Costs
// a lock when called again within the time; a thread of its own ends the release.
void release_pages_promptly_for(std::chrono::milliseconds linger);

}  // namespace lumivale::platform
