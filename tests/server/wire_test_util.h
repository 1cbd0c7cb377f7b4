// Helpers of the wire suites: bytes written as hex text, and a decode that reports the value's
// debug form or the error's display text, so each case fits one table row.
#pragma once

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/bolt/server_error.h"
#include "server/packstream/decode.h"
#include "server/packstream/encode.h"

namespace lumivale::server::testing {

// "B1 71 90" (blanks optional) as bytes.
inline std::vector<std::uint8_t> hex_bytes(std::string_view text) {
  std::vector<std::uint8_t> out;
  int high = -1;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    const int v = std::isdigit(static_cast<unsigned char>(c))
                      ? c - '0'
                      : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

// Upper-case hex, one blank between bytes.
inline std::string hex_text(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t b : bytes) {
    if (!out.empty()) out += ' ';
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

inline std::string encoded_hex(const packstream::PackStreamValue& value) {
  packstream::ByteBuffer out;
  packstream::encode_value(value, out);
  return hex_text(out);
}

// The decoded value's debug form, or the decoder's display text.
inline std::string decode_text(const std::vector<std::uint8_t>& bytes) {
  try {
    return packstream::debug_text(packstream::decode_value(bytes));
  } catch (const packstream::DecodeError& e) {
    return e.what();
  }
}

}  // namespace lumivale::server::testing
