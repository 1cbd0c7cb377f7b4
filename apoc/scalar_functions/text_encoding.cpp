// Random texts, Base64 in the standard and URL alphabets, and URL form encoding. Decoded bytes
// become text with every invalid UTF-8 sequence replaced by U+FFFD.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cypher/cypher_error.h"
#include "apoc/scalar_functions/arguments.h"
#include "apoc/scalar_functions/families.h"
#include "apoc/scalar_functions/random_draw.h"
#include "apoc/scalar_functions/result_size.h"
#include "apoc/scalar_functions/text_chars.h"
#include "cypher/unicode_text.h"

namespace lumivale::apoc::functions {

using cypher::append_utf8;
using cypher::CypherError;
using cypher::CypherValue;
using cypher::decode_utf8;
using cypher::Utf8Char;
using cypher::ValueKind;

namespace {

constexpr std::string_view kStandard =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The length of the longest start of a UTF-8 sequence at `pos` that could still become a valid
// character (at least 1), so a cut-off sequence is replaced by one U+FFFD as a whole.
std::size_t invalid_run(std::string_view bytes, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(bytes[pos]);
  std::size_t need;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return 1;
  }
  std::size_t n = 1;
  while (n < need && pos + n < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[pos + n]);
    if (b < (n == 1 ? low : 0x80) || b > (n == 1 ? high : 0xBF)) break;
    ++n;
  }
  return n;
}

std::string lossy_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    const Utf8Char c = decode_utf8(bytes, i);
    if (c.valid) {
      out.append(bytes.substr(i, c.length));
      i += c.length;
    } else {
      out += "\xEF\xBF\xBD";
      i += invalid_run(bytes, i);
    }
  }
  return out;
}

std::string base64_encode(std::string_view bytes, std::string_view alphabet) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  const auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t w = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += alphabet[w >> 18];
    out += alphabet[(w >> 12) & 63];
    out += alphabet[(w >> 6) & 63];
    out += alphabet[w & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t w = at(i) << 16;
    out += alphabet[w >> 18];
    out += alphabet[(w >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t w = at(i) << 16 | at(i + 1) << 8;
    out += alphabet[w >> 18];
    out += alphabet[(w >> 12) & 63];
    out += alphabet[(w >> 6) & 63];
    out += '=';
  }
  return out;
}

[[noreturn]] void invalid_base64(const std::string& why) {
  throw CypherError::semantic("invalid base64: " + why);
}

std::string symbol_at(std::string_view text, std::size_t offset) {
  return std::to_string(static_cast<unsigned char>(text[offset])) + ", offset " +
         std::to_string(offset) + ".";
}

// Strict decoding: every symbol from the alphabet, "=" only as the canonical padding of the last
// group, and no bits set past the last whole byte.
std::string base64_decode(std::string_view text, std::string_view alphabet) {
  std::int16_t value[256];
  for (std::int16_t& v : value) v = -1;
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    value[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int16_t>(i);
  }
  // The symbols end where the padding starts; after it only "=" may follow.
  std::size_t symbols = text.find('=');
  if (symbols == std::string_view::npos) symbols = text.size();
  for (std::size_t i = 0; i < symbols; ++i) {
    if (value[static_cast<unsigned char>(text[i])] < 0) invalid_base64("Invalid symbol " + symbol_at(text, i));
  }
  for (std::size_t i = symbols; i < text.size(); ++i) {
    if (text[i] != '=') invalid_base64("Invalid symbol " + symbol_at(text, symbols));
  }
  if (symbols % 4 == 1) invalid_base64("Invalid input length: " + std::to_string(symbols));
  const std::size_t padding = text.size() - symbols;
  if (padding != (4 - symbols % 4) % 4) invalid_base64("Invalid padding");
  if (symbols % 4 != 0) {
    const auto last = value[static_cast<unsigned char>(text[symbols - 1])];
    const int unused = symbols % 4 == 2 ? 0x0F : 0x03;
    if ((last & unused) != 0) invalid_base64("Invalid last symbol " + symbol_at(text, symbols - 1));
  }
  std::string out;
  out.reserve(symbols / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int held = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    bits = bits << 6 | static_cast<std::uint32_t>(value[static_cast<unsigned char>(text[i])]);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out += static_cast<char>((bits >> held) & 0xFF);
    }
  }
  return out;
}

bool url_plain(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '*' || c == '~';
}

std::string url_encode(std::string_view text) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string out(text.size() * 3, '\0');
  char* w = out.data();
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (url_plain(c)) {
      *w++ = ch;
    } else if (c == ' ') {
      *w++ = '+';
    } else {
      *w++ = '%';
      *w++ = kHex[c >> 4];
      *w++ = kHex[c & 15];
    }
  }
  out.resize(static_cast<std::size_t>(w - out.data()));
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The escape after a "%": the next two bytes (one when only one is left) as an unsigned
// hexadecimal number with an optional leading "+"; none when they are not one.
std::optional<unsigned char> escape_value(std::string_view digits) {
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  int v = 0;
  for (const char c : digits) {
    const int d = hex_digit(c);
    if (d < 0) return std::nullopt;
    v = v * 16 + d;
  }
  return static_cast<unsigned char>(v);
}

std::string url_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 1 < text.size()) {
      const std::string_view digits = text.substr(i + 1, 2);
      if (const auto v = escape_value(digits)) {
        bytes += static_cast<char>(*v);
        i += digits.size();
      } else {
        bytes += '%';
      }
    } else {
      bytes += c;
    }
  }
  return lossy_text(bytes);
}

// The alphabet of a pattern as ranges of code points: "x-y" is the inclusive range from x to y
// (surrogates left out), every other character stands for itself.
struct Alphabet {
  struct Range {
    char32_t first;
    std::uint64_t count;
  };
  std::vector<Range> ranges;
  std::vector<std::uint64_t> ends;  // running totals of the counts
  std::size_t widest = 1;           // the UTF-8 length of the longest character

  void add(char32_t first, char32_t last) {
    if (first > last) return;
    if (first <= 0xDFFF && last >= 0xD800) {
      if (first < 0xD800) add(first, 0xD7FF);
      if (last > 0xDFFF) add(0xE000, last);
      return;
    }
    ranges.push_back({first, static_cast<std::uint64_t>(last - first) + 1});
    ends.push_back((ends.empty() ? 0 : ends.back()) + ranges.back().count);
    widest = std::max(widest, last < 0x80 ? std::size_t{1} : last < 0x800 ? 2 : last < 0x10000 ? 3 : 4);
  }
  std::uint64_t size() const { return ends.empty() ? 0 : ends.back(); }
  char32_t at(std::uint64_t index) const {
    const auto it = std::upper_bound(ends.begin(), ends.end(), index);
    const auto r = static_cast<std::size_t>(it - ends.begin());
    const std::uint64_t before = r == 0 ? 0 : ends[r - 1];
    return ranges[r].first + static_cast<char32_t>(index - before);
  }
};

Alphabet alphabet_of(std::string_view pattern) {
  const std::u32string chars = decode_chars(pattern);
  Alphabet alphabet;
  for (std::size_t i = 0; i < chars.size();) {
    if (i + 2 < chars.size() && chars[i + 1] == U'-') {
      alphabet.add(chars[i], chars[i + 2]);
      i += 3;
    } else {
      alphabet.add(chars[i], chars[i]);
      ++i;
    }
  }
  return alphabet;
}

CypherValue random_text(std::span<const CypherValue> args) {
  const std::int64_t length = std::max<std::int64_t>(int_arg(args, 0, 0), 0);
  const CypherValue* p = arg(args, 1);
  const Alphabet alphabet = alphabet_of(p != nullptr && p->is(ValueKind::String)
                                            ? std::string_view(p->as_string())
                                            : "A-Za-z0-9");
  const std::uint64_t size = alphabet.size();
  if (size == 0 || length == 0) return CypherValue::string("");
  reserve_result(static_cast<unsigned __int128>(length), alphabet.widest);
  std::string out;
  out.reserve(static_cast<std::size_t>(length));
  for (std::int64_t i = 0; i < length; ++i) append_utf8(out, alphabet.at(random_draw() % size));
  return CypherValue::string(std::move(out));
}

}  // namespace

CypherValue text_encoding(TextEncodingOp op, std::span<const CypherValue> args) {
  switch (op) {
    case TextEncodingOp::Random:
      return random_text(args);
    case TextEncodingOp::Base64Decode:
    case TextEncodingOp::Base64UrlDecode: {
      const CypherValue* v = arg(args, 0);
      if (v == nullptr || !v->is(ValueKind::String)) return CypherValue::null();
      return CypherValue::string(lossy_text(base64_decode(
          v->as_string(), op == TextEncodingOp::Base64Decode ? kStandard : kUrlSafe)));
    }
    default:
      break;
  }
  const auto text = string_arg(args, 0);
  if (!text) return CypherValue::null();
  switch (op) {
    case TextEncodingOp::Base64Encode:
      return CypherValue::string(base64_encode(*text, kStandard));
    case TextEncodingOp::Base64UrlEncode:
      return CypherValue::string(base64_encode(*text, kUrlSafe));
    case TextEncodingOp::UrlEncode:
      return CypherValue::string(url_encode(*text));
    case TextEncodingOp::UrlDecode:
      return CypherValue::string(url_decode(*text));
    default:
      break;
  }
  return CypherValue::null();
}

}  // namespace lumivale::apoc::functions
