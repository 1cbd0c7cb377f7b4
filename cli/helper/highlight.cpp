#include "cli/helper/highlight.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

#include "cli/helper/keywords.h"

namespace lumivale::cli::helper {
namespace {

// The code point at `i` (advanced past it); negative for a byte sequence that is not UTF-8.
int next_cp(std::string_view text, std::size_t& i) {
  const auto b = static_cast<unsigned char>(text[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  UChar32 c;
  auto pos = static_cast<std::int32_t>(i);
  U8_NEXT(text.data(), pos, static_cast<std::int32_t>(text.size()), c);
  i = static_cast<std::size_t>(pos);
  return c;
}

int peek_cp(std::string_view text, std::size_t i) {
  if (i >= text.size()) return -1;
  return next_cp(text, i);
}

bool is_ascii_digit(int cp) { return cp >= '0' && cp <= '9'; }

}  // namespace

bool is_letter(int cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  return u_hasBinaryProperty(cp, UCHAR_ALPHABETIC);
}

bool is_letter_or_digit(int cp) {
  if (cp < 0) return false;
  if (cp < 0x80) return is_ascii_digit(cp) || is_letter(cp);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_highlight_keyword(std::string_view upper) {
  for (std::string_view k : kHighlightKeywords) {
    if (k == upper) return true;
  }
  return false;
}

std::string highlight_cypher(std::string_view text, bool enabled) {
  if (!enabled) return std::string(text);
  std::string out;
  out.reserve(text.size() + 64);
  std::string upper;
  int prev = -1;  // the code point before the current one; -1 at the start
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const int c = next_cp(text, i);
    if (c == '\'' || c == '"') {
      // Quotes are ASCII, so a byte search cannot stop inside a multi-byte character.
      const char quote = static_cast<char>(c);
      std::size_t end = i;
      for (;;) {
        end = text.find(quote, end);
        if (end == std::string_view::npos) {
          end = text.size();  // an open string runs to the end, across line feeds
          break;
        }
        if (end + 1 < text.size() && text[end + 1] == quote) {
          end += 2;  // a doubled quote stays inside
          continue;
        }
        ++end;
        break;
      }
      out += kStringColour;
      out.append(text.substr(start, end - start));
      out += kColourReset;
      i = end;
      prev = c;
      continue;
    }
    if (c == '/' && i < text.size() && text[i] == '/') {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      out += kCommentColour;
      out.append(text.substr(start, end - start));
      out += kColourReset;
      i = end;
      prev = '/';
      continue;
    }
    if (is_ascii_digit(c) ||
        (c == '-' && is_ascii_digit(peek_cp(text, i)) && prev != '_' && !is_letter_or_digit(prev))) {
      while (i < text.size() && (is_ascii_digit(text[i]) || text[i] == '.')) ++i;
      out += kNumberColour;
      out.append(text.substr(start, i - start));
      out += kColourReset;
      prev = static_cast<unsigned char>(text[i - 1]);
      continue;
    }
    if (c == '_' || is_letter(c)) {
      int last = c;
      while (i < text.size()) {
        std::size_t j = i;
        const int d = next_cp(text, j);
        if (!is_word_char(d)) break;
        last = d;
        i = j;
      }
      const std::string_view word = text.substr(start, i - start);
      bool keyword = false;
      if (word.size() <= 15) {  // the longest keyword
        upper.assign(word);
        for (char& ch : upper) {
          if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        }
        keyword = is_highlight_keyword(upper);
      }
      if (keyword) {
        out += kKeywordColour;
        out += word;
        out += kColourReset;
      } else {
        out += word;
      }
      prev = last;
      continue;
    }
    out.append(text.substr(start, i - start));
    prev = c;
  }
  return out;
}

}  // namespace lumivale::cli::helper
