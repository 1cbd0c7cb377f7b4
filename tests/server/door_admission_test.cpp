// The front door's accounting: shares of the pool of connections not logged on per address and
// per network, the oldest of the right group closed to make room, logged-on connections never
// closed, and caps fitted to the descriptor limit.
#include "server/door_admission.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/asio.h"

namespace lumivale::server {
namespace {

PeerAddress at(const std::string& text) {
  return PeerAddress::of(boost::asio::ip::make_address(text));
}

// Connections of a test, each recording whether the door closed it.
struct Crowd {
  DoorAdmission& door;
  std::vector<DoorTicket> tickets;
  std::vector<std::string> from;
  std::vector<std::shared_ptr<bool>> closed;

  bool open(const std::string& peer) {
    std::optional<DoorTicket> t = door.admit(at(peer));
    if (!t) return false;
    auto flag = std::make_shared<bool>(false);
    t->on_evict([flag] { *flag = true; });
    tickets.push_back(std::move(*t));
    from.push_back(peer);
    closed.push_back(flag);
    return true;
  }
  std::vector<std::size_t> closed_ones() const {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < closed.size(); ++i) {
      if (*closed[i]) out.push_back(i);
    }
    return out;
  }
};

DoorLimits small_limits() {
  DoorLimits l;
  l.connections = 10;
  l.per_peer = 5;
  l.waiting = 6;
  l.waiting_per_network = 4;
  l.waiting_per_address = 2;
  return l;
}

TEST(PeerAddress, NetworksAreSlash24AndSlash64AndMappedAddressesCountAsIpv4) {
  struct Case {
    const char* a;
    const char* b;
    bool same_address;
    bool same_network;
  };
  const Case cases[] = {
      {"127.0.0.2", "127.0.0.200", false, true},
      {"127.0.0.2", "127.0.1.2", false, false},
      {"10.1.2.3", "::ffff:10.1.2.3", true, true},
      {"10.1.2.3", "::ffff:10.1.2.99", false, true},
      {"2001:db8:1:2::1", "2001:db8:1:2:ffff::9", false, true},
      {"2001:db8:1:2::1", "2001:db8:1:3::1", false, false},
      {"::1", "::1", true, true},
      // The same bits as IPv4 and as IPv6 are different networks.
      {"1.2.3.4", "102:304::", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(at(c.a) == at(c.b), c.same_address);
    EXPECT_EQ(at(c.a).network() == at(c.b).network(), c.same_network);
  }
  EXPECT_FALSE(at("::ffff:10.1.2.3").v6);
}

// Each full share gives up its own oldest connection, never another group's.
TEST(DoorAdmission, AFullShareClosesItsOwnOldest) {
  struct Case {
    const char* name;
    std::vector<std::string> before;  // admitted in this order
    std::string newcomer;
    std::vector<std::size_t> closed;  // indexes into `before`
  };
  const std::vector<Case> cases = {
      {"address share", {"10.0.0.1", "10.0.0.2", "10.0.0.1"}, "10.0.0.1", {0}},
      {"network share",
       {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.1.1", "10.0.0.4"},
       "10.0.0.5",
       {0}},
      {"network share: the address holding most",
       {"10.0.0.9", "10.0.0.1", "10.0.0.1", "10.0.0.2"},
       "10.0.0.2",
       {1}},
      {"network share: of two addresses as large, the older",
       {"10.0.0.2", "10.0.0.1", "10.0.0.1", "10.0.0.2"},
       "10.0.0.3",
       {0}},
      {"pool: the network holding most",
       {"10.0.1.1", "10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.2.1", "10.0.2.2"},
       "10.0.9.9",
       {1}},
      {"pool: of two as large, the older",
       {"10.0.2.1", "10.0.0.1", "10.0.0.2", "10.0.2.2", "10.0.3.1", "10.0.4.1"},
       "10.0.9.9",
       {0}},
      {"room left", {"10.0.0.1", "10.0.1.1"}, "10.0.0.2", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DoorAdmission door(small_limits());
    Crowd crowd{door};
    for (const std::string& p : c.before) ASSERT_TRUE(crowd.open(p));
    ASSERT_TRUE(crowd.open(c.newcomer));
    EXPECT_EQ(crowd.closed_ones(), c.closed);
    EXPECT_EQ(door.evictions(), c.closed.size());
    EXPECT_LE(door.waiting(), small_limits().waiting);
    EXPECT_LE(door.waiting_of(at(c.newcomer)), small_limits().waiting_per_address);
    EXPECT_LE(door.waiting_in_network(at(c.newcomer)), small_limits().waiting_per_network);
  }
}

// A stream of reconnecting sockets from one network churns through that network's share while
// a client of another network, admitted once, stays.
TEST(DoorAdmission, AFloodFromOneNetworkNeverClosesAnotherNetworksClient) {
  DoorAdmission door(small_limits());
  Crowd crowd{door};
  ASSERT_TRUE(crowd.open("192.168.7.1"));
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(crowd.open("10.0.0." + std::to_string(1 + i % 50)));
  }
  EXPECT_FALSE(*crowd.closed[0]);
  EXPECT_EQ(door.waiting_in_network(at("10.0.0.1")), small_limits().waiting_per_network);
  // Floods from several networks fill the pool: the client's network is still spared, as it
  // holds the least.
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(crowd.open("10." + std::to_string(1 + i % 3) + ".0." + std::to_string(i % 7)));
  }
  EXPECT_FALSE(*crowd.closed[0]);
  EXPECT_EQ(door.waiting(), small_limits().waiting);
}

// A swarm from two addresses of a network churns through the network's share while a client at
// another address of the same network, admitted once, stays: the heavier address gives way.
TEST(DoorAdmission, AFloodFromSomeAddressesOfANetworkNeverClosesAClientAtAnother) {
  for (const char* client : {"10.0.0.200", "2001:db8:0:1::77"}) {
    SCOPED_TRACE(client);
    const bool v6 = std::string(client).find(':') != std::string::npos;
    DoorAdmission door(small_limits());
    Crowd crowd{door};
    ASSERT_TRUE(crowd.open(client));
    for (int i = 0; i < 200; ++i) {
      ASSERT_TRUE(crowd.open(v6 ? "2001:db8:0:1::" + std::to_string(1 + i % 2)
                                : "10.0.0." + std::to_string(1 + i % 2)));
    }
    EXPECT_FALSE(*crowd.closed[0]);
    EXPECT_EQ(door.waiting_in_network(at(client)), small_limits().waiting_per_network);
  }
}

// Logged-on connections leave the pool and are never closed; once they fill the listener (or the
// address's cap) a newcomer is refused rather than closing anyone.
TEST(DoorAdmission, LoggedOnConnectionsAreNeverClosedToMakeRoom) {
  DoorAdmission door(small_limits());
  Crowd crowd{door};
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(crowd.open("10.0.0.1"));
    EXPECT_TRUE(crowd.tickets.back().logged_on());
    EXPECT_FALSE(crowd.tickets.back().waiting());
  }
  EXPECT_EQ(door.waiting(), 0U);
  EXPECT_FALSE(crowd.open("10.0.0.1")) << "the address's cap of all connections";
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(crowd.open("10.0." + std::to_string(i) + ".9"));
    crowd.tickets.back().logged_on();
  }
  EXPECT_EQ(door.connections(), 10U);
  EXPECT_FALSE(crowd.open("10.9.9.9")) << "the listener's cap";
  EXPECT_TRUE(crowd.closed_ones().empty());
  // One ends: there is room again.
  crowd.tickets[3].reset();
  EXPECT_TRUE(crowd.open("10.9.9.9"));
  // A full listener with someone not logged on closes that one for the newcomer.
  EXPECT_TRUE(crowd.open("10.9.9.8"));
  EXPECT_EQ(crowd.closed_ones(), (std::vector<std::size_t>{10}));
}

// A connection chosen before it said how to close is closed when it says; one that logged on or
// ended is never called; logging on after being chosen fails.
TEST(DoorAdmission, TheCloseRunsOnceAndOnlyForAWaitingConnection) {
  DoorLimits l = small_limits();
  l.waiting_per_address = 1;
  DoorAdmission door(l);
  std::optional<DoorTicket> first = door.admit(at("10.0.0.1"));
  ASSERT_TRUE(first);
  std::optional<DoorTicket> second = door.admit(at("10.0.0.1"));
  ASSERT_TRUE(second);
  int calls = 0;
  first->on_evict([&] { ++calls; });
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(first->logged_on());
  first->reset();
  EXPECT_EQ(door.connections(), 1U);
  ASSERT_TRUE(second->logged_on());
  second->on_evict([&] { ++calls; });
  std::optional<DoorTicket> third = door.admit(at("10.0.0.1"));
  ASSERT_TRUE(third);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(door.connections(), 2U);
  // A ticket may outlive its door.
  std::optional<DoorTicket> kept;
  {
    DoorAdmission gone(l);
    kept = gone.admit(at("10.0.0.1"));
  }
  kept->reset();
}

TEST(DoorAdmission, CapsFitTheDescriptorLimit) {
  const DescriptorShares none = share_descriptors(std::nullopt);
  EXPECT_EQ(none.http, SIZE_MAX);
  const DescriptorShares big = share_descriptors(20000);
  EXPECT_EQ(big.reserve, kDescriptorReserve);
  EXPECT_LE(big.bolt + big.http + big.grpc + big.reserve, 20000U);
  const DoorLimits http;
  EXPECT_EQ(http.fitted_to(big.http).connections, 4096U) << "the default fits 20,000";
  for (const std::uint64_t limit : {64U, 1024U, 4096U}) {
    SCOPED_TRACE(limit);
    const DescriptorShares s = share_descriptors(limit);
    EXPECT_GE(s.reserve, limit / 4 < kDescriptorReserve ? limit / 4 : kDescriptorReserve);
    EXPECT_LE(s.bolt + s.http + s.grpc + s.reserve, limit);
    const DoorLimits f = http.fitted_to(s.http);
    EXPECT_EQ(f.connections, s.http);
    EXPECT_LE(f.waiting, f.connections);
    EXPECT_LE(f.per_peer, f.connections);
    EXPECT_GE(f.waiting_per_address, 1U);
    EXPECT_LE(f.waiting_per_address, f.waiting_per_network);
  }
}

}  // namespace
}  // namespace lumivale::server
