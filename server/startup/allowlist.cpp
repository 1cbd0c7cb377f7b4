#include "server/startup/allowlist.h"

#include <cstring>
#include <string>

#include "server/asio.h"
#include "server/startup/values.h"

namespace lumivale::server::startup {
namespace {

constexpr char kAddressError[] = "invalid IP address syntax";

// IPv4 dotted quad, else IPv6; the whole text must be the address.
std::optional<bolt::IpNetwork> parse_address(std::string_view text) {
  boost::system::error_code ec;
  const std::string s(text);
  auto v4 = boost::asio::ip::make_address_v4(s, ec);
  bolt::IpNetwork r;
  if (!ec) {
    const auto bytes = v4.to_bytes();
    std::memcpy(r.address.bytes.data(), bytes.data(), 4);
    r.prefix = 32;
    return r;
  }
  // A scope ("%eth0") is no part of an address range.
  if (s.find('%') != std::string::npos) return std::nullopt;
  auto v6 = boost::asio::ip::make_address_v6(s, ec);
  if (ec) return std::nullopt;
  const auto bytes = v6.to_bytes();
  std::memcpy(r.address.bytes.data(), bytes.data(), 16);
  r.address.v6 = true;
  r.prefix = 128;
  return r;
}

// An unsigned 8-bit number with an optional "+", or the reason it is not one.
std::optional<std::uint8_t> parse_prefix(std::string_view text, std::string* reason) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) {
    *reason =
        text.empty() ? "cannot parse integer from empty string" : "invalid digit found in string";
    return std::nullopt;
  }
  unsigned value = 0;
  bool too_large = false;
  for (char c : digits) {
    if (c < '0' || c > '9') {
      *reason = "invalid digit found in string";
      return std::nullopt;
    }
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 255) {
      too_large = true;
      value = 256;
    }
  }
  if (too_large) {
    *reason = "number too large to fit in target type";
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

}  // namespace

std::vector<bolt::IpNetwork> parse_allowed_ips(std::string_view text) {
  std::vector<bolt::IpNetwork> out;
  text = trim_unicode_space(text);
  if (text.empty()) return out;
  for (;;) {
    const auto comma = text.find(',');
    const std::string_view piece_view = trim_unicode_space(text.substr(0, comma));
    if (!piece_view.empty()) {
      const std::string piece(piece_view);
      const auto slash = piece_view.find('/');
      if (slash != std::string_view::npos) {
        const auto address_text = trim_unicode_space(piece_view.substr(0, slash));
        const auto prefix_text = trim_unicode_space(piece_view.substr(slash + 1));
        auto range = parse_address(address_text);
        if (!range) throw AllowlistError("invalid IP in '" + piece + "': " + kAddressError);
        std::string reason;
        const auto prefix = parse_prefix(prefix_text, &reason);
        if (!prefix) throw AllowlistError("invalid prefix in '" + piece + "': " + reason);
        const unsigned max = range->address.v6 ? 128 : 32;
        if (*prefix > max) {
          throw AllowlistError("prefix /" + std::to_string(*prefix) + " too large for " + piece +
                               " (max /" + std::to_string(max) + ")");
        }
        range->prefix = *prefix;
        out.push_back(*range);
      } else {
        auto range = parse_address(piece_view);
        if (!range) throw AllowlistError("invalid IP '" + piece + "': " + kAddressError);
        out.push_back(*range);
      }
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace lumivale::server::startup
