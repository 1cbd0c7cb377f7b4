// Reading a script line by line as whole statements: a line that ends inside a string literal, a
// backtick-quoted name or a block comment goes on in the next line, so a line break inside a
// quoted text never cuts a statement in two and never makes the rest of that text a statement of
// its own. The rules are the lexer's: a doubled quote or backtick stays inside, a backslash in a
// string literal escapes the byte after it, and a "//" comment ends with its line.
//
// Header-only: the line-based replayers that run scripts over the wire include it without linking
// the engine.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace lumivale::cypher {

// What is still open at the end of a piece of script text.
enum class OpenSpan : std::uint8_t { None, SingleQuoted, DoubleQuoted, Backticked, BlockComment };

// The span open at the end of `text` when `text` begins inside `open`.
inline OpenSpan open_span_after(std::string_view text, OpenSpan open) {
  const char* const data = text.data();
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    switch (open) {
      case OpenSpan::None: {
        const char c = data[i];
        if (c == '\'') {
          open = OpenSpan::SingleQuoted;
        } else if (c == '"') {
          open = OpenSpan::DoubleQuoted;
        } else if (c == '`') {
          open = OpenSpan::Backticked;
        } else if (c == '/' && i + 1 < size) {
          if (data[i + 1] == '/') {
            // The rest of the line is a comment; a later line starts afresh.
            const void* lf = std::memchr(data + i + 2, '\n', size - i - 2);
            if (lf == nullptr) return OpenSpan::None;
            i = static_cast<std::size_t>(static_cast<const char*>(lf) - data);
          } else if (data[i + 1] == '*') {
            open = OpenSpan::BlockComment;
            ++i;
          }
        }
        ++i;
        break;
      }
      case OpenSpan::SingleQuoted:
      case OpenSpan::DoubleQuoted: {
        const char quote = open == OpenSpan::SingleQuoted ? '\'' : '"';
        while (i < size && data[i] != quote && data[i] != '\\') ++i;
        if (i >= size) return open;
        if (data[i] == '\\') {
          // The escaped byte may be the line break itself: the literal then goes on.
          i += 2;
          break;
        }
        // A doubled quote is one quote inside; the literal stays open through it.
        if (i + 1 < size && data[i + 1] == quote) {
          i += 2;
          break;
        }
        open = OpenSpan::None;
        ++i;
        break;
      }
      case OpenSpan::Backticked: {
        const void* close = std::memchr(data + i, '`', size - i);
        if (close == nullptr) return open;
        // A doubled backtick closes and reopens: the same as staying inside.
        i = static_cast<std::size_t>(static_cast<const char*>(close) - data) + 1;
        open = OpenSpan::None;
        break;
      }
      case OpenSpan::BlockComment: {
        const std::size_t close = text.find("*/", i);
        if (close == std::string_view::npos) return open;
        i = close + 2;
        open = OpenSpan::None;
        break;
      }
    }
  }
  return open;
}

// Gathers the lines of one statement. `add` takes a line without its line end and tells whether
// the statement is whole; until then the lines are kept joined by the line ends they had, so a
// literal that spans lines keeps its line breaks as written. A single-line statement is never
// copied: `text` is then the line itself.
class StatementLines {
 public:
  // `line_end` is the line end the line had in the file ("\n" or "\r\n"; empty at the end of the
  // file), joined to it when the statement goes on.
  bool add(std::string_view line, std::string_view line_end) {
    open_ = open_span_after(line, open_);
    if (!held_.empty() || (open_ != OpenSpan::None && !line_end.empty())) {
      held_.append(line);
      if (open_ == OpenSpan::None || line_end.empty()) {
        text_ = held_;
        return true;
      }
      held_.append(line_end);
      // A "//" comment ends at the line end; the text joined after it starts afresh.
      return false;
    }
    text_ = line;
    return true;
  }

  // Whether lines are gathered and wait for the rest of their statement (at the end of the file:
  // an unterminated one).
  bool holding() const { return !held_.empty(); }
  // The bytes gathered so far.
  std::size_t size() const { return held_.size(); }

  // Ends the statement early, as at the end of the file: the lines so far are its text.
  std::string_view finish() {
    if (!held_.empty() && held_.ends_with('\n')) held_.pop_back();
    if (!held_.empty() && held_.ends_with('\r')) held_.pop_back();
    text_ = held_;
    return text_;
  }

  // The whole statement after `add` returned true; valid until the next `add` or `clear`.
  std::string_view text() const { return text_; }

  // Forgets the statement; the next line begins a new one.
  void clear() {
    held_.clear();
    text_ = {};
    open_ = OpenSpan::None;
  }

 private:
  std::string held_;
  std::string_view text_;
  OpenSpan open_ = OpenSpan::None;
};

}  // namespace lumivale::cypher
