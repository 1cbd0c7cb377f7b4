// An in-process Bolt server on a loopback port and a small blocking client speaking raw Bolt
// through the server's own codec, for the connection tests.
#pragma once

#include <sys/socket.h>

#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/tx/shared_graph.h"
#include "server/asio.h"
#include "server/auth/role.h"
#include "server/auth/shared_auth_catalog.h"
#include "server/bolt/framing.h"
#include "server/bolt/handler.h"
#include "server/bolt/listener.h"
#include "server/bolt/messages.h"
#include "server/packstream/decode.h"
#include "server/packstream/encode.h"
#include "server/packstream/value.h"
#include "server/registry/database_registry.h"

// Asio's TLS streams after our Asio header, which configures Asio for the compiler in use.
// clang-format off
#include <boost/asio/ssl.hpp>
// clang-format on

namespace lumivale::server::bolt::testing {

using packstream::PackStreamValue;
using PS = PackStreamValue;

struct TestServerOptions {
  std::vector<IpNetwork> allow_list;
  int permits = kMaxBoltConnections;
  // user:password of an ADMIN; none leaves authentication off.
  std::optional<std::pair<std::string, std::string>> user;
  std::optional<std::chrono::milliseconds> query_timeout;
  // Present: connections speak TLS.
  std::shared_ptr<boost::asio::ssl::context> tls;
  std::chrono::milliseconds handshake_timeout{10000};
  std::chrono::milliseconds idle_timeout{120000};
  std::chrono::seconds recv_timeout_hint{120};
  std::optional<std::chrono::milliseconds> transaction_timeout =
      BoltSettings::kDefaultTransactionTimeout;
  std::optional<std::chrono::milliseconds> idle_stream_timeout =
      BoltSettings::kDefaultIdleStreamTimeout;
  // Fills the default database before the server starts.
  std::function<void(core::GraphStore&)> populate;
  // Then works on it through transactions (loading through Cypher, creating indexes).
  std::function<void(core::SharedGraph&)> populate_shared;
  std::optional<std::chrono::microseconds> inline_read_budget =
      ServerSettings::kDefaultInlineReadBudget;
  // Connection loops, one thread each; the accept loop has a thread of its own.
  int io_threads = 4;
};

class TestBoltServer {
 public:
  explicit TestBoltServer(TestServerOptions options = {});
  ~TestBoltServer();
  unsigned short port() const { return port_; }
  BoltServerState& state() { return *state_; }

 private:
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
  std::shared_ptr<BoltServerState> state_;
  std::shared_ptr<BoltAcceptor> acceptor_;
  unsigned short port_ = 0;
};

class TestBoltClient {
 public:
  explicit TestBoltClient(unsigned short port);

  // Sends magic and proposals, returns the 4-byte answer (empty when the server closed first).
  std::vector<std::uint8_t> handshake(std::vector<std::uint8_t> proposals = {0, 8, 8, 5});
  void send_raw(const std::vector<std::uint8_t>& bytes);
  // Encodes and frames a message (chunked).
  void send(const PS& message);
  std::vector<std::uint8_t> message_bytes(const PS& message);
  // The next whole message, decoded; none when the connection closed. Empty chunks between
  // messages (the server's keep-alives) are skipped and counted.
  std::optional<PS> receive();
  std::size_t keep_alives() const { return keep_alives_; }
  // Whether the server closed the connection without sending (another) byte within `wait`.
  bool closed_without_bytes(std::chrono::milliseconds wait = std::chrono::milliseconds(3000));
  // Reads messages without decoding them until one that is not a RECORD; returns the number of
  // RECORDs and the last message's tag (0 when the connection closed).
  std::pair<std::uint64_t, std::uint8_t> count_records();
  // Whether the last message count_records stopped at was SUCCESS {has_more: true}.
  bool last_has_more() const { return last_has_more_; }
  // How many bytes are readable right now without blocking.
  std::size_t available();
  // Hands the connected (and usually logged-in) socket over to a client with an event loop of
  // its own; this client is unusable afterwards.
  boost::asio::ip::tcp::socket::native_handle_type release_socket() { return socket_.release(); }
  // A small fixed receive buffer (no automatic growth), so a client that stops reading makes the
  // server's sends wait soon.
  void set_receive_buffer(int bytes) {
    socket_.set_option(boost::asio::socket_base::receive_buffer_size(bytes));
  }

  // Convenience: HELLO+LOGON (none scheme or basic).
  void login(std::optional<std::pair<std::string, std::string>> basic = std::nullopt);
  static PS run_message(std::string query, PS::Map parameters = {}, PS::Map extra = {});
  static PS pull_message(std::int64_t n = -1, std::optional<std::int64_t> qid = std::nullopt);
  // RUN then PULL {n}; every answer up to and including the PULL's last.
  std::vector<PS> run_pull(std::string query, PS::Map parameters = {}, std::int64_t n = -1);

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  bool last_has_more_ = false;
  std::size_t keep_alives_ = 0;
  // Bytes read ahead by count_records, kept for its next call.
  std::vector<std::uint8_t> count_buffer_;
  std::size_t count_have_ = 0;
  std::size_t count_pos_ = 0;
};

// The tag of a message structure (0x70 SUCCESS, 0x71 RECORD, 0x7E IGNORED, 0x7F FAILURE).
std::uint8_t tag_of(const PS& message);
// The metadata map of SUCCESS or FAILURE; the value list of RECORD.
const PS::Map& metadata_of(const PS& message);
const PS::List& record_values(const PS& message);
// metadata[key] or nullptr.
const PS* meta(const PS& message, std::string_view key);
std::string failure_code(const PS& message);
std::string failure_message(const PS& message);
std::vector<std::string> keys_of(const PS::Map& map);

// ---- Definitions ----

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

inline TestBoltServer::TestBoltServer(TestServerOptions options) {
  work_.emplace(io_.get_executor());
  state_ = std::make_shared<BoltServerState>();
  core::GraphStore graph;
  if (options.populate) options.populate(graph);
  auto shared = std::make_shared<core::SharedGraph>(std::move(graph));
  if (options.populate_shared) options.populate_shared(*shared);
  state_->registry = registry::DatabaseRegistry::in_memory("lumivale", std::move(shared));
  state_->auth = auth::SharedAuthCatalog::create();
  if (options.user) {
    state_->auth->add_user(options.user->first, options.user->second, auth::Role::ADMIN);
  }
  state_->allow_list = options.allow_list;
  state_->tls = options.tls;
  auto settings = std::make_shared<BoltSettings>();
  settings->query_timeout = options.query_timeout;
  settings->handshake_timeout = options.handshake_timeout;
  settings->idle_timeout = options.idle_timeout;
  settings->recv_timeout_hint = options.recv_timeout_hint;
  settings->transaction_timeout = options.transaction_timeout;
  settings->idle_stream_timeout = options.idle_stream_timeout;
  settings->inline_read_budget = options.inline_read_budget;
  state_->settings = settings;
  while (state_->permits.available() > options.permits) state_->permits.try_acquire();
  state_->loops = std::make_shared<ConnectionLoops>(static_cast<unsigned>(options.io_threads));
  threads_.emplace_back([this] { io_.run(); });
  std::promise<std::shared_ptr<BoltAcceptor>> bound;
  asio::co_spawn(
      io_,
      [&]() -> asio::awaitable<void> {
        bound.set_value(co_await bind_bolt_listener(io_.get_executor(), "127.0.0.1:0"));
      },
      asio::detached);
  acceptor_ = bound.get_future().get();
  port_ = acceptor_->local_endpoint().port();
  asio::co_spawn(acceptor_->get_executor(), bolt_accept_loop(acceptor_, state_), asio::detached);
}

inline TestBoltServer::~TestBoltServer() {
  close_bolt_listener(acceptor_);
  work_.reset();
  // Give closing connections a moment to finish, then stop whatever still waits on a client.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  io_.stop();
  for (std::thread& t : threads_) t.join();
  state_->loops->stop();
  wait_for_blocking_tasks();
  state_->loops->close();
}

inline TestBoltClient::TestBoltClient(unsigned short port) : socket_(io_) {
  socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  socket_.set_option(tcp::no_delay(true));
}

inline std::vector<std::uint8_t> TestBoltClient::handshake(std::vector<std::uint8_t> proposals) {
  std::vector<std::uint8_t> bytes = {0x60, 0x60, 0xB0, 0x17};
  proposals.resize(16, 0);
  bytes.insert(bytes.end(), proposals.begin(), proposals.end());
  send_raw(bytes);
  std::vector<std::uint8_t> answer(4);
  boost::system::error_code ec;
  asio::read(socket_, asio::buffer(answer), ec);
  if (ec) return {};
  return answer;
}

inline void TestBoltClient::send_raw(const std::vector<std::uint8_t>& bytes) {
  boost::system::error_code ec;
  asio::write(socket_, asio::buffer(bytes), ec);
}

inline std::vector<std::uint8_t> TestBoltClient::message_bytes(const PS& message) {
  std::vector<std::uint8_t> encoded;
  packstream::encode_value(message, encoded);
  std::vector<std::uint8_t> framed;
  append_chunked(framed, encoded);
  return framed;
}

inline void TestBoltClient::send(const PS& message) { send_raw(message_bytes(message)); }

inline std::optional<PS> TestBoltClient::receive() {
  std::vector<std::uint8_t> message;
  for (;;) {
    std::uint8_t header[2];
    boost::system::error_code ec;
    asio::read(socket_, asio::buffer(header), ec);
    if (ec) return std::nullopt;
    const std::size_t n = (std::size_t{header[0]} << 8) | header[1];
    if (n == 0 && message.empty()) {
      ++keep_alives_;
      continue;
    }
    if (n == 0) break;
    const std::size_t old = message.size();
    message.resize(old + n);
    asio::read(socket_, asio::buffer(message.data() + old, n), ec);
    if (ec) return std::nullopt;
  }
  return packstream::decode_value(message);
}

inline bool TestBoltClient::closed_without_bytes(std::chrono::milliseconds wait) {
  // A blocking read with a receive time-out: end of stream means closed.
  struct timeval tv {
    static_cast<time_t>(wait.count() / 1000), static_cast<suseconds_t>((wait.count() % 1000) * 1000)
  };
  ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::uint8_t byte;
  boost::system::error_code ec;
  const std::size_t n = socket_.read_some(asio::buffer(&byte, 1), ec);
  return n == 0 && (ec == asio::error::eof || ec == asio::error::connection_reset);
}

inline std::pair<std::uint64_t, std::uint8_t> TestBoltClient::count_records() {
  std::vector<std::uint8_t>& buf = count_buffer_;
  if (buf.empty()) buf.resize(1 << 16);
  std::size_t& have = count_have_;
  std::size_t& pos = count_pos_;
  std::uint64_t records = 0;
  bool at_message_start = true;
  auto need = [&](std::size_t n) -> bool {
    while (have - pos < n) {
      if (pos > 0) {
        std::memmove(buf.data(), buf.data() + pos, have - pos);
        have -= pos;
        pos = 0;
      }
      if (have + n > buf.size()) buf.resize(have + n);
      boost::system::error_code ec;
      const std::size_t got =
          socket_.read_some(asio::buffer(buf.data() + have, buf.size() - have), ec);
      if (ec) return false;
      have += got;
    }
    return true;
  };
  std::uint8_t tag = 0;
  for (;;) {
    if (!need(2)) return {records, 0};
    const std::size_t n = (std::size_t{buf[pos]} << 8) | buf[pos + 1];
    pos += 2;
    if (n == 0 && at_message_start) {
      ++keep_alives_;
      continue;
    }
    if (n == 0) {
      at_message_start = true;
      if (tag != kRecordTag) return {records, tag};
      ++records;
      continue;
    }
    if (!need(n)) return {records, 0};
    if (at_message_start) {
      tag = buf[pos + 1];
      // B1 70 A1 88 "has_more" C3: a lone has_more entry.
      last_has_more_ =
          tag == kSuccessTag && n == 13 && buf[pos + 2] == 0xA1 && buf[pos + 12] == 0xC3;
    }
    at_message_start = false;
    pos += n;
  }
}

inline std::size_t TestBoltClient::available() { return socket_.available(); }

inline PS TestBoltClient::run_message(std::string query, PS::Map parameters, PS::Map extra) {
  return PS::structure(kRunTag, {PS::string(std::move(query)), PS::map(std::move(parameters)),
                                 PS::map(std::move(extra))});
}

inline PS TestBoltClient::pull_message(std::int64_t n, std::optional<std::int64_t> qid) {
  PS::Map extra;
  extra.emplace_back("n", PS::integer(n));
  if (qid) extra.emplace_back("qid", PS::integer(*qid));
  return PS::structure(kPullTag, {PS::map(std::move(extra))});
}

inline void TestBoltClient::login(std::optional<std::pair<std::string, std::string>> basic) {
  if (handshake() != std::vector<std::uint8_t>{0, 0, 8, 5}) throw std::runtime_error("handshake");
  PS::Map hello;
  hello.emplace_back("user_agent", PS::string("test/1.0"));
  send(PS::structure(kHelloTag, {PS::map(std::move(hello))}));
  auto h = receive();
  if (!h || tag_of(*h) != kSuccessTag) throw std::runtime_error("HELLO refused");
  PS::Map auth;
  if (basic) {
    auth.emplace_back("scheme", PS::string("basic"));
    auth.emplace_back("principal", PS::string(basic->first));
    auth.emplace_back("credentials", PS::string(basic->second));
  } else {
    auth.emplace_back("scheme", PS::string("none"));
  }
  send(PS::structure(kLogonTag, {PS::map(std::move(auth))}));
  auto l = receive();
  if (!l || tag_of(*l) != kSuccessTag) throw std::runtime_error("LOGON refused");
}

inline std::vector<PS> TestBoltClient::run_pull(std::string query, PS::Map parameters,
                                                std::int64_t n) {
  std::vector<std::uint8_t> bytes =
      message_bytes(run_message(std::move(query), std::move(parameters)));
  std::vector<std::uint8_t> pull = message_bytes(pull_message(n));
  bytes.insert(bytes.end(), pull.begin(), pull.end());
  send_raw(bytes);
  std::vector<PS> out;
  auto run = receive();
  if (!run) return out;
  out.push_back(*run);
  for (;;) {
    auto m = receive();
    if (!m) break;
    out.push_back(*m);
    if (tag_of(*m) != kRecordTag) break;
  }
  return out;
}

inline std::uint8_t tag_of(const PS& message) { return message.as_structure().tag; }

inline const PS::Map& metadata_of(const PS& message) {
  return message.as_structure().fields.at(0).as_map();
}

inline const PS::List& record_values(const PS& message) {
  return message.as_structure().fields.at(0).as_list();
}

inline const PS* meta(const PS& message, std::string_view key) {
  return packstream::find_key(metadata_of(message), key);
}

inline std::string failure_code(const PS& message) {
  if (tag_of(message) != kFailureTag)
    return "(not a failure: " + packstream::debug_text(message) + ")";
  const PS* code = meta(message, "code");
  if (!code) code = meta(message, "neo4j_code");
  return code ? code->as_string() : "";
}

inline std::string failure_message(const PS& message) {
  const PS* m = meta(message, "message");
  return m ? m->as_string() : "";
}

inline std::vector<std::string> keys_of(const PS::Map& map) {
  std::vector<std::string> out;
  for (const auto& [k, v] : map) out.push_back(k);
  return out;
}

}  // namespace lumivale::server::bolt::testing
