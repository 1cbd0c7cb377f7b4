#include "platform/text_escape.h"

#include <unicode/uchar.h>

#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/utf8.h"

namespace lumivale::platform {

namespace {

bool is_printable(char32_t cp) {
  if (cp < 0x20 || cp == 0x7F) return false;
  if (cp < 0x7F) return true;
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

void append_hex_escape(std::string& out, const char* prefix, unsigned value) {
  char buf[16];
  const int n = std::snprintf(buf, sizeof buf, "%s{%x}", prefix, value);
  out.append(buf, static_cast<std::size_t>(n));
}

// Appends one character with the escapes shared by texts and characters; `quote` is the
// delimiter that needs a backslash.
void append_escaped(std::string& out, char32_t cp, char quote) {
  switch (cp) {
    case '\\':
      out += "\\\\";
      return;
    case '\0':
      out += "\\0";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\n':
      out += "\\n";
      return;
    default:
      break;
  }
  if (cp == static_cast<char32_t>(quote)) {
    out += '\\';
    out += quote;
    return;
  }
  if (!is_printable(cp) || u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_GRAPHEME_EXTEND)) {
    append_hex_escape(out, "\\u", static_cast<unsigned>(cp));
    return;
  }
  append_utf8(out, cp);
}

}  // namespace

void append_debug_string(std::string& out, std::string_view text) {
  out += '"';
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Runs of printable ASCII that need no escape are copied whole: names and keys are mostly
    // that, and the plan descriptions render many of them.
    std::size_t run = pos;
    while (run < text.size()) {
      const auto c = static_cast<unsigned char>(text[run]);
      if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') break;
      ++run;
    }
    if (run > pos) {
      out.append(text.data() + pos, run - pos);
      pos = run;
      continue;
    }
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      append_escaped(out, byte, '"');
      ++pos;
      continue;
    }
    const Utf8Char c = decode_utf8(text, pos);
    if (!c.valid) {
      append_hex_escape(out, "\\x", byte);
    } else {
      append_escaped(out, c.code_point, '"');
    }
    pos += c.length;
  }
  out += '"';
}

void append_debug_char(std::string& out, char32_t code_point) {
  out += '\'';
  append_escaped(out, code_point, '\'');
  out += '\'';
}

bool append_nonfinite_float(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return true;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return true;
  }
  return false;
}

void append_debug_float(std::string& out, double value) {
  if (append_nonfinite_float(out, value)) return;
  char buf[64];
  const double magnitude = std::fabs(value);
  if (magnitude == 0.0 || (magnitude >= 1e-4 && magnitude < 1e16)) {
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    const std::string_view digits(buf, static_cast<std::size_t>(res.ptr - buf));
    out += digits;
    if (digits.find('.') == std::string_view::npos) out += ".0";
    return;
  }
  // Scientific: to_chars writes "1.5e-05" / "1e+16"; the form here drops the plus sign and the
  // exponent's leading zeros.
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t e = text.find('e');
  out += text.substr(0, e + 1);
  std::size_t i = e + 1;
  if (text[i] == '-') {
    out += '-';
    ++i;
  } else if (text[i] == '+') {
    ++i;
  }
  while (i + 1 < text.size() && text[i] == '0') ++i;
  out += text.substr(i);
}

}  // namespace lumivale::platform
