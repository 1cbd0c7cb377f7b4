// Without a user nobody authenticates, so a server without users serves only peers on this
// machine: the one rule every network front end (Bolt, HTTP, gRPC) asks before it lets an
// unauthenticated peer in, and the record that has each refused address logged once.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

namespace lumivale::server::auth {

class SharedAuthCatalog;

// The answer a refused peer gets, word for word on every front end.
inline constexpr std::string_view kRemoteWithoutUsersRefused =
    "authentication is disabled because no user exists; connections from other hosts are refused "
    "until a user is created (set LUMIVALE_AUTH or run CREATE USER)";

// The address part of a peer text: "1.2.3.4:5" → "1.2.3.4", "[::1]:5" → "::1"; a bare address
// comes back unchanged.
std::string_view peer_host(std::string_view peer);

// Whether the peer ("ip:port", "[ipv6]:port" or a bare address) is on the loopback range:
// 127.0.0.0/8, ::1 or an IPv4-mapped 127.0.0.0/8. Text that is no address is not loopback.
bool is_loopback_peer(std::string_view peer);

class RemotePeerRule {
 public:
  // `allow_remote`: serve every peer without users (the open behaviour, asked for explicitly).
  explicit RemotePeerRule(bool allow_remote = false) : allow_remote_(allow_remote) {}
  RemotePeerRule(const RemotePeerRule&) = delete;
  RemotePeerRule& operator=(const RemotePeerRule&) = delete;

  bool allows_remote() const { return allow_remote_; }

  // Whether `peer` must be refused now: `users` holds no user (or is null), remote peers were not
  // allowed and the peer is not on the loopback range. Once a user exists every peer passes (and
  // must log on).
  bool refuses(const SharedAuthCatalog* users, std::string_view peer) const;

  // True the first time the address of `peer` (the port aside) is refused, so the caller logs
  // the refusal once per address. The record is bounded: past its size it starts again.
  bool first_refusal(std::string_view peer);

 private:
  static constexpr std::size_t kMaxRemembered = 4096;
  const bool allow_remote_;
  std::mutex mutex_;
  std::unordered_set<std::string> refused_;
};

}  // namespace lumivale::server::auth
