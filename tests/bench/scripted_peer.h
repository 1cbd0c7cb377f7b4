// A scripted Bolt peer on a loopback socket: a thread that accepts one connection and runs a
// script of blocking reads and writes against it, so a test can send what a real server never
// does. Clients under test run their coroutines on the test's own I/O context.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/bolt_client.h"
#include "server/asio.h"

namespace lumivale::bench::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes hex(std::string_view text) {
  Bytes out;
  int nibble = -1;
  for (const char c : text) {
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else {
      continue;
    }
    if (nibble < 0) {
      nibble = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(nibble * 16 + v));
      nibble = -1;
    }
  }
  return out;
}

inline std::string to_hex(const Bytes& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ' ';
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// Text as PackStream string bytes in hex with the smallest header (up to 255 bytes).
inline std::string str(std::string_view text) {
  Bytes b;
  if (text.size() <= 15) {
    b.push_back(static_cast<std::uint8_t>(0x80 + text.size()));
  } else {
    b.push_back(0xD0);
    b.push_back(static_cast<std::uint8_t>(text.size()));
  }
  b.insert(b.end(), text.begin(), text.end());
  return to_hex(b);
}

// The peer's side of the connection, used from the script's thread.
class PeerSocket {
 public:
  explicit PeerSocket(boost::asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

  Bytes read_exact(std::size_t n) {
    Bytes out(n);
    boost::system::error_code ec;
    boost::asio::read(socket_, boost::asio::buffer(out), ec);
    if (ec) out.clear();
    return out;
  }
  // One chunked message's body (empty when the stream ended).
  Bytes read_message() {
    Bytes body;
    while (true) {
      const Bytes header = read_exact(2);
      if (header.size() < 2) return {};
      const std::size_t n = (std::size_t{header[0]} << 8) | header[1];
      if (n == 0) return body;
      const Bytes chunk = read_exact(n);
      body.insert(body.end(), chunk.begin(), chunk.end());
    }
  }
  void send(const Bytes& bytes) {
    boost::system::error_code ec;
    boost::asio::write(socket_, boost::asio::buffer(bytes), ec);
  }
  void send_hex(std::string_view text) { send(hex(text)); }
  // `body` as one chunk and the end marker.
  void send_message(std::string_view body_hex) {
    const Bytes body = hex(body_hex);
    Bytes framed = {static_cast<std::uint8_t>(body.size() >> 8),
                    static_cast<std::uint8_t>(body.size() & 0xFF)};
    framed.insert(framed.end(), body.begin(), body.end());
    framed.push_back(0);
    framed.push_back(0);
    send(framed);
  }
  void close() {
    boost::system::error_code ec;
    socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    socket_.close(ec);
  }

  // Reads the 20 handshake bytes and answers with `version_hex` (4 bytes).
  Bytes accept_handshake(std::string_view version_hex) {
    Bytes proposal = read_exact(20);
    send_hex(version_hex);
    return proposal;
  }
  // A 5.x log-on: HELLO and LOGON, each answered SUCCESS.
  void accept_log_on() {
    read_message();
    send_message("B1 70 A0");
    read_message();
    send_message("B1 70 A0");
  }

 private:
  boost::asio::ip::tcp::socket socket_;
};

class ScriptedPeer {
 public:
  using Script = std::function<void(PeerSocket&)>;

  explicit ScriptedPeer(Script script)
      : acceptor_(context_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this, script = std::move(script)] {
      boost::system::error_code ec;
      boost::asio::ip::tcp::socket socket(context_);
      acceptor_.accept(socket, ec);
      if (ec) return;
      PeerSocket peer(std::move(socket));
      script(peer);
    });
  }
  ~ScriptedPeer() { join(); }
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  std::uint16_t port() const { return port_; }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  boost::asio::io_context context_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// Runs `task` to completion on a context of its own and returns its value.
template <class T>
T run_task(boost::asio::io_context& context, boost::asio::awaitable<T> task) {
  std::optional<T> result;
  std::exception_ptr failure;
  boost::asio::co_spawn(context, std::move(task), [&](std::exception_ptr e, T value) {
    failure = e;
    if (!e) result = std::move(value);
  });
  context.restart();
  context.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

// A logged-on connection to `peer` (over 5.4 unless the peer answers otherwise).
inline BenchBolt::Connected connect_to(boost::asio::io_context& context, const ScriptedPeer& peer,
                                       std::string user = "", std::string password = "") {
  return run_task(context, BenchBolt::connect("127.0.0.1", peer.port(), std::move(user),
                                              std::move(password)));
}

}  // namespace lumivale::bench::testing
