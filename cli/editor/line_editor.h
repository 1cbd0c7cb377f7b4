// The shell's line editor: reads one entry at a prompt with emacs-style keys, colours it through
// the helper, completes with Tab, continues incomplete entries on new lines and walks and
// searches the history. Terminals it cannot drive, and input that is no terminal, are read
// plainly.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/editor/helper.h"
#include "cli/editor/history.h"
#include "cli/editor/line_buffer.h"
#include "cli/editor/plain_reader.h"
#include "cli/editor/read_result.h"
#include "cli/editor/render.h"

namespace lumivale::platform {
class RawTerminal;
}

namespace lumivale::cli::editor {

class KeyReader;
struct Key;

class LineEditor {
 public:
  // Reads `in_fd` and draws on `out_fd` (standard input and output for the shell).
  explicit LineEditor(int in_fd = 0, int out_fd = 1);
  ~LineEditor();
  LineEditor(const LineEditor&) = delete;
  LineEditor& operator=(const LineEditor&) = delete;

  // The helper must outlive the reads; none means plain text where every line is complete.
  void set_helper(const Helper* helper) { helper_ = helper; }
  History& history() { return history_; }

  // One entry. Entries read with editing are added to the history before they are returned.
  ReadResult read_line(std::string_view prompt);

 private:
  struct Session;
  enum class Mode { kEditing, kPlainWithPrompt, kPlainSilent };
  Mode mode() const;

  ReadResult edit(platform::RawTerminal& terminal, std::string_view prompt);
  std::optional<ReadResult> handle(Session& s, const Key& key);
  std::optional<ReadResult> search(Session& s);
  void complete(Session& s, bool again);
  void show_list(Session& s, const std::vector<std::string>& texts);
  void history_step(Session& s, int direction);

  // Drawing after an edit: the whole entry when the helper wants it (or the edit needs it),
  // otherwise only what changed.
  void refresh(Session& s, EditKind kind);
  void redraw(Session& s);
  void redraw_search(Session& s, std::string_view query, bool failed);
  void finish_line(Session& s);
  // Takes the window's new size; `drawn_prompt` is the prompt now on the screen.
  void update_size(Session& s, std::string_view drawn_prompt);
  bool write(std::string_view bytes);

  const Helper& helper() const;
  std::size_t columns() const;

  int in_;
  int out_;
  const Helper* helper_ = nullptr;
  History history_;
  PlainReader plain_;
  Renderer renderer_;
  bool colour_ = false;
  // While more typed (or pasted) bytes are already waiting, drawing waits for them: a pasted
  // statement is drawn once, not once per character.
  bool deferring_ = false;
  bool dirty_ = false;
  std::size_t columns_ = 80;
  std::size_t rows_ = 24;
};

// True when `term` names a terminal the editor cannot drive ("dumb", "cons25", "emacs").
bool unsupported_terminal(std::string_view term);

}  // namespace lumivale::cli::editor
