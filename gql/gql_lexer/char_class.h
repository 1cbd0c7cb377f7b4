// Character classes and UTF-8 decoding of the lexer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/graph/utf8.h"

namespace lumivale::gql {

struct DecodedChar {
  char32_t code = 0;
  std::size_t length = 0;  // 1 to 4; 0 at the end of the text
  bool valid = false;      // false for a byte that starts no well-formed character (length 1)
};

// The character starting at `pos`; never reads past the text's end.
DecodedChar decode_char(std::string_view text, std::size_t pos);

bool is_white_space(char32_t c);
// `_` or Alphabetic.
bool is_ident_start(char32_t c);
// `_`, Alphabetic, or a number (categories Nd, Nl, No).
bool is_ident_continue(char32_t c);

// The character in single quotes as a debug rendering writes it: '\t', '\'', '\u{7f}', 'é'.
std::string debug_quoted_char(char32_t c);

// Appends the UTF-8 form of `c` (the store's encoder).
using core::append_utf8;

}  // namespace lumivale::gql
