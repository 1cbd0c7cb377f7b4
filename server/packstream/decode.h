// Reading PackStream values out of a received message. Every count is checked against the bytes
// present before anything is reserved and nesting stops at 64 levels, so hostile bytes cost at
// most a small multiple of their own size and never recurse deeper than that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>

#include "server/packstream/value.h"

namespace lumivale::server::packstream {

inline constexpr std::size_t kMaxNestingDepth = 64;

// Bytes that are not a well-formed value. The codec has no other failure; whoever reads a message
// turns this into its own error at its border (the server's is ServerError of kind PackStream,
// whose display text is the same).
class DecodeError : public std::exception {
 public:
  explicit DecodeError(std::string message);
  // The fault alone: "unexpected end of data".
  const std::string& message() const { return message_; }
  // "PackStream error: " + message.
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string message_;
  std::string text_;
};

// What a decoded value is about to take in memory, told before it is built, so that an owner with
// a bound can refuse a value before the memory is taken. Told in batches: at most
// kDecodeTellEvery slots or text bytes go untold (the small values of a message together).
struct DecodeCost {
  std::uint64_t slots = 0;    // values in lists and structures
  std::uint64_t entries = 0;  // map entries
  std::uint64_t bytes = 0;    // text and byte-array bytes that live outside their value
};
inline constexpr std::uint64_t kDecodeTellEvery = 4096;

class DecodeAllowance {
 public:
  virtual ~DecodeAllowance() = default;
  // Allows `cost` more; false refuses it, and decoding ends with DecodeRefused.
  virtual bool take(const DecodeCost& cost) = 0;
};

// The allowance refused a value: it is not built. what(): "PackStream error: value too large to
// hold".
class DecodeRefused : public DecodeError {
 public:
  DecodeRefused();
};

// Reads exactly one value starting at `position` and advances `position` past it; bytes after it
// are not looked at. `depth` is the nesting depth of the value (0 for a whole message). Throws
// DecodeError; after a failure `position` is meaningless and nothing of the value survives.
PackStreamValue decode_value(std::span<const std::uint8_t> input, std::size_t& position,
                             std::size_t depth = 0);

// The whole of `input` from its start (trailing bytes ignored), its cost told to `allowance`
// (none: nothing is told).
PackStreamValue decode_value(std::span<const std::uint8_t> input,
                             DecodeAllowance* allowance = nullptr);

// Empty when `text` is valid UTF-8; otherwise the validation text naming the byte index where the
// valid text ends: "invalid utf-8 sequence of N bytes from index I" or "incomplete utf-8 byte
// sequence from index I".
std::string utf8_error_text(std::string_view text);

}  // namespace lumivale::server::packstream
