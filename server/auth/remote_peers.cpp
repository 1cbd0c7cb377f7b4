#include "server/auth/remote_peers.h"

#include "server/asio.h"
#include "server/auth/shared_auth_catalog.h"

namespace lumivale::server::auth {

std::string_view peer_host(std::string_view peer) {
  if (!peer.empty() && peer.front() == '[') {
    const std::size_t close = peer.find(']');
    if (close != std::string_view::npos) return peer.substr(1, close - 1);
    return peer;
  }
  const std::size_t colon = peer.rfind(':');
  // More than one colon without brackets is a bare IPv6 address.
  if (colon == std::string_view::npos || peer.find(':') != colon) return peer;
  return peer.substr(0, colon);
}

bool is_loopback_peer(std::string_view peer) {
  boost::system::error_code ec;
  const boost::asio::ip::address address =
      boost::asio::ip::make_address(std::string(peer_host(peer)), ec);
  if (ec) return false;
  if (address.is_v4()) return address.to_v4().is_loopback();
  const boost::asio::ip::address_v6 v6 = address.to_v6();
  if (v6.is_loopback()) return true;
  return v6.is_v4_mapped() &&
         boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).is_loopback();
}

bool RemotePeerRule::refuses(const SharedAuthCatalog* users, std::string_view peer) const {
  if (allow_remote_ || (users != nullptr && users->auth_enabled())) return false;
  return !is_loopback_peer(peer);
}

bool RemotePeerRule::first_refusal(std::string_view peer) {
  std::lock_guard lock(mutex_);
  if (refused_.size() >= kMaxRemembered) refused_.clear();
  return refused_.emplace(peer_host(peer)).second;
}

}  // namespace lumivale::server::auth
