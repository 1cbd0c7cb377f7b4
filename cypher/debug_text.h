// The engine's quoted-text and float forms for diagnostics: token texts in syntax errors and the
// one-line AST rendering share them, so the same value always reads the same way.
#pragma once

#include <string>
#include <string_view>

namespace lumivale::cypher {

// Appends `text` in double quotes. Backslash and double quote get a backslash; NUL, tab, CR and
// LF are \0 \t \r \n; non-printable and grapheme-extend characters are \u{hex}; a byte that is
// not valid UTF-8 is \x{hex}, so different texts never render alike.
void append_debug_string(std::string& out, std::string_view text);

// As append_debug_string, but in single quotes with the single quote escaped instead of the
// double quote (the form of one character).
void append_debug_char(std::string& out, char32_t code_point);

// Appends the shortest text that reads back as `value`: plain decimal with at least one digit
// after the point when 1e-4 <= |value| < 1e16 or value is zero (1.0, -0.0, 0.0001), scientific
// otherwise (1e16, 1.5e-5); NaN, inf and -inf for the special values.
void append_debug_float(std::string& out, double value);

}  // namespace lumivale::cypher
