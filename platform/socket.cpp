#include "platform/socket.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace lumivale::platform {

int open_socket(int family, int type, int protocol) {
  return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

bool peer_hung_up(int fd) {
  pollfd p{};
  p.fd = fd;
  p.events = POLLRDHUP;
  if (::poll(&p, 1, 0) <= 0) return false;
  return (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

std::size_t peek_received(int fd, std::uint8_t* out, std::size_t size) {
  const ssize_t n = ::recv(fd, out, size, MSG_PEEK | MSG_DONTWAIT);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

bool wait_socket(int fd, bool readable, bool writable, int timeout_ms) {
  pollfd p{};
  p.fd = fd;
  p.events = static_cast<short>((readable ? POLLIN : 0) | (writable ? POLLOUT : 0));
  return ::poll(&p, 1, timeout_ms) > 0;
}

namespace {

IpAddress address_bytes(const sockaddr* address) {
  if (address == nullptr) return {};
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&in->sin_addr);
    return IpAddress(bytes, bytes + 4);
  }
  if (address->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&in6->sin6_addr);
    return IpAddress(bytes, bytes + 16);
  }
  return {};
}

}  // namespace

std::vector<IpAddress> host_interface_addresses() {
  std::vector<IpAddress> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if ((entry->ifa_flags & IFF_UP) == 0) continue;
    IpAddress bytes = address_bytes(entry->ifa_addr);
    if (!bytes.empty()) out.push_back(std::move(bytes));
  }
  ::freeifaddrs(list);
  return out;
}

ResolvedHost resolve_host(const std::string& host) {
  ResolvedHost out;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0) {
    out.error = ::gai_strerror(rc);
    return out;
  }
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    IpAddress bytes = address_bytes(entry->ai_addr);
    if (!bytes.empty()) out.addresses.push_back(std::move(bytes));
  }
  ::freeaddrinfo(found);
  if (out.addresses.empty()) out.error = "no internet address";
  return out;
}

}  // namespace lumivale::platform
