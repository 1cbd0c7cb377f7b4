// Who is calling the gRPC service: Basic credentials from the "authorization" metadata checked
// against the user catalogue, and the two privilege checks the writing and administrating
// methods apply. Every method but Subscribe authenticates first, on the blocking pool (bcrypt is
// slow by design). A success is remembered for five minutes, keyed by a keyed hash of the header
// together with the stored hash it matched, so repeated calls skip bcrypt; a password change or
// removal ends the entry at once, and the role is read anew for every call.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "server/auth/role.h"
#include "server/grpc/call_status.h"

namespace lumivale::server::auth {
class RemotePeerRule;
class SharedAuthCatalog;
}  // namespace lumivale::server::auth

namespace lumivale::server::grpc_api {

// Both absent while authentication is off.
struct GrpcCaller {
  std::optional<std::string> user_name;
  std::optional<auth::Role> role;
};

inline constexpr std::string_view kNoUsersRemoteRefused =
    "authentication required: no users are configured, so only loopback clients are served";

// The user name and password of a Basic "authorization" value, or the UNAUTHENTICATED text that
// refuses it. None means the entry is missing.
struct BasicCredentials {
  std::string user;
  std::string password;
};
std::variant<BasicCredentials, std::string_view> parse_basic_authorization(
    std::optional<std::string_view> header);

// Whether a gRPC peer text ("ipv4:127.0.0.1:5000", "ipv6:[::1]:5000", percent-encoded or not)
// is on this machine's loopback range (IPv4-mapped loopback included).
bool grpc_peer_is_loopback(std::string_view peer);

// The address of a gRPC peer text as "127.0.0.1:5000" or "[::1]:5000" (prefix removed,
// percent-encoding decoded); none for a peer that is no IP address.
std::optional<std::string> grpc_peer_address(std::string_view peer);

class GrpcAuthenticator {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kCacheEntries = 4096;
  static constexpr std::chrono::minutes kCacheLifetime{5};

  // `users` may be null (no catalogue at all); `peers` decides whether, without users, peers off
  // this machine are served.
  GrpcAuthenticator(std::shared_ptr<auth::SharedAuthCatalog> users,
                    std::shared_ptr<auth::RemotePeerRule> peers);
  GrpcAuthenticator(const GrpcAuthenticator&) = delete;
  GrpcAuthenticator& operator=(const GrpcAuthenticator&) = delete;

  // The check of one call: `authorization` is the first "authorization" value, none when the call
  // carries none; `peer` is gRPC's peer text. Blocks for a bcrypt on a cache miss.
  Status authenticate(std::optional<std::string_view> authorization, std::string_view peer,
                      GrpcCaller& caller, Clock::time_point now = Clock::now());

  // The same check where it needs no password hashing (no users, a refusal of the header's form,
  // or credentials remembered from an earlier call); none where only a bcrypt could answer.
  std::optional<Status> authenticate_without_hashing(std::optional<std::string_view> authorization,
                                                     std::string_view peer, GrpcCaller& caller,
                                                     Clock::time_point now = Clock::now());

  // Whether the Basic credentials of `authorization` name a user with ADMIN's role: their check
  // is hashed on the administrators' lane, never behind other users' log-ons.
  bool names_an_administrator(std::optional<std::string_view> authorization) const;

  // Entries held now (tests).
  std::size_t cached() const;

 private:
  struct Entry {
    std::string user;
    std::string password_hash;
    Clock::time_point expires;
  };
  using Key = std::array<unsigned char, 32>;
  struct KeyHash {
    std::size_t operator()(const Key& k) const;
  };
  // What one password check gave, handed to the calls that asked with the same header meanwhile.
  struct Outcome {
    Status status;
    std::optional<auth::Role> role;
  };
  Key key_of(std::string_view header) const;
  Outcome hash_check(const BasicCredentials& credentials, std::string_view peer, const Key& key,
                     Clock::time_point now);
  std::optional<Status> check(std::optional<std::string_view> authorization, std::string_view peer,
                              GrpcCaller& caller, Clock::time_point now, bool may_hash);

  std::shared_ptr<auth::SharedAuthCatalog> users_;
  std::shared_ptr<auth::RemotePeerRule> peers_;
  std::array<unsigned char, 32> secret_{};
  mutable std::mutex mutex_;
  std::unordered_map<Key, Entry, KeyHash> cache_;
  // Checks being hashed now, by header: a burst of calls with the same credentials costs one
  // bcrypt, not one per call.
  std::unordered_map<Key, std::shared_future<Outcome>, KeyHash> in_flight_;
};

// PERMISSION_DENIED "write privilege required" for a READER; everyone else passes, and so does
// every call while authentication is off.
Status require_write_privilege(const GrpcCaller& caller);
// PERMISSION_DENIED "admin privilege required" for anyone but an ADMIN (authentication on).
Status require_admin_privilege(const GrpcCaller& caller);

}  // namespace lumivale::server::grpc_api
