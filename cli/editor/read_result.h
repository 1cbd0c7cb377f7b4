// What one read at the prompt gives the shell.
#pragma once

#include <string>

namespace lumivale::cli::editor {

struct ReadResult {
  enum class Kind {
    kEntry,        // `text` is a complete entry
    kInterrupted,  // Ctrl+C: the partial entry is dropped
    kEof,          // end of input
    kError,        // `text` is the system's reason
  };
  Kind kind = Kind::kEof;
  std::string text;

  static ReadResult entry(std::string t) { return {Kind::kEntry, std::move(t)}; }
  static ReadResult interrupted() { return {Kind::kInterrupted, {}}; }
  static ReadResult eof() { return {Kind::kEof, {}}; }
  static ReadResult error(std::string t) { return {Kind::kError, std::move(t)}; }
};

}  // namespace lumivale::cli::editor
