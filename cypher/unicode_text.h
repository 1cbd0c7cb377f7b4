// Unicode services for the engine's text handling: UTF-8 decoding, full case mapping and the
// White_Space property. Everything takes and returns UTF-8; invalid bytes are kept as they are.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/utf8.h"

namespace lumivale::cypher {

// Single characters are decoded and encoded on the lowest floor, shared with the wire codec.
using platform::append_utf8;
using platform::decode_utf8;
using Utf8Char = platform::Utf8Char;

// Full Unicode upper-/lower-casing (language-neutral rules; "ß" upper-cases to "SS").
std::string unicode_upper(std::string_view text);
std::string unicode_lower(std::string_view text);

// ASCII letters only; every other byte is copied unchanged.
std::string ascii_lower(std::string_view text);
// True when `text` equals `word` with ASCII letters compared without regard to case.
bool equals_ascii_ci(std::string_view text, std::string_view word);
// True when `text` begins with `prefix` under the same comparison.
inline bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equals_ascii_ci(text.substr(0, prefix.size()), prefix);
}

// The Unicode White_Space property.
bool is_white_space(char32_t code_point);
// `text` without leading and trailing White_Space characters.
std::string_view trim_white_space(std::string_view text);

// Unicode normalisation forms (UAX #15).
enum class NormalForm { NFC, NFD, NFKC, NFKD };
std::string normalize_unicode(std::string_view text, NormalForm form);

// Unicode letters and digits (general categories L* and Nd/Nl/No).
bool is_alphanumeric(char32_t code_point);

}  // namespace lumivale::cypher
