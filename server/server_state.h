// The state the Bolt listener and every Bolt connection share: the listen address, the database
// registry, the user catalogue and where it is stored, the IP allow-list and the TLS set-up.
// Start-up builds it; the listener reads it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace boost::asio::ssl {
class context;
}

namespace lumivale::server {

// One entry of the IP allow-list: an address and a prefix length (host bits kept as written).
struct AllowedIpRange {
  enum class Family : std::uint8_t { kV4, kV6 };
  Family family = Family::kV4;
  // IPv4 in the first four bytes, network order; IPv6 in all sixteen.
  std::array<std::uint8_t, 16> address{};
  std::uint8_t prefix_len = 0;

  bool operator==(const AllowedIpRange&) const = default;
};

using AllowList = std::vector<AllowedIpRange>;

// True when `address` (4 or 16 bytes, network order, of the given family) lies in a range of the
// list; an empty list allows every peer. Families are compared as they are: an IPv4 peer is
// matched against IPv4 ranges only.
bool ip_allowed(const AllowList& list, AllowedIpRange::Family family, const std::uint8_t* address);

// The per-query time-out and the slow-query threshold: set once by start-up (a later set changes
// nothing), read by the query front ends. None means no limit, respectively no slow-query log.
void init_query_timeout(std::optional<std::chrono::milliseconds> timeout);
std::optional<std::chrono::milliseconds> query_timeout();
void init_slow_query_threshold(std::optional<std::chrono::milliseconds> threshold);
std::optional<std::chrono::milliseconds> slow_query_threshold();

// Shared by reference counting among the listener and its connections; start-up fills every
// field before the listener starts and nothing changes them afterwards.
struct ServerState {
  std::string listen_address;
  // The database file the user catalogue is written into after user changes; none in memory.
  std::optional<std::filesystem::path> catalogue_file;
  std::shared_ptr<const AllowList> allowlist = std::make_shared<const AllowList>();
  // Present when Bolt is served over TLS.
  std::shared_ptr<boost::asio::ssl::context> tls;
};

}  // namespace lumivale::server
