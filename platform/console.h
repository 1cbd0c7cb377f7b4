// Console control: a stop hook for Ctrl+C and termination requests, and terminal queries for
// colour output, interactive input and the width of drawn output.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

namespace lumivale::platform {

// While alive, Ctrl+C (SIGINT) and termination requests (SIGTERM) no longer end the process;
// each one calls `on_stop` on a thread of the hook's own (never inside a signal handler). At most
// one hook exists at a time. Destroying it restores the previous handling.
class StopHook {
 public:
  explicit StopHook(std::function<void(int signal_number)> on_stop);
  ~StopHook();
  StopHook(const StopHook&) = delete;
  StopHook& operator=(const StopHook&) = delete;

  // Stop requests received so far.
  int received() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// From now on a write to a closed pipe fails with EPIPE instead of ending the process, so a
// program whose reader went away (`| head`) still ends through its own exit path.
void ignore_broken_pipe();

// From now on a write past the process's file-size limit (`ulimit -f`) fails with EFBIG, an error
// the writer reports and cleans up after, instead of ending the process.
void ignore_file_size_limit_signal();

// True when standard output is a terminal.
bool stdout_is_terminal();
// True when standard error is a terminal.
bool stderr_is_terminal();
// True when standard input is a terminal (a person typing rather than a pipe or a file).
bool stdin_is_terminal();

// The width in columns of the terminal on standard output; none when standard output is no
// terminal or the terminal does not report a width.
std::optional<std::size_t> terminal_columns();

}  // namespace lumivale::platform
