// Which network addresses an outgoing connection may go to: the one rule for every connection the
// server makes on a statement's or a client's behalf (LOAD CSV, the loading procedures,
// geocoding, apoc.load.jdbc's PostgreSQL hosts, the relays to the outside service). By default
// none of the server's own machine (any address of its interfaces) or of private networks, so
// nobody can reach services that only trust their neighbours; the one setting
// allow_outgoing_to_private lifts the rule for all of them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "platform/socket.h"

namespace lumivale::cypher::csv {

enum class AddressClass { kPublic, kLoopback, kLinkLocal, kPrivate, kUnspecified };

// The class of an IPv4 (4 bytes) or IPv6 (16 bytes) address in network order; an IPv4 address
// mapped into IPv6 counts as itself. Other lengths are unspecified.
AddressClass classify_address(std::span<const std::uint8_t> bytes);

// "loopback", "link-local", "private", "unspecified" or "public".
const char* address_class_text(AddressClass kind);

// Dotted IPv4, or IPv6 in hex groups with the longest run of zero groups shortened to "::".
std::string address_text(std::span<const std::uint8_t> bytes);

// The refusal of a connection to this address under the current policy, none when it may go
// ahead: "127.0.0.1 is not an allowed outgoing address (a loopback address;
// allow_outgoing_to_private permits it)"; a public address of one of this machine's interfaces
// is "an address of this machine".
std::optional<std::string> outgoing_address_refusal(std::span<const std::uint8_t> bytes);

// The address to connect to for `host` (a name or a numeric address): the first of its addresses
// that the rule allows, so the caller connects to exactly the address checked. Otherwise the
// refusal of the last address tried, or the resolver's error as "cannot resolve <host>: …".
struct OutgoingRefusal {
  std::string text;
};
std::variant<platform::IpAddress, OutgoingRefusal> checked_outgoing_host(const std::string& host);

}  // namespace lumivale::cypher::csv
