// The entry being edited: UTF-8 text (line feeds allowed) and a cursor that sits on
// grapheme-cluster boundaries, with the edits of the editor's keys.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumivale::cli::editor {

class LineBuffer {
 public:
  const std::string& text() const { return text_; }
  std::size_t cursor() const { return cursor_; }
  bool empty() const { return text_.empty(); }

  // Replaces the whole text; the cursor goes to its end.
  void assign(std::string text);
  void clear() { assign({}); }
  void insert(std::string_view s);
  // Replaces bytes [from, cursor) with `s` (completion).
  void replace_before_cursor(std::size_t from, std::string_view s);

  // Each returns false when nothing changed.
  bool backspace();        // the cluster before the cursor
  bool delete_forward();   // the cluster under the cursor
  bool left();
  bool right();
  bool word_left();
  bool word_right();
  bool line_start();       // start of the cursor's line within the entry
  bool line_end();
  bool set_cursor(std::size_t pos);

  // Cut text goes to the kill buffer, which yank() inserts.
  bool kill_to_line_end();     // Ctrl+K
  bool kill_to_line_start();   // Ctrl+U
  bool kill_word_before();     // Ctrl+W: back over blanks, then to the previous blank
  bool yank();                 // Ctrl+Y
  const std::string& kill_buffer() const { return killed_; }

 private:
  bool cut(std::size_t from, std::size_t to);

  std::string text_;
  std::size_t cursor_ = 0;
  std::string killed_;
};

}  // namespace lumivale::cli::editor
