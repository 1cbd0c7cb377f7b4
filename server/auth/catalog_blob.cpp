#include "server/auth/catalog_blob.h"

#include <cstdio>
#include <cstring>

namespace lumivale::server::auth {

namespace {

constexpr std::uint8_t kMarker16 = 0xFB;
constexpr std::uint8_t kMarker32 = 0xFC;
constexpr std::uint8_t kMarker64 = 0xFD;

void put_le(std::vector<std::uint8_t>& out, std::uint64_t value, int count) {
  for (int i = 0; i < count; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

std::size_t BlobWriter::varint_size(std::uint64_t value) {
  if (value <= 250) return 1;
  if (value <= 0xFFFF) return 3;
  if (value <= 0xFFFFFFFF) return 5;
  return 9;
}

void BlobWriter::put_varint(std::uint64_t value) {
  if (value <= 250) {
    bytes_.push_back(static_cast<std::uint8_t>(value));
  } else if (value <= 0xFFFF) {
    bytes_.push_back(kMarker16);
    put_le(bytes_, value, 2);
  } else if (value <= 0xFFFFFFFF) {
    bytes_.push_back(kMarker32);
    put_le(bytes_, value, 4);
  } else {
    bytes_.push_back(kMarker64);
    put_le(bytes_, value, 8);
  }
}

void BlobWriter::put_text(std::string_view text) {
  put_varint(text.size());
  const std::size_t at = bytes_.size();
  bytes_.resize(at + text.size());
  if (!text.empty()) std::memcpy(bytes_.data() + at, text.data(), text.size());
}

void BlobReader::need(std::size_t count, std::size_t at) const {
  if (count > bytes_.size() - pos_) {
    throw BlobError("unexpected end of data at byte " + std::to_string(at));
  }
}

std::uint64_t BlobReader::get_varint(bool allow_64) {
  const std::size_t start = pos_;
  need(1, start);
  const std::uint8_t marker = bytes_[pos_];
  if (marker <= 250) {
    ++pos_;
    return marker;
  }
  int width = 0;
  if (marker == kMarker16) {
    width = 2;
  } else if (marker == kMarker32) {
    width = 4;
  } else if (marker == kMarker64 && allow_64) {
    width = 8;
  } else {
    char text[64];
    std::snprintf(text, sizeof text, "invalid length marker 0x%02X at byte %zu", marker, start);
    throw BlobError(text);
  }
  need(1 + static_cast<std::size_t>(width), start);
  std::uint64_t value = 0;
  for (int i = 0; i < width; ++i) {
    value |= std::uint64_t{bytes_[pos_ + 1 + static_cast<std::size_t>(i)]} << (8 * i);
  }
  pos_ += 1 + static_cast<std::size_t>(width);
  return value;
}

std::uint64_t BlobReader::get_varint64() { return get_varint(true); }

std::uint32_t BlobReader::get_varint32() { return static_cast<std::uint32_t>(get_varint(false)); }

std::string BlobReader::get_text(std::string_view field) {
  const std::uint64_t length = get_varint64();
  const std::size_t start = pos_;
  if (length > remaining()) {
    throw BlobError("unexpected end of data at byte " + std::to_string(start));
  }
  std::string text(reinterpret_cast<const char*>(bytes_.data() + pos_),
                   static_cast<std::size_t>(length));
  const std::size_t bad = first_invalid_utf8(text);
  if (bad != text.size()) {
    throw BlobError("invalid UTF-8 in " + std::string(field) + " at byte " +
                    std::to_string(start + bad));
  }
  pos_ += static_cast<std::size_t>(length);
  return text;
}

std::size_t first_invalid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // Names and hashes are mostly ASCII: skip eight such bytes at a time.
    if (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, s + i, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;  // overlong
      if (c == 0xED) hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;  // overlong
      if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
      return i;
    }
    if (i + len > n) return i;
    if (s[i + 1] < lo || s[i + 1] > hi) return i;
    for (std::size_t k = 2; k < len; ++k) {
      if (s[i + k] < 0x80 || s[i + k] > 0xBF) return i;
    }
    i += len;
  }
  return n;
}

}  // namespace lumivale::server::auth
