// Slow clients: a header block that never ends closes the connection after the header limit, on
// HTTP/1.1 and on HTTP/2 alike, while the idle limit is far away; quiet connections and stalled
// bodies close at their own limits, and a client that stops reading at the write limit.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "server/asio.h"
#include "tests/server/http_listening_server.h"

namespace lumivale::server::http::testing {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Sends `bytes`, then reads until the server closes or `wait` passes; how long the close took,
// or none when the connection stayed open.
std::optional<Clock::duration> closed_within(unsigned short port, const std::string& bytes,
                                             Clock::duration wait) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  asio::write(socket, asio::buffer(bytes));
  const Clock::time_point start = Clock::now();
  std::optional<Clock::duration> closed;
  asio::steady_timer timer(io, wait);
  timer.async_wait([&](boost::system::error_code) { socket.cancel(); });
  char buf[4096];
  std::function<void()> read = [&] {
    socket.async_read_some(asio::buffer(buf), [&](boost::system::error_code ec, std::size_t) {
      if (ec == asio::error::operation_aborted) return;  // the wait ran out first
      if (ec) {
        closed = Clock::now() - start;
        timer.cancel();
        return;
      }
      read();
    });
  };
  read();
  io.run();
  return closed;
}

std::string frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
                  const std::string& payload) {
  std::string f;
  const std::size_t n = payload.size();
  f += static_cast<char>((n >> 16) & 0xff);
  f += static_cast<char>((n >> 8) & 0xff);
  f += static_cast<char>(n & 0xff);
  f += static_cast<char>(type);
  f += static_cast<char>(flags);
  f += static_cast<char>((stream >> 24) & 0x7f);
  f += static_cast<char>((stream >> 16) & 0xff);
  f += static_cast<char>((stream >> 8) & 0xff);
  f += static_cast<char>(stream & 0xff);
  return f + payload;
}

TEST(HttpLimits, AHeaderBlockThatNeverEndsClosesTheConnection) {
  HttpLimits limits;
  limits.header_timeout = 300ms;
  limits.idle_timeout = 60s;
  ListeningServer server({}, limits);

  // HTTP/2: the preface, empty settings, and a HEADERS frame (":method GET") without
  // END_HEADERS, whose CONTINUATION never comes.
  const std::string h2 = std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") + frame(4, 0, 0, "") +
                         frame(1, 0, 1, std::string(1, '\x82'));
  const std::optional<Clock::duration> h2_closed = closed_within(server.port, h2, 10s);
  ASSERT_TRUE(h2_closed.has_value()) << "an unfinished HTTP/2 header block kept the connection";
  EXPECT_GE(*h2_closed, 250ms);

  // HTTP/1.1: a request line and half a header.
  const std::optional<Clock::duration> h1_closed =
      closed_within(server.port, "GET /api/ready HTTP/1.1\r\nHost: x\r\nX-Slow: ", 10s);
  ASSERT_TRUE(h1_closed.has_value()) << "an unfinished HTTP/1.1 header kept the connection";
  EXPECT_GE(*h1_closed, 250ms);

  // A connection that finished its request and stays quiet is kept (the idle limit is long).
  const std::string whole = "GET /api/ready HTTP/1.1\r\nHost: x\r\n\r\n";
  EXPECT_FALSE(closed_within(server.port, whole, 1s).has_value());
}

// Each wait of an HTTP/1.1 connection has its own limit: a kept-alive connection that stays quiet
// closes at the idle limit and a body that stalls at the body limit, while a header block in
// progress is held to the (long) header limit, not to the idle one.
TEST(HttpLimits, QuietConnectionsAndStalledBodiesCloseAtTheirOwnLimits) {
  HttpLimits limits;
  limits.header_timeout = 60s;
  limits.idle_timeout = 300ms;
  limits.body_timeout = 300ms;
  ListeningServer server({}, limits);
  const std::string key = std::string("Authorization: Bearer ") + kTestKey + "\r\n";
  const struct {
    const char* what;
    std::string bytes;
    bool closes;
  } cases[] = {
      {"quiet after an answer", "GET /api/ready HTTP/1.1\r\nHost: x\r\n\r\n", true},
      {"quiet after two answers",
       "GET /api/ready HTTP/1.1\r\nHost: x\r\n\r\nGET /api/ready HTTP/1.1\r\nHost: x\r\n\r\n",
       true},
      {"stalled body",
       "POST /api/query HTTP/1.1\r\nHost: x\r\n" + key +
           "Content-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"statement\": ",
       true},
      {"half a header block", "GET /api/ready HTTP/1.1\r\nHost: x\r\nX-Slow: ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<Clock::duration> closed = closed_within(server.port, c.bytes, c.closes ? 10s : 1s);
    if (!c.closes) {
      EXPECT_FALSE(closed.has_value());
      continue;
    }
    ASSERT_TRUE(closed.has_value()) << "the connection stayed open";
    EXPECT_GE(*closed, 250ms);
  }
}

// A client that sends requests and stops reading the answers: once the socket is full the
// server's write waits, and at the write limit the connection closes with answers undelivered.
TEST(HttpLimits, AClientThatStopsReadingIsDroppedAtTheWriteLimit) {
  HttpLimits limits;
  limits.header_timeout = 60s;
  limits.idle_timeout = 60s;
  limits.write_timeout = 300ms;
  ListeningServer server({}, limits);
  asio::io_context io;
  tcp::socket socket(io);
  socket.open(tcp::v4());
  socket.set_option(asio::socket_base::receive_buffer_size(4096));
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port));
  const std::string one = "GET /graph.js HTTP/1.1\r\nHost: x\r\n\r\n";
  std::string all;
  for (int i = 0; i < 3000; ++i) all += one;
  asio::write(socket, asio::buffer(all));
  // Far longer than the write limit, so the server's write has waited it out.
  std::this_thread::sleep_for(1500ms);
  std::string got;
  bool closed = false;
  asio::steady_timer timer(io, 10s);
  timer.async_wait([&](boost::system::error_code) { socket.cancel(); });
  char buf[65536];
  std::function<void()> read = [&] {
    socket.async_read_some(asio::buffer(buf), [&](boost::system::error_code ec, std::size_t n) {
      got.append(buf, n);
      if (ec == asio::error::operation_aborted) return;
      if (ec) {
        closed = true;
        timer.cancel();
        return;
      }
      read();
    });
  };
  read();
  io.run();
  ASSERT_TRUE(got.starts_with("HTTP/1.1 200")) << got.substr(0, 200);
  EXPECT_TRUE(closed) << "the connection stayed open; bytes: " << got.size();
  std::size_t answers = 0;
  for (std::size_t at = got.find("HTTP/1.1 200"); at != std::string::npos;
       at = got.find("HTTP/1.1 200", at + 1)) {
    ++answers;
  }
  EXPECT_LT(answers, 3000u) << "every answer was delivered to a client that did not read";
}

// Everything the server sends until it closes the connection.
std::string answer_until_close(unsigned short port, const std::string& bytes) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  asio::write(socket, asio::buffer(bytes));
  std::string out;
  boost::system::error_code ec;
  char buf[4096];
  while (!ec) out.append(buf, socket.read_some(asio::buffer(buf), ec));
  return out;
}

// A refused HEAD request still gets an answer without a body: a client reads none after a HEAD
// answer's head, so a body would be taken for the next answer.
TEST(HttpLimits, RefusedHeadRequestsGetNoBody) {
  HttpLimits limits;
  limits.header_limit = 1024;
  ListeningServer server({}, limits);
  const struct {
    const char* what;
    std::string request;
    const char* status;
  } cases[] = {
      {"invalid target", "HEAD \xf8/index.html HTTP/1.1\r\nHost: x\r\n\r\n", "400"},
      {"header block too large",
       "HEAD /api/ready HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(4096, 'a') + "\r\n\r\n",
       "431"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string got = answer_until_close(server.port, c.request);
    ASSERT_TRUE(got.starts_with(std::string("HTTP/1.1 ") + c.status)) << got;
    const std::size_t end = got.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << got;
    EXPECT_EQ(got.size(), end + 4) << "a body after the answer's head: " << got.substr(end + 4);
  }
  // The same refusal to a GET carries its text.
  const std::string get =
      answer_until_close(server.port, "GET \xf8/index.html HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(get.ends_with("bad request: invalid request target")) << get;
}

}  // namespace
}  // namespace lumivale::server::http::testing
