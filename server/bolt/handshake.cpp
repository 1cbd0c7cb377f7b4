#include "server/bolt/handshake.h"

#include <cstdio>

namespace lumivale::server::bolt {

namespace {

std::optional<BoltVersion> version_of(std::span<const std::uint8_t, 4> p) {
  const unsigned range = p[1];
  const unsigned minor = p[2];
  const unsigned major = p[3];
  if (p[0] == 0 && range == 0 && minor == 0 && major == 0) return std::nullopt;
  if (major == 5) {
    for (unsigned k = 0; k <= range; ++k) {
      const unsigned candidate = k > minor ? 0 : minor - k;
      if (candidate >= 1 && candidate <= 8) {
        return BoltVersion{5, static_cast<std::uint8_t>(candidate)};
      }
      if (candidate == 0) break;  // every later candidate is 0 as well
    }
    return std::nullopt;
  }
  if (major == 6 && minor <= range) return BoltVersion{6, 0};
  return std::nullopt;
}

std::string hex_list(std::span<const std::uint8_t, 4> bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(bytes[i]));
    if (i > 0) out += ", ";
    out += buf;
  }
  out += ']';
  return out;
}

}  // namespace

std::optional<BoltVersion> choose_bolt_version(std::span<const std::uint8_t, 16> proposals) {
  for (std::size_t i = 0; i < 4; ++i) {
    if (auto v = version_of(proposals.subspan(i * 4).first<4>())) return v;
  }
  return std::nullopt;
}

std::array<std::uint8_t, 4> handshake_answer(std::optional<BoltVersion> version) {
  if (!version) return {0, 0, 0, 0};
  return {0, 0, version->minor, version->major};
}

std::string invalid_magic_text(std::span<const std::uint8_t, 4> received) {
  return "invalid magic preamble: " + hex_list(received) + ", expected " + hex_list(kBoltMagic);
}

}  // namespace lumivale::server::bolt
