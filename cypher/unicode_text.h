// Unicode services for the engine's text handling: UTF-8 decoding, full case mapping and the
// White_Space property. Everything takes and returns UTF-8; invalid bytes are kept as they are.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumivale::cypher {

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
