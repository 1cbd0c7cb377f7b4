#include "cypher/lexer/split_statements.h"

#include <algorithm>
#include <array>

#include "cypher/unicode_text.h"

namespace lumivale::cypher {
namespace {

bool ascii_blank(unsigned char b) { return b == ' ' || (b >= '\t' && b <= '\r'); }

// Bytes that need a look: the cut, the openers of literals, names and comments, ASCII blanks
// and the lead bytes of characters that may be Unicode white space. Everything else is text.
constexpr std::array<bool, 256> kNeedsLook = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {';', '\'', '"', '`', '/', ' ', '\t', '\n', '\v', '\f', '\r'}) t[c] = true;
  for (int b = 0x80; b < 0x100; ++b) t[static_cast<std::size_t>(b)] = true;
  return t;
}();

// Bytes of the UTF-8 character that `lead` starts (1 for a stray byte).
std::size_t char_length(unsigned char lead) {
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

// The end of the string literal opened at `start` by its quote: doubled quotes and backslash
// escapes stay inside, as the lexer reads them.
std::size_t string_end(std::string_view s, std::size_t start) {
  const char quote = s[start];
  std::size_t i = start + 1;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\\') {
      i += 2;
    } else if (c == quote) {
      if (i + 1 < s.size() && s[i + 1] == quote) {
        i += 2;
      } else {
        return i + 1;
      }
    } else {
      ++i;
    }
  }
  return s.size();
}

}  // namespace

std::vector<std::string_view> split_statements(std::string_view script) {
  std::vector<std::string_view> out;
  const std::size_t n = script.size();
  std::size_t piece = 0;
  bool content = false;
  auto end_piece = [&](std::size_t end) {
    if (content) {
      std::string_view text = trim_white_space(script.substr(piece, end - piece));
      if (!text.empty()) out.push_back(text);
    }
    piece = end + 1;
    content = false;
  };
  std::size_t i = 0;
  const char* bytes = script.data();
  while (i < n) {
    if (!kNeedsLook[static_cast<unsigned char>(bytes[i])]) {
      content = true;
      do {
        ++i;
      } while (i < n && !kNeedsLook[static_cast<unsigned char>(bytes[i])]);
      continue;
    }
    const auto b = static_cast<unsigned char>(bytes[i]);
    switch (b) {
      case ';':
        end_piece(i);
        ++i;
        continue;
      case '\'':
      case '"':
        content = true;
        i = string_end(script, i);
        continue;
      case '`': {
        content = true;
        const std::size_t close = script.find('`', i + 1);
        i = close == std::string_view::npos ? n : close + 1;
        continue;
      }
      case '/':
        if (i + 1 < n && script[i + 1] == '/') {
          const std::size_t nl = script.find('\n', i + 2);
          i = nl == std::string_view::npos ? n : nl + 1;
          continue;
        }
        if (i + 1 < n && script[i + 1] == '*') {
          const std::size_t close = script.find("*/", i + 2);
          i = close == std::string_view::npos ? n : close + 2;
          continue;
        }
        content = true;
        ++i;
        continue;
      default:
        break;
    }
    if (b < 0x80) {
      if (!ascii_blank(b)) content = true;
      ++i;
      continue;
    }
    // A broken sequence ends at the first byte that cannot continue it: a stray lead byte must
    // not hide the ";" after it.
    const std::size_t longest = std::min(char_length(b), n - i);
    std::size_t len = 1;
    while (len < longest && (static_cast<unsigned char>(bytes[i + len]) & 0xC0) == 0x80) ++len;
    if (!content && !trim_white_space(script.substr(i, len)).empty()) content = true;
    i += len;
  }
  if (piece < n) end_piece(n);
  return out;
}

}  // namespace lumivale::cypher
