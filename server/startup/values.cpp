#include "server/startup/values.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <span>
#include <stdexcept>

#include "platform/random.h"

namespace lumivale::server::startup {

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

namespace {

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Length of the Unicode white-space character at the start (or 0).
std::size_t space_at_front(std::string_view s) {
  if (s.empty()) return 0;
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (is_ascii_space(s[0])) return 1;
  if (s.size() >= 2 && b(0) == 0xc2 && (b(1) == 0x85 || b(1) == 0xa0)) return 2;
  if (s.size() >= 3) {
    const unsigned cp = ((b(0) & 0x0f) << 12) | ((b(1) & 0x3f) << 6) | (b(2) & 0x3f);
    if ((b(0) & 0xf0) == 0xe0 && (cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 ||
                                  cp == 0x2029 || cp == 0x202f || cp == 0x205f || cp == 0x3000)) {
      return 3;
    }
  }
  return 0;
}

std::size_t space_at_back(std::string_view s) {
  for (std::size_t len : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
    if (s.size() >= len && space_at_front(s.substr(s.size() - len)) == len) return len;
  }
  return 0;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  while (std::size_t n = space_at_front(text)) text.remove_prefix(n);
  while (std::size_t n = space_at_back(text)) text.remove_suffix(n);
  return text;
}

std::optional<std::uint64_t> parse_memory_size(std::string_view text) {
  std::string_view s = trim_unicode_space(text);
  if (s.empty()) return std::nullopt;
  std::uint64_t multiplier = 1;
  if (s.size() >= 2 && upper(s.back()) == 'B') {
    switch (upper(s[s.size() - 2])) {
      case 'K':
        multiplier = std::uint64_t{1} << 10;
        break;
      case 'M':
        multiplier = std::uint64_t{1} << 20;
        break;
      case 'G':
        multiplier = std::uint64_t{1} << 30;
        break;
      case 'T':
        multiplier = std::uint64_t{1} << 40;
        break;
      default:
        break;
    }
    if (multiplier != 1) s = trim_unicode_space(s.substr(0, s.size() - 2));
  }
  const auto number = parse_unsigned(s);
  if (!number) return std::nullopt;
  // A product past 2^64-1 is refused rather than wrapped to a small limit.
  if (*number > UINT64_MAX / multiplier) return std::nullopt;
  return *number * multiplier;
}

std::uint64_t default_memory_limit(std::uint64_t total_physical) {
  constexpr std::uint64_t kHostReserve = std::uint64_t{2} << 30;
  const std::uint64_t three_quarters = total_physical / 4 * 3;
  const std::uint64_t all_but_reserve =
      total_physical > kHostReserve ? total_physical - kHostReserve : 0;
  return std::max(std::min(three_quarters, all_but_reserve), total_physical / 2);
}

std::string format_byte_size(std::uint64_t bytes) {
  char buf[64];
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  if (bytes < kGiB) {
    std::snprintf(buf, sizeof buf, "%.2f MB", static_cast<double>(bytes) / 1048576.0);
  } else {
    std::snprintf(buf, sizeof buf, "%.2f GB", static_cast<double>(bytes) / 1073741824.0);
  }
  return buf;
}

std::string format_count(std::uint64_t count) {
  if (count < 1000) return std::to_string(count);
  const bool millions = count >= 1000000;
  const double q = static_cast<double>(count) / (millions ? 1e6 : 1e3);
  char buf[64];
  std::snprintf(buf, sizeof buf, q < 100.0 ? "%.1f%c" : "%.0f%c", q, millions ? 'M' : 'K');
  return buf;
}

std::string socket_address_text(std::string_view ip, std::uint16_t port) {
  const bool v6 = ip.find(':') != std::string_view::npos;
  std::string out;
  if (v6) out += '[';
  out += ip;
  if (v6) out += ']';
  out += ':';
  out += std::to_string(port);
  return out;
}

std::string format_listen_address(std::string_view ip, std::uint16_t port) {
  if (ip == "0.0.0.0" || ip == "::") return "localhost:" + std::to_string(port);
  return socket_address_text(ip, port);
}

std::string generate_api_key() {
  std::array<std::byte, 16> bytes{};
  try {
    platform::os_random_bytes(bytes);
  } catch (const std::exception&) {
    throw std::runtime_error("failed to generate random API key");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key = kApiKeyPrefix;
  for (std::byte b : bytes) {
    const auto v = std::to_integer<unsigned>(b);
    key += kHex[v >> 4];
    key += kHex[v & 0x0f];
  }
  return key;
}

bool api_key_has_prefix(std::string_view key) { return key.starts_with(kApiKeyPrefix); }

std::optional<std::string> api_key_problem(std::string_view key) {
  if (!api_key_has_prefix(key)) return std::string(kApiKeyPrefixMessage);
  const std::string_view rest = key.substr(4);
  if (rest.size() < 16) return std::string(kApiKeyLengthMessage);
  for (char c : rest) {
    if (c <= ' ' || c > '~') return std::string(kApiKeyLengthMessage);
  }
  return std::nullopt;
}

bool is_listen_address(std::string_view text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view host = text.substr(0, colon);
  const std::string_view port = text.substr(colon + 1);
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return false;
  if (host.front() == '[') return host.size() > 2 && host.back() == ']';
  // A bare IPv6 address needs brackets around it to carry a port.
  return host.find(':') == std::string_view::npos && host.find(' ') == std::string_view::npos;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  while (i < text.size()) {
    const unsigned char c = b(i);
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      len = 2;
      cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      len = 3;
      cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > text.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((b(i + k) & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (b(i + k) & 0x3f);
    }
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += len;
  }
  return true;
}

}  // namespace lumivale::server::startup
