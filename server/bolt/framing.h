// Bolt chunk framing: a message travels as chunks of at most 65,535 bytes, each behind its 2-byte
// big-endian length, followed by the end marker 00 00. Messages read are capped at 16 MiB; an
// empty message (the marker alone) is a keep-alive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lumivale::server::bolt {

inline constexpr std::size_t kMaxChunkSize = 65535;
inline constexpr std::size_t kMaxMessageSize = 16 * 1024 * 1024;

// Appends `message` to `out` as chunks and the end marker.
void append_chunked(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> message);

// Frames the message that occupies out[start, out.size()) in place: afterwards that range holds
// its chunks and the end marker.
void frame_in_place(std::vector<std::uint8_t>& out, std::size_t start);

// The framed size of a message of `length` bytes.
constexpr std::size_t framed_size(std::size_t length) {
  return length + 2 * ((length + kMaxChunkSize - 1) / kMaxChunkSize) + 2;
}

}  // namespace lumivale::server::bolt
