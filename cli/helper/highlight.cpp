#include "cli/helper/highlight.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>
#include <vector>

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

namespace {

// The keywords grouped by first letter, each packed into 16 zero-padded bytes, so a word costs
// a few integer comparisons (the highlighter looks up every word after every key).
struct PackedWord {
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
  std::size_t size = 0;
};

struct LetterBucket {
  PackedWord words[12];
  std::size_t count = 0;
};

struct KeywordIndex {
  LetterBucket by_letter[26];
  KeywordIndex() {
    for (std::string_view k : kHighlightKeywords) {
      char buf[16] = {};
      std::memcpy(buf, k.data(), k.size());
      PackedWord p;
      std::memcpy(&p.lo, buf, 8);
      std::memcpy(&p.hi, buf + 8, 8);
      p.size = k.size();
      LetterBucket& bucket = by_letter[k.front() - 'A'];
      bucket.words[bucket.count++] = p;
    }
  }
};

const KeywordIndex kKeywordIndex;

// `padded` holds the upper-cased word in its first `size` bytes and zeros after them.
inline bool packed_is_keyword(const char (&padded)[16], std::size_t size) {
  const char first = padded[0];
  if (first < 'A' || first > 'Z') return false;
  std::uint64_t lo;
  std::uint64_t hi;
  std::memcpy(&lo, padded, 8);
  std::memcpy(&hi, padded + 8, 8);
  const LetterBucket& bucket = kKeywordIndex.by_letter[first - 'A'];
  for (std::size_t i = 0; i < bucket.count; ++i) {
    const PackedWord& k = bucket.words[i];
    if (k.lo == lo && k.hi == hi && k.size == size) return true;
  }
  return false;
}

// What an ASCII byte can start or continue; bytes from 0x80 up are decoded instead.
enum : unsigned char { kOther, kQuote, kSlash, kDigit, kMinus, kWord, kHigh };

struct ByteClasses {
  unsigned char of[256];
  ByteClasses() {
    for (int b = 0; b < 256; ++b) {
      unsigned char c = b >= 0x80 ? kHigh : kOther;
      if (b == '\'' || b == '"') c = kQuote;
      if (b == '/') c = kSlash;
      if (b >= '0' && b <= '9') c = kDigit;
      if (b == '-') c = kMinus;
      if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_') c = kWord;
      of[b] = c;
    }
  }
};

const ByteClasses kClasses;

inline unsigned char byte_class(char c) { return kClasses.of[static_cast<unsigned char>(c)]; }

}  // namespace

std::string highlight_cypher(std::string_view text, bool enabled) {
  if (!enabled) return std::string(text);
  std::string out;
  out.reserve(text.size() + 64);
  int prev = -1;  // the code point before the current one; -1 at the start
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const std::size_t start = i;
    const unsigned char cls = byte_class(text[i]);
    if (cls == kOther || (cls == kSlash && (i + 1 >= n || text[i + 1] != '/'))) {
      // A run of characters that start nothing goes out in one piece.
      ++i;
      while (i < n) {
        const unsigned char k = byte_class(text[i]);
        if (k != kOther && !(k == kSlash && (i + 1 >= n || text[i + 1] != '/'))) break;
        ++i;
      }
      out.append(text.data() + start, i - start);
      prev = static_cast<unsigned char>(text[i - 1]);
      continue;
    }
    if (cls == kQuote) {
      // Quotes are ASCII, so a byte search cannot stop inside a multi-byte character.
      const char quote = text[i];
      std::size_t end = i + 1;
      for (;;) {
        end = text.find(quote, end);
        if (end == std::string_view::npos) {
          end = n;  // an open string runs to the end, across line feeds
          break;
        }
        if (end + 1 < n && text[end + 1] == quote) {
          end += 2;  // a doubled quote stays inside
          continue;
        }
        ++end;
        break;
      }
      out += kStringColour;
      out.append(text.data() + start, end - start);
      out += kColourReset;
      i = end;
      prev = quote;
      continue;
    }
    if (cls == kSlash) {  // two slashes: a comment up to the line feed
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = n;
      out += kCommentColour;
      out.append(text.data() + start, end - start);
      out += kColourReset;
      i = end;
      prev = '/';
      continue;
    }
    if (cls == kDigit || (cls == kMinus && i + 1 < n && byte_class(text[i + 1]) == kDigit &&
                          prev != '_' && !is_letter_or_digit(prev))) {
      ++i;
      while (i < n && (byte_class(text[i]) == kDigit || text[i] == '.')) ++i;
      out += kNumberColour;
      out.append(text.data() + start, i - start);
      out += kColourReset;
      prev = static_cast<unsigned char>(text[i - 1]);
      continue;
    }
    if (cls == kMinus) {
      ++i;
      out += '-';
      prev = '-';
      continue;
    }
    int c = 0;
    if (cls == kHigh) {
      c = next_cp(text, i);
      if (!is_letter(c)) {
        out.append(text.data() + start, i - start);
        prev = c;
        continue;
      }
    } else {
      c = static_cast<unsigned char>(text[i]);
      ++i;
    }
    // A word: letters, digits and "_" (any script).
    int last = c;
    while (i < n) {
      const unsigned char k = byte_class(text[i]);
      if (k == kWord || k == kDigit) {
        last = static_cast<unsigned char>(text[i]);
        ++i;
        continue;
      }
      if (k != kHigh) break;
      std::size_t j = i;
      const int d = next_cp(text, j);
      if (!is_word_char(d)) break;
      last = d;
      i = j;
    }
    const std::string_view word = text.substr(start, i - start);
    bool keyword = false;
    constexpr std::size_t kLongest = 15;  // FIELDTERMINATOR
    if (word.size() <= kLongest) {
      char upper[16] = {};
      for (std::size_t k = 0; k < word.size(); ++k) {
        const char ch = word[k];
        upper[k] = ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
      }
      keyword = packed_is_keyword(upper, word.size());
    }
    if (keyword) {
      out += kKeywordColour;
      out += word;
      out += kColourReset;
    } else {
      out += word;
    }
    prev = last;
  }
  return out;
}

}  // namespace lumivale::cli::helper
