#include "server/grpc/auth.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstring>
#include <stdexcept>

#include "core/graph/property_value.h"
#include "server/auth/privilege.h"
#include "server/auth/remote_peers.h"
#include "server/auth/shared_auth_catalog.h"
#include "server/grpc/base64.h"

namespace lumivale::server::grpc_api {
namespace {

constexpr std::string_view kBasic = "Basic ";

Status unauthenticated(std::string_view text) {
  return Status(StatusCode::UNAUTHENTICATED, std::string(text));
}

// Standard base64 with the padding its length needs and no stray bits in the last symbol.
std::optional<std::string> decode_base64_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return std::nullopt;  // a symbol after padding
      v[k] = base64_symbol(c);
      if (v[k] < 0) return std::nullopt;
    }
    const std::uint32_t triple =
        (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
        (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
    if (pad == 2 && (v[1] & 0x0F) != 0) return std::nullopt;
    if (pad == 1 && (v[2] & 0x03) != 0) return std::nullopt;
    out += static_cast<char>((triple >> 16) & 0xFF);
    if (pad < 2) out += static_cast<char>((triple >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(triple & 0xFF);
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::variant<BasicCredentials, std::string_view> parse_basic_authorization(
    std::optional<std::string_view> header) {
  if (!header) return std::string_view("authentication required");
  const std::string_view value = *header;
  if (value.empty()) return std::string_view("unsupported auth scheme; use Basic");
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c > 0x7E))
      return std::string_view("invalid authorization header");
  }
  if (value.substr(0, kBasic.size()) != kBasic) {
    return std::string_view("unsupported auth scheme; use Basic");
  }
  std::optional<std::string> decoded = decode_base64_strict(value.substr(kBasic.size()));
  if (!decoded || !core::is_valid_utf8(*decoded)) {
    return std::string_view("invalid credentials encoding");
  }
  const std::size_t colon = decoded->find(':');
  if (colon == std::string::npos) return std::string_view("invalid credentials format");
  return BasicCredentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

std::optional<std::string> grpc_peer_address(std::string_view peer) {
  std::string text;
  // "ipv4:" / "ipv6:" then the address; newer libraries percent-encode the brackets.
  if (const std::size_t colon = peer.find(':');
      colon != std::string_view::npos &&
      (peer.substr(0, colon) == "ipv4" || peer.substr(0, colon) == "ipv6")) {
    peer.remove_prefix(colon + 1);
  } else {
    return std::nullopt;
  }
  text.reserve(peer.size());
  for (std::size_t i = 0; i < peer.size(); ++i) {
    if (peer[i] == '%' && i + 2 < peer.size() && hex_value(peer[i + 1]) >= 0 &&
        hex_value(peer[i + 2]) >= 0) {
      text += static_cast<char>(hex_value(peer[i + 1]) * 16 + hex_value(peer[i + 2]));
      i += 2;
    } else {
      text += peer[i];
    }
  }
  return text;
}

bool grpc_peer_is_loopback(std::string_view peer) {
  const std::optional<std::string> address = grpc_peer_address(peer);
  return address && auth::is_loopback_peer(*address);
}

std::size_t GrpcAuthenticator::KeyHash::operator()(const Key& k) const {
  std::size_t h;
  std::memcpy(&h, k.data(), sizeof h);
  return h;
}

GrpcAuthenticator::GrpcAuthenticator(std::shared_ptr<auth::SharedAuthCatalog> users,
                                     std::shared_ptr<auth::RemotePeerRule> peers)
    : users_(std::move(users)), peers_(std::move(peers)) {
  if (RAND_bytes(secret_.data(), static_cast<int>(secret_.size())) != 1) {
    throw std::runtime_error("no random bytes for the credential cache key");
  }
}

GrpcAuthenticator::Key GrpcAuthenticator::key_of(std::string_view header) const {
  Key out{};
  unsigned int len = 0;
  HMAC(EVP_sha256(), secret_.data(), static_cast<int>(secret_.size()),
       reinterpret_cast<const unsigned char*>(header.data()), header.size(), out.data(), &len);
  return out;
}

bool GrpcAuthenticator::names_an_administrator(
    std::optional<std::string_view> authorization) const {
  if (!users_ || !users_->auth_enabled()) return false;
  const auto parsed = parse_basic_authorization(authorization);
  const auto* credentials = std::get_if<BasicCredentials>(&parsed);
  if (credentials == nullptr) return false;
  const std::optional<auth::Role> role = users_->current_role(credentials->user);
  return role && *role == auth::Role::ADMIN;
}

std::size_t GrpcAuthenticator::cached() const {
  std::lock_guard lock(mutex_);
  return cache_.size();
}

Status GrpcAuthenticator::authenticate(std::optional<std::string_view> authorization,
                                       std::string_view peer, GrpcCaller& caller,
                                       Clock::time_point now) {
  return *check(authorization, peer, caller, now, true);
}

std::optional<Status> GrpcAuthenticator::authenticate_without_hashing(
    std::optional<std::string_view> authorization, std::string_view peer, GrpcCaller& caller,
    Clock::time_point now) {
  return check(authorization, peer, caller, now, false);
}

std::optional<Status> GrpcAuthenticator::check(std::optional<std::string_view> authorization,
                                               std::string_view peer, GrpcCaller& caller,
                                               Clock::time_point now, bool may_hash) {
  caller = GrpcCaller{};
  if (!users_) return Status::OK;
  if (!users_->auth_enabled()) {
    // Without users nobody can log on, so only this machine is served (unless the operator asked
    // for the open behaviour).
    if (!(peers_ && peers_->allows_remote()) && !grpc_peer_is_loopback(peer)) {
      return unauthenticated(kNoUsersRemoteRefused);
    }
    return Status::OK;
  }
  auto parsed = parse_basic_authorization(authorization);
  if (auto* refusal = std::get_if<std::string_view>(&parsed)) return unauthenticated(*refusal);
  auto& credentials = std::get<BasicCredentials>(parsed);

  const Key key = key_of(*authorization);
  std::optional<Entry> hit;
  {
    std::lock_guard lock(mutex_);
    if (auto it = cache_.find(key); it != cache_.end()) {
      if (it->second.expires > now) {
        hit = it->second;
      } else {
        cache_.erase(it);
      }
    }
  }
  if (hit) {
    // Valid only while the hash it matched is still the user's.
    const std::optional<auth::Role> role =
        users_->read([&](const auth::AuthCatalog& catalog) -> std::optional<auth::Role> {
          const auth::UserRecord* record = catalog.find(hit->user);
          if (record == nullptr || record->password_hash != hit->password_hash) return std::nullopt;
          return record->role;
        });
    if (role) {
      caller.user_name = credentials.user;
      caller.role = *role;
      return Status::OK;
    }
    std::lock_guard lock(mutex_);
    cache_.erase(key);
  }
  if (!may_hash) return std::nullopt;
  std::optional<std::promise<Outcome>> mine;
  std::shared_future<Outcome> theirs;
  {
    std::lock_guard lock(mutex_);
    auto [it, first] = in_flight_.try_emplace(key);
    if (first) {
      mine.emplace();
      it->second = mine->get_future().share();
    } else {
      theirs = it->second;
    }
  }
  Outcome outcome;
  if (mine) {
    try {
      outcome = hash_check(credentials, peer, key, now);
    } catch (...) {
      {
        std::lock_guard lock(mutex_);
        in_flight_.erase(key);
      }
      mine->set_exception(std::current_exception());
      throw;
    }
    {
      std::lock_guard lock(mutex_);
      in_flight_.erase(key);
    }
    mine->set_value(outcome);
  } else {
    outcome = theirs.get();
  }
  if (outcome.status.ok()) {
    caller.user_name = credentials.user;
    caller.role = outcome.role;
  }
  return outcome.status;
}

GrpcAuthenticator::Outcome GrpcAuthenticator::hash_check(const BasicCredentials& credentials,
                                                         std::string_view peer, const Key& key,
                                                         Clock::time_point now) {
  // A peer gRPC cannot name (a Unix socket) backs off as one address.
  auth::SharedAuthCatalog::LogIn login = users_->log_in(
      credentials.user, credentials.password, grpc_peer_address(peer).value_or(std::string(peer)));
  if (login.held_back) return {unauthenticated(auth::kLoginHeldBack), std::nullopt};
  std::optional<auth::UserRecord>& record = login.record;
  if (!record) return {unauthenticated("invalid principal or credentials"), std::nullopt};
  {
    std::lock_guard lock(mutex_);
    if (cache_.size() >= kCacheEntries) {
      for (auto it = cache_.begin(); it != cache_.end();) {
        it = it->second.expires <= now ? cache_.erase(it) : std::next(it);
      }
      if (cache_.size() >= kCacheEntries) cache_.erase(cache_.begin());
    }
    cache_[key] = Entry{record->username, record->password_hash, now + kCacheLifetime};
  }
  return {Status::OK, record->role};
}

namespace {

Status privilege_status(const GrpcCaller& caller, bool administers, bool writes) {
  const std::uint8_t role = caller.role ? caller.role->byte() : auth::Role::kNoRole;
  if (std::optional<std::string_view> refused =
          auth::privilege_refusal(role, administers, writes)) {
    return Status(StatusCode::PERMISSION_DENIED, std::string(*refused));
  }
  return Status::OK;
}

}  // namespace

Status require_write_privilege(const GrpcCaller& caller) {
  return privilege_status(caller, false, true);
}

Status require_admin_privilege(const GrpcCaller& caller) {
  return privilege_status(caller, true, false);
}

}  // namespace lumivale::server::grpc_api
