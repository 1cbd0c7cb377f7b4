// The byte codec of the user-catalogue blob: unsigned varints (0-250 in one byte; 0xFB, 0xFC,
// 0xFD followed by 2, 4 or 8 bytes little-endian) and texts as a varint length plus UTF-8 bytes.
// The writer always takes the shortest form; the reader takes any form whose value fits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lumivale::server::auth {

// A fault in a blob; what() describes it and its byte offset ("unexpected end of data at byte
// 12"), without the "auth catalog deserialization error: " prefix the catalogue adds.
class BlobError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class BlobWriter {
 public:
  // Bytes the varint of `value` takes.
  static std::size_t varint_size(std::uint64_t value);
  void reserve(std::size_t bytes) { bytes_.reserve(bytes); }
  void put_varint(std::uint64_t value);
  void put_text(std::string_view text);
  std::vector<std::uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Reads from a byte span that must outlive it. Every read checks the bytes left before it
// consumes or allocates anything, and throws BlobError on a fault.
class BlobReader {
 public:
  explicit BlobReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::uint64_t get_varint64();
  // Marker 0xFD (a 64-bit value) is refused, whatever the value it carries.
  std::uint32_t get_varint32();
  // A length and that many bytes of valid UTF-8; `field` names the text in fault descriptions.
  std::string get_text(std::string_view field);

  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return bytes_.size() - pos_; }

 private:
  std::uint64_t get_varint(bool allow_64);
  void need(std::size_t count, std::size_t at) const;

  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF);
// the offset of the first bad byte, or text.size() when it is valid.
std::size_t first_invalid_utf8(std::string_view text);

}  // namespace lumivale::server::auth
