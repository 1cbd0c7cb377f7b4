// UTF-8 decoding and encoding of single characters, below every library that handles text: the
// engine's Unicode services and the wire codec's debug form read text the same way.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumivale::platform {

// One decoded character: its code point and how many bytes it took. An invalid or truncated
// sequence decodes as one byte with `valid` false (code point U+FFFD).
struct Utf8Char {
  char32_t code_point;
  std::size_t length;
  bool valid;
};

// Decodes the character that starts at byte `pos` of `text`; `pos` must be inside the text.
Utf8Char decode_utf8(std::string_view text, std::size_t pos);

// Appends the UTF-8 encoding of `code_point` (a Unicode scalar value) to `out`.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace lumivale::platform
