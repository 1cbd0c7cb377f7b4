// Threads whose stack size the caller chooses (the standard thread takes the system's default,
// which follows the shell's stack limit), and the default size of threads started without one.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace lumivale::platform {

// Runs `fn` on a new thread with a stack of `stack_bytes` (rounded up to the system's page and
// minimum) and waits for it to end. An exception leaving `fn` is rethrown in the caller; failing
// to start the thread throws std::system_error.
void run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn);

// The stack size threads of this process get when started without one (std::thread, thread
// pools of libraries).
std::size_t default_thread_stack_bytes();

// Raises that default to at least `min_bytes` for threads started from now on; a larger default
// stays. Call it before starting thread pools. Throws std::system_error when the system refuses.
void raise_default_thread_stack(std::size_t min_bytes);

// Runs `fn` on a new thread of low scheduling priority (nice 10: about a tenth of the share of a
// normal thread it competes with) and waits for it to end. For long computations that should
// yield to the process's other threads while those have work, yet still finish on a busy machine.
// An exception leaving `fn` is rethrown in the caller; failing to start the thread throws
// std::system_error.
void run_at_low_priority(const std::function<void()>& fn);

// Names the calling thread as debuggers and thread listings show it: the first 15 bytes of
// `name`, the system's limit. A refusal leaves the old name.
void set_current_thread_name(std::string_view name);

}  // namespace lumivale::platform
