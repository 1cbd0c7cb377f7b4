#include "server/bolt/allow_list.h"

namespace lumivale::server::bolt {

bool network_contains(const IpNetwork& network, const IpAddressBytes& peer) {
  if (network.address.v6 != peer.v6) return false;
  const unsigned bits = peer.v6 ? 128 : 32;
  const unsigned prefix = network.prefix > bits ? bits : network.prefix;
  const unsigned whole = prefix / 8;
  for (unsigned i = 0; i < whole; ++i) {
    if (network.address.bytes[i] != peer.bytes[i]) return false;
  }
  const unsigned rest = prefix % 8;
  if (rest == 0) return true;
  const std::uint8_t mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
  return (network.address.bytes[whole] & mask) == (peer.bytes[whole] & mask);
}

bool allow_list_admits(std::span<const IpNetwork> allow_list, const IpAddressBytes& peer) {
  if (allow_list.empty()) return true;
  IpAddressBytes p = peer;
  if (p.v6) {
    bool mapped = p.bytes[10] == 0xFF && p.bytes[11] == 0xFF;
    for (int i = 0; i < 10 && mapped; ++i) mapped = p.bytes[i] == 0;
    if (mapped) {
      IpAddressBytes v4;
      for (int i = 0; i < 4; ++i) v4.bytes[i] = p.bytes[12 + i];
      p = v4;
    }
  }
  for (const IpNetwork& n : allow_list) {
    if (network_contains(n, p)) return true;
  }
  return false;
}

}  // namespace lumivale::server::bolt
