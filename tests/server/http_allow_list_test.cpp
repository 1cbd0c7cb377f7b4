// The HTTP listener's allow-list: which peers pass, and that a refused peer is closed by the
// accept loop before any byte while an admitted one is served.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "server/asio.h"
#include "server/http/http_server.h"
#include "server/startup/allowlist.h"
#include "tests/server/http_listening_server.h"
#include "tests/server/http_test_util.h"

namespace lumivale::server::http::testing {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

TEST(HttpAllowList, PeersByFamilyAndPrefix) {
  struct Case {
    const char* list;
    const char* peer;
    bool allowed;
  };
  const Case cases[] = {
      {"10.0.0.0/8", "10.1.2.3", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"0.0.0.0/0", "203.0.113.9", true},
      {"0.0.0.0/0", "::1", false},
      {"127.0.0.2", "127.0.0.2", true},
      {"127.0.0.2", "127.0.0.3", false},
      {"10.0.0.0/31", "10.0.0.1", true},
      {"10.0.0.0/31", "10.0.0.2", false},
      {"2001:db8:1:2::/64", "2001:db8:1:2:ffff::1", true},
      {"2001:db8:1:2::/64", "2001:db8:1:3::1", false},
      {"2001:db8::/33", "2001:db8:7fff::1", true},
      {"2001:db8::/33", "2001:db8:8000::1", false},
      {"::1", "::1", true},
      {"::/0", "10.0.0.1", false},
      // A dual-stack listener reports IPv4 clients as mapped IPv6 addresses.
      {"10.0.0.0/8", "::ffff:10.9.8.7", true},
      {"10.0.0.0/8", "::ffff:11.9.8.7", false},
      {"192.168.0.0/16, 10.0.0.0/8", "10.0.0.1", true},
      {"", "198.51.100.1", true},
  };
  for (const Case& c : cases) {
    const auto list = startup::parse_allowed_ips(c.list);
    EXPECT_EQ(http_peer_allowed(list, asio::ip::make_address(c.peer)), c.allowed)
        << c.list << " / " << c.peer;
  }
}

// Sends one request from `source` and returns whatever comes back before the close.
std::string exchange(const char* source, unsigned short port) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.open(tcp::v4());
  socket.bind(tcp::endpoint(asio::ip::make_address(source), 0));
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  const std::string request = "GET /api/ready HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  boost::system::error_code ec;
  asio::write(socket, asio::buffer(request), ec);
  std::string answer;
  char buf[4096];
  for (;;) {
    const std::size_t n = socket.read_some(asio::buffer(buf), ec);
    if (ec) break;
    answer.append(buf, n);
  }
  return answer;
}

TEST(HttpAllowList, RefusedPeersGetNoAnswer) {
  ListeningServer server(startup::parse_allowed_ips("127.0.0.2/32"));
  EXPECT_EQ(exchange("127.0.0.1", server.port), "");
  const std::string served = exchange("127.0.0.2", server.port);
  EXPECT_EQ(served.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << served;
  EXPECT_NE(served.find("{\"status\":\"ready\"}"), std::string::npos) << served;
}

}  // namespace
}  // namespace lumivale::server::http::testing
