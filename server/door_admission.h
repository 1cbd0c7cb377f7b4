// The front door of a listener (Bolt, HTTP, gRPC): how many connections it holds, how many of them
// one address holds, and the smaller pool of connections that have not logged on yet, shared per
// address and per network (/24 for IPv4, /64 for IPv6). When that pool or a share of it is full,
// the oldest connection not logged on is closed to admit the new one: sockets that stay silent,
// trickle or reconnect hold only their own network's share, never the door. The caps of all the
// listeners together stay under the process's descriptor limit, less a reserve for database files
// and the server's own files.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace boost::asio::ip {
class address;
}

namespace lumivale::server {

// A peer's address; an IPv4-mapped IPv6 address is the IPv4 address it carries.
struct PeerAddress {
  std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first four
  bool v6 = false;

  static PeerAddress of(const boost::asio::ip::address& address);
  static PeerAddress ipv4(std::array<std::uint8_t, 4> octets);
  // An IPv4-mapped address (::ffff:a.b.c.d) gives the IPv4 address.
  static PeerAddress ipv6(std::array<std::uint8_t, 16> octets);
  // The network it is counted in: the address with all but its first 24 (IPv4) or 64 (IPv6)
  // bits cleared.
  PeerAddress network() const;
  auto operator<=>(const PeerAddress&) const = default;
};

struct DoorLimits {
  std::size_t connections = 4096;  // all of the listener's connections
  std::size_t per_peer = 1024;     // all connections of one address
  std::size_t waiting = 1024;      // connections that have not logged on yet
  // A network may hold half of the pool, one address a quarter: enough for a client's pool of
  // connections opened at once, while a full pool still closes the heaviest network's oldest.
  std::size_t waiting_per_network = 512;
  std::size_t waiting_per_address = 256;

  // The same limits scaled down (each at least 1) so that `connections` is at most `most`.
  DoorLimits fitted_to(std::size_t most) const;
};

// How the descriptors of the process are shared out: a fixed reserve (database files, 2 each;
// the logs; files that statements open; the listening sockets), the rest among the listeners.
struct DescriptorShares {
  std::uint64_t limit = 0;    // the process's limit; 0: no limit known
  std::uint64_t reserve = 0;  // never taken by a listener's connections
  std::size_t bolt = SIZE_MAX;
  std::size_t http = SIZE_MAX;
  std::size_t grpc = SIZE_MAX;
};
inline constexpr std::uint64_t kDescriptorReserve = 256;
// `limit`: the process's descriptor limit, none for none. The reserve is kDescriptorReserve (a
// quarter of a limit below 1024); Bolt gets a quarter of the rest, HTTP and gRPC three eighths
// each.
DescriptorShares share_descriptors(std::optional<std::uint64_t> limit);

namespace detail {
struct DoorEntry;
struct DoorState;
}  // namespace detail

// A connection's place at the door, given back when dropped. Movable, not copyable.
class DoorTicket {
 public:
  DoorTicket() = default;
  explicit DoorTicket(std::shared_ptr<detail::DoorEntry> entry);
  DoorTicket(DoorTicket&&) noexcept;
  DoorTicket& operator=(DoorTicket&&) noexcept;
  DoorTicket(const DoorTicket&) = delete;
  DoorTicket& operator=(const DoorTicket&) = delete;
  ~DoorTicket();

  // How the connection is closed when it is chosen to make room (at once when it was chosen
  // already). `close` may run on any thread while the door's lock is held: it must only ask the
  // connection's own executor to close it, and may outlive the connection (hold it weakly).
  void on_evict(std::function<void()> close);
  // The connection has logged on: it leaves the pool of those not logged on (and is never closed
  // to make room), and stays counted among the listener's connections. Idempotent; false when it
  // was closed to make room before.
  bool logged_on();
  // Whether it is still among the connections not logged on.
  bool waiting() const;
  // Gives the place back (the connection ended).
  void reset();
  bool held() const { return entry_ != nullptr; }

 private:
  std::shared_ptr<detail::DoorEntry> entry_;
  // logged_on succeeded: later calls (one a request) take no lock.
  bool logged_on_ = false;
};

class DoorAdmission {
 public:
  explicit DoorAdmission(DoorLimits limits);
  ~DoorAdmission();
  DoorAdmission(const DoorAdmission&) = delete;
  DoorAdmission& operator=(const DoorAdmission&) = delete;

  // A place for a new connection from `peer`, not logged on yet. Room is made by closing the
  // oldest connection not logged on: of the same address when its share (or its whole
  // per-peer cap) is full, else of the address of the same network that holds the most of the
  // pool when the network's share is full, else of the network that holds the most of the pool
  // when the pool or the listener is full. None when no room can
  // be made: every connection of the listener, or of the address, has logged on.
  std::optional<DoorTicket> admit(const PeerAddress& peer);

  const DoorLimits& limits() const { return limits_; }
  // Counts now (tests and logs).
  std::size_t connections() const;
  std::size_t waiting() const;
  std::size_t waiting_of(const PeerAddress& peer) const;
  std::size_t waiting_in_network(const PeerAddress& peer) const;
  // Connections closed to make room since the start.
  std::uint64_t evictions() const;

 private:
  DoorLimits limits_;
  std::shared_ptr<detail::DoorState> state_;  // tickets hold it too: the door may go first
};

// Whether an accept failed for want of descriptors or memory (`system_error`: the errno value of
// the failure); the accept loop then pauses before trying again, instead of spinning on a
// listening socket that stays readable.
bool accept_starved(int system_error);
inline constexpr int kAcceptPauseMs = 100;

// What a client refused at the door is told where its protocol lets the server speak first.
inline constexpr std::string_view kDoorBusyMessage = "server busy: try again";

}  // namespace lumivale::server
