#include "cli/editor/text.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace lumivale::cli::editor {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// One character break iterator per thread, pointed at each text in turn.
class Breaker {
 public:
  Breaker() {
    UErrorCode status = U_ZERO_ERROR;
    iter_ = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    if (U_FAILURE(status)) iter_ = nullptr;
  }
  ~Breaker() {
    if (iter_ != nullptr) ubrk_close(iter_);
    utext_close(&text_);
  }
  // False when ICU is unusable; callers then step by code points.
  bool set(std::string_view text) {
    if (iter_ == nullptr) return false;
    UErrorCode status = U_ZERO_ERROR;
    utext_openUTF8(&text_, text.data(), static_cast<std::int64_t>(text.size()), &status);
    if (U_FAILURE(status)) return false;
    ubrk_setUText(iter_, &text_, &status);
    return U_SUCCESS(status);
  }
  UBreakIterator* get() { return iter_; }

 private:
  UBreakIterator* iter_ = nullptr;
  UText text_ = UTEXT_INITIALIZER;
};

Breaker& breaker() {
  thread_local Breaker b;
  return b;
}

std::size_t next_code_point(std::string_view text, std::size_t pos) {
  auto i = static_cast<std::int32_t>(pos);
  UChar32 c;
  U8_NEXT(text.data(), i, static_cast<std::int32_t>(text.size()), c);
  (void)c;
  return static_cast<std::size_t>(i);
}

std::size_t code_point_width(UChar32 c) {
  if (c < 0) return 1;  // drawn as U+FFFD
  if (c < 0x20 || c == 0x7F) return 2;  // ^X
  if (c < 0x7F) return 1;
  if (c < 0xA0) return 2;
  switch (u_charType(c)) {
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_FORMAT_CHAR:
      return 0;
    default:
      break;
  }
  if (c >= 0x1160 && c <= 0x11FF) return 0;  // conjoining Hangul jamo
  const int eaw = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
  return eaw == U_EA_WIDE || eaw == U_EA_FULLWIDTH ? 2 : 1;
}

void append_control(std::string& out, UChar32 c) {
  out += '^';
  out += c == 0x7F ? '?' : c < 0x20 ? static_cast<char>(c + '@') : '?';
}

}  // namespace

std::size_t next_grapheme(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return text.size();
  Breaker& b = breaker();
  if (!b.set(text)) return next_code_point(text, pos);
  const std::int32_t n = ubrk_following(b.get(), static_cast<std::int32_t>(pos));
  return n == UBRK_DONE ? text.size() : static_cast<std::size_t>(n);
}

std::size_t prev_grapheme(std::string_view text, std::size_t pos) {
  if (pos > text.size()) pos = text.size();
  if (pos == 0) return 0;
  Breaker& b = breaker();
  if (!b.set(text)) {
    auto i = static_cast<std::int32_t>(pos);
    U8_BACK_1(reinterpret_cast<const std::uint8_t*>(text.data()), 0, i);
    return static_cast<std::size_t>(i);
  }
  const std::int32_t p = ubrk_preceding(b.get(), static_cast<std::int32_t>(pos));
  return p == UBRK_DONE ? 0 : static_cast<std::size_t>(p);
}

std::vector<std::size_t> grapheme_boundaries(std::string_view text) {
  std::vector<std::size_t> out;
  out.push_back(0);
  if (text.empty()) return out;
  Breaker& b = breaker();
  if (!b.set(text)) {
    for (std::size_t i = 0; i < text.size();) {
      i = next_code_point(text, i);
      out.push_back(i);
    }
    return out;
  }
  for (std::int32_t n = ubrk_next(b.get()); n != UBRK_DONE; n = ubrk_next(b.get())) {
    out.push_back(static_cast<std::size_t>(n));
  }
  if (out.back() != text.size()) out.push_back(text.size());
  return out;
}

std::size_t cluster_width(std::string_view cluster) {
  std::size_t width = 0;
  bool first = true;
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(cluster.size());) {
    UChar32 c;
    U8_NEXT(cluster.data(), i, static_cast<std::int32_t>(cluster.size()), c);
    const std::size_t w = code_point_width(c);
    // A cluster takes the width of its base; later code points (marks, joiners, the second
    // half of an emoji sequence) add none, except that a broken byte or control adds its own.
    if (first || c < 0x20 || c < 0 || c == 0x7F) width += w;
    else if (width == 0) width = w;
    first = false;
  }
  return width;
}

void append_display(std::string& out, std::string_view cluster) {
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(cluster.size());) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(cluster.data(), i, static_cast<std::int32_t>(cluster.size()), c);
    if (c < 0) {
      out += kReplacement;
    } else if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
      append_control(out, c);
    } else {
      out.append(cluster.substr(static_cast<std::size_t>(start),
                                static_cast<std::size_t>(i - start)));
    }
  }
}

std::string terminal_safe(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 16);
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x7F) {
      std::size_t j = i + 1;
      while (j < s.size()) {
        const auto d = static_cast<unsigned char>(s[j]);
        if (d < 0x20 || d >= 0x7F) break;
        ++j;
      }
      out.append(s.substr(i, j - i));
      i = j;
      continue;
    }
    if (b == '\n') {
      out += "\r\n";
      ++i;
      continue;
    }
    if (b == 0x1B && i + 1 < s.size() && s[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';')) ++j;
      if (j < s.size() && s[j] == 'm') {
        out.append(s.substr(i, j + 1 - i));
        i = j + 1;
        continue;
      }
    }
    const std::size_t next = next_code_point(s, i);
    append_display(out, s.substr(i, next - i));
    i = next;
  }
  return out;
}

}  // namespace lumivale::cli::editor
