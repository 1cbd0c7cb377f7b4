// UTF-8 checks of the texts the shell reads (script files, piped input).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lumivale::cli {

// The offset of the first byte that does not begin a well-formed UTF-8 sequence (overlong forms,
// surrogates and code points above U+10FFFF are not), or none.
std::optional<std::size_t> first_invalid_utf8(std::string_view text);

// "not valid UTF-8 (first bad byte at offset N)".
std::string invalid_utf8_text(std::size_t offset);

}  // namespace lumivale::cli
