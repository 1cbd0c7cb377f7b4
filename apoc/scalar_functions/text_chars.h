// Texts as sequences of Unicode scalar values, for the text functions that count, compare and
// address characters rather than bytes. An invalid byte decodes as one U+FFFD character.
#pragma once

#include <string>
#include <string_view>

#include "cypher/unicode_text.h"

namespace lumivale::apoc::functions {

using cypher::decode_utf8;
using cypher::Utf8Char;

inline void decode_chars(std::string_view text, std::u32string& out) {
  out.clear();
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    const Utf8Char c = decode_utf8(text, i);
    out.push_back(c.code_point);
    i += c.length;
  }
}

inline std::u32string decode_chars(std::string_view text) {
  std::u32string out;
  decode_chars(text, out);
  return out;
}

// The number of characters of `text`.
inline std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++n) {
    const auto b = static_cast<unsigned char>(text[i]);
    i += b < 0x80 ? 1 : decode_utf8(text, i).length;
  }
  return n;
}

}  // namespace lumivale::apoc::functions
