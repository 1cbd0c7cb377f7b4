// Equality and text form of property values.
#include "core/graph/property_value.h"

#include "core/graph/bracketed_text.h"

#include <unicode/uchar.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ostream>
#include <system_error>

namespace lumivale::core {
namespace {

constexpr std::array<std::string_view, 13> kKindNames = {
    "Null", "Bool",     "Int",      "Float",   "String",  "Bytes",  "List",
    "Map",  "DateTime", "Duration", "Point2D", "Point3D", "Vector",
};

// Post-processes shortest round-trip digits into the house float form.
template <class F>
std::string shortest_float_text(F value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  char buf[64];
  const F magnitude = std::fabs(value);
  if (magnitude >= F(1e16) || magnitude < F(1e-4)) {
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view digits(buf, end - buf);
    // "1.5e-05" -> "1.5e-5", "1e+16" -> "1e16".
    auto e = digits.find('e');
    std::string out(digits.substr(0, e + 1));
    std::string_view exponent = digits.substr(e + 1);
    if (!exponent.empty() && exponent.front() == '-') {
      out += '-';
      exponent.remove_prefix(1);
    } else if (!exponent.empty() && exponent.front() == '+') {
      exponent.remove_prefix(1);
    }
    while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
    out += exponent;
    return out;
  }
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  std::string out(buf, end - buf);
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

constexpr char32_t kMalformed = 0xFFFFFFFF;

// Decodes one UTF-8 scalar at `i`; a malformed sequence gives kMalformed and consumes one byte.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return kMalformed;
  }
  if (s.size() - i < static_cast<std::size_t>(len)) {
    ++i;
    return kMalformed;
  }
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kMalformed;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kMalformed;
  }
  i += len;
  return cp;
}

// Separators other than the plain space, controls, format characters, surrogates, private use
// and unassigned code points would be invisible or ambiguous in a text meant for people.
// Combining marks are escaped too, so a mark never fuses with the quote or escape before it.
bool is_printable(char32_t cp) {
  if (cp == ' ') return true;
  if (cp < 0x20 || cp == 0x7F) return false;
  if (cp < 0x7F) return true;
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
      return false;
    default:
      return !u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_GRAPHEME_EXTEND);
  }
}

void append_hex_escape(std::string& out, const char* prefix, std::uint32_t value) {
  char buf[16];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, 16);
  out += prefix;
  out.append(buf, end);
  out += '}';
}

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const char32_t cp = next_code_point(text, i);
    if (cp == kMalformed) {
      // Raw bytes keep different texts apart instead of collapsing into U+FFFD.
      append_hex_escape(out, "\\x{", static_cast<unsigned char>(text[start]));
      continue;
    }
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (is_printable(cp)) {
          out.append(text.substr(start, i - start));
        } else {
          append_hex_escape(out, "\\u{", static_cast<std::uint32_t>(cp));
        }
    }
  }
  out += '"';
}


void append_text(std::string& out, const PropertyValue& value) {
  out += property_kind_name(value.kind());
  switch (value.kind()) {
    case PropertyKind::Null:
      return;
    case PropertyKind::Point2D: {
      const auto& p = value.as_point2d();
      out += " { x: " + float_text(p.x) + ", y: " + float_text(p.y) +
             ", srid: " + std::to_string(p.srid) + " }";
      return;
    }
    case PropertyKind::Point3D: {
      const auto& p = value.as_point3d();
      out += " { x: " + float_text(p.x) + ", y: " + float_text(p.y) + ", z: " + float_text(p.z) +
             ", srid: " + std::to_string(p.srid) + " }";
      return;
    }
    default:
      break;
  }
  out += '(';
  switch (value.kind()) {
    case PropertyKind::Bool:
      out += value.as_bool() ? "true" : "false";
      break;
    case PropertyKind::Int:
      out += std::to_string(value.as_int());
      break;
    case PropertyKind::DateTime:
      out += std::to_string(value.as_date_time());
      break;
    case PropertyKind::Duration:
      out += std::to_string(value.as_duration());
      break;
    case PropertyKind::Float:
      out += float_text(value.as_float());
      break;
    case PropertyKind::String:
      append_quoted(out, value.as_string());
      break;
    case PropertyKind::Bytes:
      append_bracketed(out, value.as_bytes(), [&](std::uint8_t b) { out += std::to_string(b); });
      break;
    case PropertyKind::List:
      append_bracketed(out, value.as_list(), [&](const PropertyValue& v) { append_text(out, v); });
      break;
    case PropertyKind::Vector:
      append_bracketed(out, value.as_vector(), [&](float f) { out += single_text(f); });
      break;
    case PropertyKind::Map: {
      out += '{';
      bool first = true;
      for (const auto& [key, v] : value.as_map()) {
        if (!first) out += ", ";
        first = false;
        append_quoted(out, key);
        out += ": ";
        append_text(out, v);
      }
      out += '}';
      break;
    }
    default:
      break;
  }
  out += ')';
}

}  // namespace

std::string_view property_kind_name(PropertyKind kind) {
  return kKindNames.at(static_cast<std::size_t>(kind));
}

bool property_value_eq(const PropertyValue& a, const PropertyValue& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case PropertyKind::Null:
      return true;
    case PropertyKind::Bool:
      return a.as_bool() == b.as_bool();
    case PropertyKind::Int:
      return a.as_int() == b.as_int();
    case PropertyKind::Float:
      return a.as_float() == b.as_float();
    case PropertyKind::String:
      return a.as_string() == b.as_string();
    case PropertyKind::Bytes:
      return a.as_bytes() == b.as_bytes();
    case PropertyKind::List: {
      const auto& x = a.as_list();
      const auto& y = b.as_list();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!property_value_eq(x[i], y[i])) return false;
      }
      return true;
    }
    case PropertyKind::Map: {
      const auto& x = a.as_map();
      const auto& y = b.as_map();
      if (x.size() != y.size()) return false;
      for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
        if (i->first != j->first || !property_value_eq(i->second, j->second)) return false;
      }
      return true;
    }
    case PropertyKind::DateTime:
      return a.as_date_time() == b.as_date_time();
    case PropertyKind::Duration:
      return a.as_duration() == b.as_duration();
    case PropertyKind::Point2D: {
      const auto& p = a.as_point2d();
      const auto& q = b.as_point2d();
      return p.x == q.x && p.y == q.y && p.srid == q.srid;
    }
    case PropertyKind::Point3D: {
      const auto& p = a.as_point3d();
      const auto& q = b.as_point3d();
      return p.x == q.x && p.y == q.y && p.z == q.z && p.srid == q.srid;
    }
    case PropertyKind::Vector:
      // IEEE comparison item by item (std::vector<float>::operator== does exactly that).
      return a.as_vector() == b.as_vector();
  }
  return false;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (text.size() - i >= 8) {
      // Eight ASCII bytes at a time: most stored text is ASCII.
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
    } else if (next_code_point(text, i) == kMalformed) {
      return false;
    }
  }
  return true;
}

std::string property_value_text(const PropertyValue& value) {
  std::string out;
  append_text(out, value);
  return out;
}

std::string float_text(double value) { return shortest_float_text(value); }
std::string single_text(float value) { return shortest_float_text(value); }

std::ostream& operator<<(std::ostream& out, const PropertyValue& value) {
  return out << property_value_text(value);
}

}  // namespace lumivale::core
