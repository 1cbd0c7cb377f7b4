#include "server/door_admission.h"

#include <algorithm>
#include <cerrno>
#include <list>
#include <map>
#include <mutex>
#include <utility>

#include "server/asio.h"

namespace lumivale::server {

namespace detail {

struct DoorEntry;

// The connections not logged on of one address or one network, oldest first.
struct WaitingGroup {
  std::list<DoorEntry*> oldest_first;
};

struct DoorState {
  explicit DoorState(DoorLimits l) : limits(l) {}
  const DoorLimits limits;
  std::mutex mutex;
  std::size_t connections = 0;
  std::size_t waiting = 0;
  std::uint64_t evictions = 0;
  std::uint64_t admitted = 0;
  std::map<PeerAddress, std::size_t> per_peer;
  std::map<PeerAddress, WaitingGroup> by_address;
  std::map<PeerAddress, WaitingGroup> by_network;

  void remove_waiting(DoorEntry& e);
  void remove(DoorEntry& e);
  void evict(DoorEntry& e);
  // The oldest connection of the address of `network` that holds the most of the pool; of two as
  // large, the one whose oldest came first. A swarm from some addresses of a network gives way
  // before a client at another address of it.
  DoorEntry* heaviest_address_oldest(const PeerAddress& network);
  static std::size_t count(const std::map<PeerAddress, WaitingGroup>& groups,
                           const PeerAddress& key) {
    const auto it = groups.find(key);
    return it == groups.end() ? 0 : it->second.oldest_first.size();
  }
};

// Every field but `state` is under state->mutex.
struct DoorEntry {
  std::shared_ptr<DoorState> state;
  PeerAddress address;
  PeerAddress network;
  std::uint64_t order = 0;  // admission order: lower is older
  bool counted = true;      // among the connections
  bool waiting = true;      // in the pool of those not logged on
  bool evicted = false;     // closed to make room
  std::function<void()> close;
  std::list<DoorEntry*>::iterator in_address;
  std::list<DoorEntry*>::iterator in_network;
};

void DoorState::remove_waiting(DoorEntry& e) {
  if (!e.waiting) return;
  e.waiting = false;
  --waiting;
  const auto drop = [](std::map<PeerAddress, WaitingGroup>& groups, const PeerAddress& key,
                       std::list<DoorEntry*>::iterator at) {
    const auto it = groups.find(key);
    it->second.oldest_first.erase(at);
    if (it->second.oldest_first.empty()) groups.erase(it);
  };
  drop(by_address, e.address, e.in_address);
  drop(by_network, e.network, e.in_network);
}

void DoorState::remove(DoorEntry& e) {
  remove_waiting(e);
  if (!e.counted) return;
  e.counted = false;
  --connections;
  const auto it = per_peer.find(e.address);
  if (--it->second == 0) per_peer.erase(it);
}

DoorEntry* DoorState::heaviest_address_oldest(const PeerAddress& network) {
  DoorEntry* victim = nullptr;
  std::size_t most = 0;
  // The addresses of a network are neighbours in the map: they share its leading bytes.
  for (auto it = by_address.lower_bound(network); it != by_address.end(); ++it) {
    const PeerAddress& address = it->first;
    if (!std::equal(address.bytes.begin(), address.bytes.begin() + (network.v6 ? 8 : 3),
                    network.bytes.begin())) {
      break;
    }
    if (address.v6 != network.v6) continue;
    DoorEntry* front = it->second.oldest_first.front();
    const std::size_t size = it->second.oldest_first.size();
    if (size > most || (size == most && front->order < victim->order)) {
      most = size;
      victim = front;
    }
  }
  return victim;
}

void DoorState::evict(DoorEntry& e) {
  remove(e);
  e.evicted = true;
  ++evictions;
  if (e.close) std::exchange(e.close, nullptr)();
}

}  // namespace detail

// --- addresses ---

PeerAddress PeerAddress::ipv4(std::array<std::uint8_t, 4> octets) {
  PeerAddress a;
  std::copy(octets.begin(), octets.end(), a.bytes.begin());
  return a;
}

PeerAddress PeerAddress::ipv6(std::array<std::uint8_t, 16> octets) {
  static constexpr std::array<std::uint8_t, 12> kMapped = {0, 0, 0, 0, 0,    0,
                                                           0, 0, 0, 0, 0xFF, 0xFF};
  if (std::equal(kMapped.begin(), kMapped.end(), octets.begin())) {
    return ipv4({octets[12], octets[13], octets[14], octets[15]});
  }
  PeerAddress a;
  a.bytes = octets;
  a.v6 = true;
  return a;
}

PeerAddress PeerAddress::of(const boost::asio::ip::address& address) {
  if (address.is_v4()) return ipv4(address.to_v4().to_bytes());
  return ipv6(address.to_v6().to_bytes());
}

PeerAddress PeerAddress::network() const {
  PeerAddress n = *this;
  const std::size_t keep = v6 ? 8 : 3;
  std::fill(n.bytes.begin() + static_cast<std::ptrdiff_t>(keep), n.bytes.end(), 0);
  return n;
}

// --- limits ---

DoorLimits DoorLimits::fitted_to(std::size_t most) const {
  if (connections <= most) return *this;
  const auto scaled = [&](std::size_t n) {
    const auto s = static_cast<std::size_t>(static_cast<long double>(n) * most / connections);
    return std::max<std::size_t>(1, s);
  };
  DoorLimits l;
  l.connections = std::max<std::size_t>(1, most);
  l.per_peer = scaled(per_peer);
  l.waiting = scaled(waiting);
  l.waiting_per_network = scaled(waiting_per_network);
  l.waiting_per_address = scaled(waiting_per_address);
  return l;
}

DescriptorShares share_descriptors(std::optional<std::uint64_t> limit) {
  DescriptorShares s;
  if (!limit) return s;
  s.limit = *limit;
  s.reserve = *limit >= 4 * kDescriptorReserve ? kDescriptorReserve : *limit / 4;
  const std::uint64_t rest = *limit - s.reserve;
  s.bolt = static_cast<std::size_t>(rest / 4);
  s.http = static_cast<std::size_t>(rest * 3 / 8);
  s.grpc = static_cast<std::size_t>(rest * 3 / 8);
  return s;
}

bool accept_starved(int system_error) {
  return system_error == EMFILE || system_error == ENFILE || system_error == ENOBUFS ||
         system_error == ENOMEM;
}

// --- tickets ---

DoorTicket::DoorTicket(std::shared_ptr<detail::DoorEntry> entry) : entry_(std::move(entry)) {}
DoorTicket::DoorTicket(DoorTicket&& other) noexcept
    : entry_(std::move(other.entry_)), logged_on_(std::exchange(other.logged_on_, false)) {}
DoorTicket& DoorTicket::operator=(DoorTicket&& other) noexcept {
  if (this != &other) {
    reset();
    entry_ = std::move(other.entry_);
    logged_on_ = std::exchange(other.logged_on_, false);
  }
  return *this;
}
DoorTicket::~DoorTicket() { reset(); }

void DoorTicket::reset() {
  logged_on_ = false;
  if (!entry_) return;
  const std::shared_ptr<detail::DoorEntry> e = std::move(entry_);
  std::lock_guard lock(e->state->mutex);
  e->state->remove(*e);
  e->close = nullptr;
}

void DoorTicket::on_evict(std::function<void()> close) {
  if (!entry_) return;
  std::lock_guard lock(entry_->state->mutex);
  if (entry_->evicted) {
    close();
    return;
  }
  if (entry_->waiting) entry_->close = std::move(close);
}

bool DoorTicket::logged_on() {
  if (logged_on_) return true;
  if (!entry_) return false;
  std::lock_guard lock(entry_->state->mutex);
  if (entry_->evicted) return false;
  entry_->state->remove_waiting(*entry_);
  entry_->close = nullptr;
  logged_on_ = true;
  return true;
}

bool DoorTicket::waiting() const {
  if (!entry_) return false;
  std::lock_guard lock(entry_->state->mutex);
  return entry_->waiting;
}

// --- the door ---

DoorAdmission::DoorAdmission(DoorLimits limits)
    : limits_(limits), state_(std::make_shared<detail::DoorState>(limits)) {}

DoorAdmission::~DoorAdmission() = default;

std::optional<DoorTicket> DoorAdmission::admit(const PeerAddress& peer) {
  detail::DoorState& s = *state_;
  const PeerAddress network = peer.network();
  std::lock_guard lock(s.mutex);
  const auto oldest_of = [&](std::map<PeerAddress, detail::WaitingGroup>& groups,
                             const PeerAddress& key) -> detail::DoorEntry* {
    const auto it = groups.find(key);
    return it == groups.end() ? nullptr : it->second.oldest_first.front();
  };
  // The address's own connections first: its cap of all connections, then its share of the pool.
  const auto held = s.per_peer.find(peer);
  if (held != s.per_peer.end() && held->second >= limits_.per_peer) {
    detail::DoorEntry* victim = oldest_of(s.by_address, peer);
    if (victim == nullptr) return std::nullopt;
    s.evict(*victim);
  }
  if (detail::DoorState::count(s.by_address, peer) >= limits_.waiting_per_address) {
    s.evict(*oldest_of(s.by_address, peer));
  } else if (detail::DoorState::count(s.by_network, network) >= limits_.waiting_per_network) {
    s.evict(*s.heaviest_address_oldest(network));
  }
  if (s.waiting >= limits_.waiting || s.connections >= limits_.connections) {
    if (s.waiting == 0) return std::nullopt;
    // The network holding the most gives up its oldest; of two as large, the one whose oldest
    // came first.
    detail::DoorEntry* victim = nullptr;
    std::size_t most = 0;
    for (auto& [key, group] : s.by_network) {
      detail::DoorEntry* front = group.oldest_first.front();
      if (group.oldest_first.size() > most ||
          (group.oldest_first.size() == most && front->order < victim->order)) {
        most = group.oldest_first.size();
        victim = front;
      }
    }
    s.evict(*victim);
  }
  auto entry = std::make_shared<detail::DoorEntry>();
  entry->state = state_;
  entry->address = peer;
  entry->network = network;
  entry->order = s.admitted++;
  ++s.connections;
  ++s.per_peer[peer];
  ++s.waiting;
  auto& by_address = s.by_address[peer].oldest_first;
  entry->in_address = by_address.insert(by_address.end(), entry.get());
  auto& by_network = s.by_network[network].oldest_first;
  entry->in_network = by_network.insert(by_network.end(), entry.get());
  return DoorTicket(std::move(entry));
}

std::size_t DoorAdmission::connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->connections;
}

std::size_t DoorAdmission::waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->waiting;
}

std::size_t DoorAdmission::waiting_of(const PeerAddress& peer) const {
  std::lock_guard lock(state_->mutex);
  return detail::DoorState::count(state_->by_address, peer);
}

std::size_t DoorAdmission::waiting_in_network(const PeerAddress& peer) const {
  std::lock_guard lock(state_->mutex);
  return detail::DoorState::count(state_->by_network, peer.network());
}

std::uint64_t DoorAdmission::evictions() const {
  std::lock_guard lock(state_->mutex);
  return state_->evictions;
}

}  // namespace lumivale::server
