// Cypher colouring for the shell's prompt line: strings, comments, numbers and keywords are
// wrapped in ANSI colour sequences as the user types.
#pragma once

#include <string>
#include <string_view>

namespace lumivale::cli::helper {

inline constexpr std::string_view kStringColour = "\x1b[32m";
inline constexpr std::string_view kCommentColour = "\x1b[90m";
inline constexpr std::string_view kNumberColour = "\x1b[33m";
inline constexpr std::string_view kKeywordColour = "\x1b[1;34m";
inline constexpr std::string_view kColourReset = "\x1b[0m";

// `text` with every string, `//` comment, number and keyword wrapped in its colour and a reset;
// every input byte is kept in order (bytes that are not UTF-8 too). With `enabled` false the
// text comes back unchanged. Never fails.
std::string highlight_cypher(std::string_view text, bool enabled);

// Character classes the highlighter and completion share. A negative code point stands for a
// byte that is not UTF-8 and belongs to no class.
bool is_letter(int cp);              // ASCII letter or Unicode Alphabetic
bool is_letter_or_digit(int cp);     // Unicode Alphabetic or Numeric
inline bool is_word_char(int cp) { return cp == '_' || is_letter_or_digit(cp); }

}  // namespace lumivale::cli::helper
