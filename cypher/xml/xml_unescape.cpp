#include "cypher/xml/xml_unescape.h"

#include <cstdint>

#include "cypher/unicode_text.h"

namespace lumivale::cypher::xml {
namespace {

// The characters XML allows.
bool is_xml_char(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

std::optional<std::uint32_t> character_reference(std::string_view body) {
  // body is what stands between "&#" and ";".
  unsigned base = 10;
  if (!body.empty() && body.front() == 'x') {
    base = 16;
    body.remove_prefix(1);
  }
  if (body.empty() || body.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : body) {
    std::uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint32_t>(c - 'a') + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint32_t>(c - 'A') + 10;
    } else {
      return std::nullopt;
    }
    value = value * base + digit;
  }
  if (!is_xml_char(value)) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> xml_unescape(std::string_view raw, std::string& out) {
  std::size_t at = 0;
  while (at < raw.size()) {
    const std::size_t amp = raw.find('&', at);
    if (amp == std::string_view::npos) {
      out.append(raw.substr(at));
      break;
    }
    out.append(raw.substr(at, amp - at));
    const std::size_t semicolon = raw.find(';', amp + 1);
    // A reference ends at its ';' within a short name; a lone '&' is a fault too.
    if (semicolon == std::string_view::npos || semicolon - amp > 32) {
      return "unterminated reference at '" + std::string(raw.substr(amp, 12)) + "'";
    }
    const std::string_view reference = raw.substr(amp, semicolon - amp + 1);
    const std::string_view body = raw.substr(amp + 1, semicolon - amp - 1);
    if (body == "lt") {
      out += '<';
    } else if (body == "gt") {
      out += '>';
    } else if (body == "amp") {
      out += '&';
    } else if (body == "apos") {
      out += '\'';
    } else if (body == "quot") {
      out += '"';
    } else if (body.starts_with('#')) {
      const std::optional<std::uint32_t> c = character_reference(body.substr(1));
      if (!c) return "bad character reference '" + std::string(reference) + "'";
      append_utf8(out, *c);
    } else {
      return "undefined entity '" + std::string(reference) + "'";
    }
    at = semicolon + 1;
  }
  return std::nullopt;
}

}  // namespace lumivale::cypher::xml
