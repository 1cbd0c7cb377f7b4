// The Bolt listener's IP allow-list: networks of IPv4 or IPv6 addresses with a prefix length. A
// peer passes when the list is empty or a network of its own family contains it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace lumivale::server::bolt {

struct IpAddressBytes {
  bool v6 = false;
  // The first 4 bytes for IPv4, all 16 for IPv6, network order.
  std::array<std::uint8_t, 16> bytes{};
};

struct IpNetwork {
  IpAddressBytes address;
  std::uint8_t prefix = 0;  // 0..32 for IPv4, 0..128 for IPv6
};

// Whether the first `prefix` bits of the peer equal the network's (families must match).
bool network_contains(const IpNetwork& network, const IpAddressBytes& peer);

// Whether `peer` may connect: an empty list admits everyone, otherwise the first network of the
// peer's family that contains it admits it. An IPv4-mapped IPv6 peer (::ffff:a.b.c.d, as a
// dual-stack listener reports IPv4 clients) is compared as the IPv4 address it carries.
bool allow_list_admits(std::span<const IpNetwork> allow_list, const IpAddressBytes& peer);

}  // namespace lumivale::server::bolt
