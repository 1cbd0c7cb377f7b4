// Drawing the prompt and the entry on the terminal: where each character lands when the entry
// wraps over several rows or holds line breaks, and the bytes that redraw it or move the cursor.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumivale::cli::editor {

struct ScreenPos {
  std::size_t row = 0;  // counted from the prompt's row
  std::size_t col = 0;
  bool operator==(const ScreenPos&) const = default;
};

struct Layout {
  ScreenPos cursor;  // where the cursor goes
  ScreenPos end;     // where the terminal's cursor is after the whole text was written
  // True when the text ends exactly at the right margin: the terminal's cursor stays on that
  // row until a further character, so the editor moves it down itself.
  bool ends_at_margin = false;
};

// Positions for `prompt` followed by `entry` with the cursor at byte `cursor` of the entry, on
// a terminal `columns` wide that wraps at the right margin.
Layout layout(std::string_view prompt, std::string_view entry, std::size_t cursor,
              std::size_t columns);

// Keeps track of where the terminal's cursor stands relative to the drawn prompt.
class Renderer {
 public:
  // Bytes that clear the old drawing and write `prompt_drawn` and `entry_drawn` (the coloured
  // forms of `prompt` and `entry`), leaving the cursor at byte `cursor` of the entry.
  std::string redraw(std::string_view prompt_drawn, std::string_view prompt,
                     std::string_view entry_drawn, std::string_view entry, std::size_t cursor,
                     std::size_t columns);
  // Bytes that move the cursor to byte `cursor` without drawing.
  std::string move_to(std::string_view prompt, std::string_view entry, std::size_t cursor,
                      std::size_t columns);
  // Bytes that append `text` (one character, no line break) at the cursor, which stands at the
  // entry's end; empty when that would wrap, so the caller redraws instead.
  std::string echo(std::string_view text, std::size_t columns);
  // The window is now `columns` wide. Terminals rewrap what they show, so the cursor now
  // stands where the drawn text puts it at the new width.
  void resized(std::string_view prompt, std::string_view entry, std::size_t cursor,
               std::size_t columns) {
    pos_ = layout(prompt, entry, cursor, columns == 0 ? 1 : columns).cursor;
  }
  // The next drawing starts on the row the cursor is on (after the editor wrote a line break).
  void reset() { pos_ = {}; }
  const ScreenPos& position() const { return pos_; }

 private:
  ScreenPos pos_;
};

}  // namespace lumivale::cli::editor
