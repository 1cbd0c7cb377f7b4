// Reading entries without line editing, for terminals the editor cannot drive and for input
// that is not a terminal: whole lines are gathered until the helper calls them complete.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "cli/editor/helper.h"
#include "cli/editor/read_result.h"

namespace lumivale::cli::editor {

class PlainReader {
 public:
  PlainReader(int in_fd, int out_fd) : in_(in_fd), out_(out_fd) {}

  // Writes `prompt` (unless empty) and gathers lines until `helper` calls the text complete;
  // the lines keep their own line endings between them, the final one is removed, and each
  // backspace character takes away the character before it. Input that ends inside an entry
  // drops it and reports the end.
  ReadResult read(std::string_view prompt, const Helper& helper);

 private:
  enum class LineStatus { kLine, kEnd, kError };
  LineStatus read_line(std::string& line, std::string& error);

  int in_;
  int out_;
  std::string pending_;  // bytes read past the last line handed out
  bool at_end_ = false;
};

// `text` with each U+0008 removing the grapheme cluster before it (and itself).
std::string apply_backspaces(std::string_view text);

}  // namespace lumivale::cli::editor
