#include "cli/editor/render.h"

#include "cli/editor/text.h"

namespace lumivale::cli::editor {
namespace {

// Advances `p` over the clusters of `text`; `cursor_at` (a byte offset into `text`, or npos)
// records the position there.
void walk(std::string_view text, std::size_t columns, ScreenPos& p, std::size_t cursor_at,
          ScreenPos* cursor) {
  std::size_t prev = 0;
  bool first = true;
  for (std::size_t b : grapheme_boundaries(text)) {
    if (first) {
      first = false;
      if (cursor_at == 0 && cursor != nullptr) *cursor = p;
      continue;
    }
    const std::string_view cluster = text.substr(prev, b - prev);
    prev = b;
    if (cluster.find('\n') != std::string_view::npos) {
      if (cluster.size() > 1) {  // CR LF: the CR shows as ^M first
        const std::size_t w = 2;
        if (p.col + w > columns && p.col > 0) {
          ++p.row;
          p.col = 0;
        }
        p.col += w;
      }
      ++p.row;
      p.col = 0;
    } else {
      const std::size_t w = cluster_width(cluster);
      if (p.col + w > columns && p.col > 0) {
        ++p.row;
        p.col = 0;
      }
      p.col += w;
    }
    if (cursor != nullptr && b == cursor_at) *cursor = p;
  }
}

ScreenPos settle(ScreenPos p, std::size_t columns) {
  if (p.col >= columns) {
    ++p.row;
    p.col = 0;
  }
  return p;
}

void move(std::string& out, const ScreenPos& from, const ScreenPos& to) {
  if (to.row < from.row) {
    out += "\x1b[" + std::to_string(from.row - to.row) + "A";
  } else if (to.row > from.row) {
    out += "\x1b[" + std::to_string(to.row - from.row) + "B";
  }
  out += '\r';
  if (to.col > 0) out += "\x1b[" + std::to_string(to.col) + "C";
}

}  // namespace

Layout layout(std::string_view prompt, std::string_view entry, std::size_t cursor,
              std::size_t columns) {
  if (columns == 0) columns = 1;
  if (cursor > entry.size()) cursor = entry.size();
  ScreenPos p;
  walk(prompt, columns, p, std::string_view::npos, nullptr);
  ScreenPos at = p;
  walk(entry, columns, p, cursor, &at);
  return Layout{settle(at, columns), settle(p, columns), p.col >= columns};
}

std::string Renderer::redraw(std::string_view prompt_drawn, std::string_view prompt,
                             std::string_view entry_drawn, std::string_view entry,
                             std::size_t cursor, std::size_t columns) {
  if (columns == 0) columns = 1;
  const Layout l = layout(prompt, entry, cursor, columns);
  std::string out;
  out.reserve(prompt_drawn.size() + entry_drawn.size() * 11 / 10 + 32);
  if (pos_.row > 0) out += "\x1b[" + std::to_string(pos_.row) + "A";
  out += "\r\x1b[J";
  out += terminal_safe(prompt_drawn);
  out += terminal_safe(entry_drawn);
  // A row filled to its last column leaves the terminal's cursor there until the next
  // character; a line break puts it where the layout expects it.
  if (l.ends_at_margin) out += "\r\n";
  if (!(l.end == l.cursor)) move(out, l.end, l.cursor);
  pos_ = l.cursor;
  return out;
}

std::string Renderer::move_to(std::string_view prompt, std::string_view entry, std::size_t cursor,
                              std::size_t columns) {
  const Layout l = layout(prompt, entry, cursor, columns == 0 ? 1 : columns);
  std::string out;
  if (l.cursor == pos_) return out;
  move(out, pos_, l.cursor);
  pos_ = l.cursor;
  return out;
}

std::string Renderer::echo(std::string_view text, std::size_t columns) {
  const std::size_t w = cluster_width(text);
  if (text.find('\n') != std::string_view::npos || pos_.col + w >= columns) return {};
  pos_.col += w;
  return terminal_safe(text);
}

}  // namespace lumivale::cli::editor
