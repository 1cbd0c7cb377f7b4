#include "cli/util/split_statements.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lumivale::cli {
namespace {

enum ByteClass : std::uint8_t { kPlain = 0, kSpace, kQuote, kSlash, kSemicolon };

constexpr std::array<std::uint8_t, 256> make_classes() {
  std::array<std::uint8_t, 256> c{};
  for (unsigned char b : {' ', '\t', '\n', '\r', '\f', '\v'}) c[b] = kSpace;
  c['\''] = kQuote;
  c['"'] = kQuote;
  c['`'] = kQuote;
  c['/'] = kSlash;
  c[';'] = kSemicolon;
  return c;
}
constexpr std::array<std::uint8_t, 256> kClasses = make_classes();

bool is_ascii_space(unsigned char b) { return kClasses[b] == kSpace; }

// The first byte at or after `i` that is a quote, a slash or a semicolon, or `size`. Once a piece
// is known to hold code, everything else is skipped unread; 16 bytes at a time where possible.
std::size_t next_special(const char* data, std::size_t size, std::size_t i) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('\'');
  const __m128i dquote = _mm_set1_epi8('"');
  const __m128i backtick = _mm_set1_epi8('`');
  const __m128i slash = _mm_set1_epi8('/');
  const __m128i semi = _mm_set1_epi8(';');
  while (i + 16 <= size) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, dquote)),
                                  _mm_or_si128(_mm_cmpeq_epi8(v, slash), _mm_cmpeq_epi8(v, semi))),
                     _mm_cmpeq_epi8(v, backtick));
    const int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    i += 16;
  }
#endif
  while (i < size && kClasses[static_cast<unsigned char>(data[i])] < kQuote) ++i;
  return i;
}

// White_Space characters beyond ASCII; each takes two or three bytes in UTF-8.
bool is_wide_space(char32_t cp) {
  return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
         cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

std::size_t wide_space_at_start(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.size() >= 2 && (b(0) & 0xE0) == 0xC0 && (b(1) & 0xC0) == 0x80) {
    return is_wide_space(((b(0) & 0x1Fu) << 6) | (b(1) & 0x3Fu)) ? 2 : 0;
  }
  if (s.size() >= 3 && (b(0) & 0xF0) == 0xE0 && (b(1) & 0xC0) == 0x80 && (b(2) & 0xC0) == 0x80) {
    return is_wide_space(((b(0) & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu)) ? 3 : 0;
  }
  return 0;
}

std::size_t wide_space_at_end(std::string_view s) {
  for (std::size_t len : {std::size_t{2}, std::size_t{3}}) {
    if (s.size() >= len && wide_space_at_start(s.substr(s.size() - len)) == len) return len;
  }
  return 0;
}

}  // namespace

std::size_t white_space_at_start(std::string_view text) {
  if (text.empty()) return 0;
  if (is_ascii_space(static_cast<unsigned char>(text.front()))) return 1;
  return wide_space_at_start(text);
}

std::string_view trim_white_space(std::string_view text) {
  for (;;) {
    if (!text.empty() && is_ascii_space(static_cast<unsigned char>(text.front()))) {
      text.remove_prefix(1);
    } else if (std::size_t n = text.empty() ? 0 : wide_space_at_start(text)) {
      text.remove_prefix(n);
    } else {
      break;
    }
  }
  for (;;) {
    if (!text.empty() && is_ascii_space(static_cast<unsigned char>(text.back()))) {
      text.remove_suffix(1);
    } else if (std::size_t n = text.empty() ? 0 : wide_space_at_end(text)) {
      text.remove_suffix(n);
    } else {
      break;
    }
  }
  return text;
}

std::vector<std::string_view> split_statements(std::string_view text) {
  std::vector<std::string_view> pieces;
  const char* const data = text.data();
  const std::size_t size = text.size();
  std::size_t start = 0;
  // Whether the current piece holds anything besides white space and comments.
  bool has_code = false;
  const auto end_piece = [&](std::size_t end) {
    if (has_code) {
      std::string_view piece = trim_white_space(text.substr(start, end - start));
      if (!piece.empty()) pieces.push_back(piece);
    }
    has_code = false;
  };
  std::size_t i = 0;
  while (i < size) {
    const auto byte = static_cast<unsigned char>(data[i]);
    switch (kClasses[byte]) {
      case kPlain:
        // White space beyond ASCII is no code either: a piece of a comment and a line separator
        // is dropped like one of a comment and a line feed.
        if (byte >= 0xC2) {
          if (std::size_t n = wide_space_at_start(text.substr(i))) {
            i += n;
            break;
          }
        }
        has_code = true;
        i = next_special(data, size, i + 1);
        break;
      case kSpace:
        ++i;
        break;
      case kQuote: {
        // Up to the closing mark, as the engine reads the text: a doubled mark continues the
        // string or name, and in a string a backslash escapes the byte after it.
        has_code = true;
        const char mark = data[i];
        std::size_t j = i + 1;
        for (;;) {
          if (mark != '`') {
            while (j < size && data[j] != mark && data[j] != '\\') ++j;
            if (j < size && data[j] == '\\') {
              j += 2;
              continue;
            }
          } else if (const void* hit = j < size ? std::memchr(data + j, mark, size - j) : nullptr) {
            j = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
          } else {
            j = size;
          }
          if (j >= size) {
            j = size;
            break;
          }
          ++j;
          if (j < size && data[j] == mark) {
            ++j;
            continue;
          }
          break;
        }
        i = j;
        break;
      }
      case kSlash:
        if (i + 1 < size && data[i + 1] == '/') {
          const void* nl = std::memchr(data + i + 2, '\n', size - i - 2);
          i = nl == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(nl) - data);
        } else if (i + 1 < size && data[i + 1] == '*') {
          const std::size_t close = text.find("*/", i + 2);
          i = close == std::string_view::npos ? size : close + 2;
        } else {
          has_code = true;
          ++i;
        }
        break;
      case kSemicolon:
        end_piece(i);
        start = ++i;
        break;
    }
  }
  end_piece(size);
  return pieces;
}

}  // namespace lumivale::cli
