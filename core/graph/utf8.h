// UTF-8 stepping for the text and full-text indexes, which walk texts by Unicode scalar value.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/utf8.h"

namespace lumivale::core {

// Decodes the scalar value at `pos` and advances past it; a malformed sequence gives U+FFFD and
// advances by at least one byte, so a walk always ends.
char32_t next_scalar(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of `c`.
inline void append_utf8(std::string& out, char32_t c) { platform::append_utf8(out, c); }

}  // namespace lumivale::core
