// Bytes from the terminal decoded into the keys the editor acts on: printable characters
// (UTF-8), control keys, CSI and SS3 sequences (arrows, Home, End, Delete) and Alt+letter.
#pragma once

#include <functional>
#include <string>

#include "platform/terminal.h"

namespace lumivale::cli::editor {

enum class KeyCode {
  kText,  // `text` holds one character (or bytes that are not UTF-8)
  kEnter,
  kTab,
  kBackspace,
  kDelete,
  kLeft,
  kRight,
  kUp,
  kDown,
  kHome,
  kEnd,
  kCtrl,    // `ctrl` holds the letter: Ctrl+A is 'a'
  kAlt,     // `ctrl` holds the character typed with Alt (lower case for letters)
  kEscape,  // a lone Escape
  kRedraw,  // the window changed or the program resumed
  kUnknown, // a sequence the editor has no use for
  kEndOfInput,
  kError,
};

struct Key {
  KeyCode code = KeyCode::kUnknown;
  char ctrl = 0;
  std::string text;  // kText: the character; kError: the reason
};

// How long the rest of an escape sequence may take after its Escape byte.
inline constexpr int kEscapeWaitMs = 50;

// Decodes keys from the events of `read_event(timeout_ms)`.
class KeyReader {
 public:
  explicit KeyReader(std::function<platform::TerminalEvent(int)> read_event)
      : read_event_(std::move(read_event)) {}
  Key read();

 private:
  platform::TerminalEvent next(int timeout_ms);

  std::function<platform::TerminalEvent(int)> read_event_;
  bool has_pushed_ = false;
  platform::TerminalEvent pushed_;
};

}  // namespace lumivale::cli::editor
