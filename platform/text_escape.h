// The quoted-text and float forms of diagnostics, shared by the engine's error texts and the wire
// codec's debug form, so the same text or number always reads the same way in a message or a log
// line. They sit on the lowest floor because the codec links no engine code.
#pragma once

#include <string>
#include <string_view>

namespace lumivale::platform {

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

// Appends "NaN", "inf" or "-inf" and answers true for those values; false (nothing written) for
// finite ones. Every text form of the engine spells them alike.
bool append_nonfinite_float(std::string& out, double value);

}  // namespace lumivale::platform
