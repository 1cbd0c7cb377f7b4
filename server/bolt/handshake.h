// The Bolt handshake's pure half: the magic preamble, the choice among the four version proposals
// (5.1 to 5.8 and 6.0 are served; the first acceptable proposal wins) and the error texts. The
// socket half lives in the connection handler.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace lumivale::server::bolt {

inline constexpr std::array<std::uint8_t, 4> kBoltMagic = {0x60, 0x60, 0xB0, 0x17};

struct BoltVersion {
  std::uint8_t major = 0;
  std::uint8_t minor = 0;
  friend bool operator==(const BoltVersion&, const BoltVersion&) = default;
};

// The version of the first proposal that yields one, none when no proposal does. Each proposal is
// [ignored, range, minor, major]; a 5.x proposal gives its highest minor from 1 to 8 inside the
// range, a 6.x proposal gives 6.0 when its range reaches down to 6.0.
std::optional<BoltVersion> choose_bolt_version(std::span<const std::uint8_t, 16> proposals);

// The server's 4-byte answer: 00 00 minor major, or four zero bytes.
std::array<std::uint8_t, 4> handshake_answer(std::optional<BoltVersion> version);

// "invalid magic preamble: [47, 45, 54, 20], expected [60, 60, B0, 17]".
std::string invalid_magic_text(std::span<const std::uint8_t, 4> received);

}  // namespace lumivale::server::bolt
