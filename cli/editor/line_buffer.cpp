#include "cli/editor/line_buffer.h"

#include <unicode/utf8.h>

#include <cstdint>

#include "cli/editor/text.h"
#include "cli/helper/highlight.h"

namespace lumivale::cli::editor {
namespace {

// The code point at [pos, end) before `pos` / at `pos`; negative for bytes that are not UTF-8.
int cp_before(std::string_view t, std::size_t pos, std::size_t& start) {
  auto i = static_cast<std::int32_t>(pos);
  UChar32 c;
  U8_PREV(t.data(), 0, i, c);
  start = static_cast<std::size_t>(i);
  return c;
}

int cp_at(std::string_view t, std::size_t pos, std::size_t& end) {
  auto i = static_cast<std::int32_t>(pos);
  UChar32 c;
  U8_NEXT(t.data(), i, static_cast<std::int32_t>(t.size()), c);
  end = static_cast<std::size_t>(i);
  return c;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

void LineBuffer::assign(std::string text) {
  text_ = std::move(text);
  cursor_ = text_.size();
}

void LineBuffer::insert(std::string_view s) {
  text_.insert(cursor_, s);
  cursor_ += s.size();
}

void LineBuffer::replace_before_cursor(std::size_t from, std::string_view s) {
  if (from > cursor_) from = cursor_;
  text_.replace(from, cursor_ - from, s);
  cursor_ = from + s.size();
}

bool LineBuffer::backspace() {
  if (cursor_ == 0) return false;
  const std::size_t from = prev_grapheme(text_, cursor_);
  text_.erase(from, cursor_ - from);
  cursor_ = from;
  return true;
}

bool LineBuffer::delete_forward() {
  if (cursor_ >= text_.size()) return false;
  const std::size_t to = next_grapheme(text_, cursor_);
  text_.erase(cursor_, to - cursor_);
  return true;
}

bool LineBuffer::left() {
  if (cursor_ == 0) return false;
  cursor_ = prev_grapheme(text_, cursor_);
  return true;
}

bool LineBuffer::right() {
  if (cursor_ >= text_.size()) return false;
  cursor_ = next_grapheme(text_, cursor_);
  return true;
}

bool LineBuffer::word_left() {
  std::size_t pos = cursor_;
  while (pos > 0) {  // skip what is not a word
    std::size_t start;
    if (helper::is_word_char(cp_before(text_, pos, start))) break;
    pos = start;
  }
  while (pos > 0) {
    std::size_t start;
    if (!helper::is_word_char(cp_before(text_, pos, start))) break;
    pos = start;
  }
  return set_cursor(pos);
}

bool LineBuffer::word_right() {
  std::size_t pos = cursor_;
  while (pos < text_.size()) {
    std::size_t end;
    if (helper::is_word_char(cp_at(text_, pos, end))) break;
    pos = end;
  }
  while (pos < text_.size()) {
    std::size_t end;
    if (!helper::is_word_char(cp_at(text_, pos, end))) break;
    pos = end;
  }
  return set_cursor(pos);
}

bool LineBuffer::line_start() {
  const std::size_t nl = cursor_ == 0 ? std::string::npos : text_.rfind('\n', cursor_ - 1);
  return set_cursor(nl == std::string::npos ? 0 : nl + 1);
}

bool LineBuffer::line_end() {
  const std::size_t nl = text_.find('\n', cursor_);
  return set_cursor(nl == std::string::npos ? text_.size() : nl);
}

bool LineBuffer::set_cursor(std::size_t pos) {
  if (pos > text_.size()) pos = text_.size();
  if (pos == cursor_) return false;
  cursor_ = pos;
  return true;
}

bool LineBuffer::cut(std::size_t from, std::size_t to) {
  if (from >= to) return false;
  killed_ = text_.substr(from, to - from);
  text_.erase(from, to - from);
  cursor_ = from;
  return true;
}

bool LineBuffer::kill_to_line_end() {
  std::size_t nl = text_.find('\n', cursor_);
  if (nl == cursor_) nl = cursor_ + 1;  // at a line's end: join the next line
  return cut(cursor_, nl == std::string::npos ? text_.size() : nl);
}

bool LineBuffer::kill_to_line_start() {
  const std::size_t nl = cursor_ == 0 ? std::string::npos : text_.rfind('\n', cursor_ - 1);
  return cut(nl == std::string::npos ? 0 : nl + 1, cursor_);
}

bool LineBuffer::kill_word_before() {
  std::size_t pos = cursor_;
  while (pos > 0 && is_blank(text_[pos - 1])) --pos;
  while (pos > 0 && !is_blank(text_[pos - 1])) --pos;
  return cut(pos, cursor_);
}

bool LineBuffer::yank() {
  if (killed_.empty()) return false;
  insert(killed_);
  return true;
}

}  // namespace lumivale::cli::editor
