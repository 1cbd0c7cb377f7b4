// The terminal as the shell's line editor drives it: raw mode that is always undone, the window
// size and its changes, and byte reads that can wait for a short while only (to tell a lone
// Escape from the start of an escape sequence).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lumivale::platform {

// Whether the descriptor `fd` is a terminal.
bool is_terminal(int fd);

struct WindowSize {
  int columns = 80;
  int rows = 24;
};
// The size of the terminal on `fd`; none when it is no terminal or reports no size.
std::optional<WindowSize> window_size(int fd);

struct TerminalEvent {
  enum class Kind {
    kByte,     // `byte` was read
    kTimeout,  // nothing arrived in time
    kRedraw,   // the window changed size, or the program came back from a stop
    kEnd,      // end of input
    kError,    // `error` holds the system's text
  };
  Kind kind = Kind::kEnd;
  unsigned char byte = 0;
  std::string error;
};

// While alive, the terminal on `in_fd` is in raw mode: bytes arrive one by one, unechoed, and
// Ctrl+C, Ctrl+Z and the like arrive as bytes. The saved mode comes back when the guard goes
// (also by an exception), and before the process ends on SIGTERM or SIGHUP; a stop (SIGTSTP)
// restores it for the shell and a continue (SIGCONT) enters raw mode again. One guard at a time.
class RawTerminal {
 public:
  // None when `in_fd` is no terminal or refuses raw mode.
  static std::unique_ptr<RawTerminal> enter(int in_fd);
  ~RawTerminal();
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

  // Waits up to `timeout_ms` milliseconds (negative: without limit) for a byte or an event.
  TerminalEvent read(int timeout_ms);
  // True when bytes are waiting to be read (a paste still arriving).
  bool input_pending() const;
  // Stops the process as Ctrl+Z does in a shell; the terminal is restored meanwhile.
  void suspend();

 private:
  explicit RawTerminal(int in_fd) : fd_(in_fd) {}
  int fd_;
};

// Writes all of `bytes` to `fd` (retrying short writes); false on failure.
bool write_all(int fd, std::string_view bytes);

}  // namespace lumivale::platform
