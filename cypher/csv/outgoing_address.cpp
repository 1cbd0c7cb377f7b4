#include "cypher/csv/outgoing_address.h"

#include <algorithm>
#include <cstdio>

#include "cypher/csv/external_access.h"

namespace lumivale::cypher::csv {
namespace {

AddressClass classify_v4(std::span<const std::uint8_t> a) {
  if (a[0] == 0) return AddressClass::kUnspecified;
  if (a[0] == 127) return AddressClass::kLoopback;
  if (a[0] == 169 && a[1] == 254) return AddressClass::kLinkLocal;
  if (a[0] == 10) return AddressClass::kPrivate;
  if (a[0] == 172 && (a[1] & 0xF0) == 16) return AddressClass::kPrivate;
  if (a[0] == 192 && a[1] == 168) return AddressClass::kPrivate;
  if (a[0] == 100 && (a[1] & 0xC0) == 64) return AddressClass::kPrivate;  // shared (carrier NAT)
  return AddressClass::kPublic;
}

bool all_zero(std::span<const std::uint8_t> bytes) {
  for (std::uint8_t b : bytes) {
    if (b != 0) return false;
  }
  return true;
}

}  // namespace

AddressClass classify_address(std::span<const std::uint8_t> bytes) {
  if (bytes.size() == 4) return classify_v4(bytes);
  if (bytes.size() != 16) return AddressClass::kUnspecified;
  if (all_zero(bytes.first(10)) && bytes[10] == 0xFF && bytes[11] == 0xFF) {
    return classify_v4(bytes.subspan(12));
  }
  if (all_zero(bytes.first(15))) {
    return bytes[15] == 1   ? AddressClass::kLoopback
           : bytes[15] == 0 ? AddressClass::kUnspecified
                            : AddressClass::kPublic;
  }
  if (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80) return AddressClass::kLinkLocal;
  if (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0xC0) return AddressClass::kPrivate;  // site-local
  if ((bytes[0] & 0xFE) == 0xFC) return AddressClass::kPrivate;                      // unique local
  return AddressClass::kPublic;
}

const char* address_class_text(AddressClass kind) {
  switch (kind) {
    case AddressClass::kLoopback:
      return "loopback";
    case AddressClass::kLinkLocal:
      return "link-local";
    case AddressClass::kPrivate:
      return "private";
    case AddressClass::kUnspecified:
      return "unspecified";
    case AddressClass::kPublic:
      break;
  }
  return "public";
}

std::string address_text(std::span<const std::uint8_t> bytes) {
  char buffer[8];
  std::string out;
  if (bytes.size() == 4) {
    for (std::size_t i = 0; i < 4; ++i) {
      if (i > 0) out += '.';
      out += std::to_string(bytes[i]);
    }
    return out;
  }
  if (bytes.size() != 16) return "?";
  if (all_zero(bytes.first(10)) && bytes[10] == 0xFF && bytes[11] == 0xFF) {
    return "::ffff:" + address_text(bytes.subspan(12));
  }
  unsigned groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = bytes[2 * i] * 256u + bytes[2 * i + 1];
  // The longest run of two or more zero groups (the first of equal ones) becomes "::".
  int best = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > best_length) {
      best = i;
      best_length = j - i;
    }
    i = j;
  }
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      i += best_length - 1;
      continue;
    }
    if (!out.empty() && !out.ends_with(':')) out += ':';
    std::snprintf(buffer, sizeof buffer, "%x", groups[i]);
    out += buffer;
  }
  return out;
}

namespace {

// The address as itself: an IPv4 address mapped into IPv6 as its four bytes.
std::span<const std::uint8_t> unmapped(std::span<const std::uint8_t> bytes) {
  if (bytes.size() == 16 && all_zero(bytes.first(10)) && bytes[10] == 0xFF && bytes[11] == 0xFF) {
    return bytes.subspan(12);
  }
  return bytes;
}

bool is_own_address(std::span<const std::uint8_t> bytes) {
  const std::span<const std::uint8_t> wanted = unmapped(bytes);
  for (const platform::IpAddress& own : platform::host_interface_addresses()) {
    const std::span<const std::uint8_t> mine = unmapped(own);
    if (std::equal(mine.begin(), mine.end(), wanted.begin(), wanted.end())) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> outgoing_address_refusal(std::span<const std::uint8_t> bytes) {
  if (external_access_policy().allow_outgoing_to_private) return std::nullopt;
  const AddressClass kind = classify_address(bytes);
  std::string what;
  if (kind != AddressClass::kPublic) {
    const char* name = address_class_text(kind);
    what = std::string(name[0] == 'u' ? "an " : "a ") + name + " address";
  } else if (is_own_address(bytes)) {
    what = "an address of this machine";
  } else {
    return std::nullopt;
  }
  return address_text(bytes) + " is not an allowed outgoing address (" + what +
         "; allow_outgoing_to_private permits it)";
}

std::variant<platform::IpAddress, OutgoingRefusal> checked_outgoing_host(const std::string& host) {
  platform::ResolvedHost resolved = platform::resolve_host(host);
  if (resolved.addresses.empty()) {
    return OutgoingRefusal{"cannot resolve " + host + ": " + resolved.error};
  }
  std::string refusal;
  for (platform::IpAddress& address : resolved.addresses) {
    std::optional<std::string> refused = outgoing_address_refusal(address);
    if (!refused) return std::move(address);
    refusal = std::move(*refused);
  }
  return OutgoingRefusal{std::move(refusal)};
}

}  // namespace lumivale::cypher::csv
