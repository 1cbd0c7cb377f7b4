// Which network addresses an outgoing fetch (LOAD CSV, the loading procedures) may connect to:
// by default none of the server's own machine or private networks, so a statement cannot reach
// services that only trust their neighbours.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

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
// ahead: "refused to connect to 127.0.0.1, a loopback address (allow_outgoing_to_private
// permits it)".
std::optional<std::string> outgoing_address_refusal(std::span<const std::uint8_t> bytes);

}  // namespace lumivale::cypher::csv
