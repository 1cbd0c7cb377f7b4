// What the targets that speak to a real HTTP server of the process share: the server on its own
// I/O threads over a small fixture graph (rebuilt once writes have grown it), with short time-outs
// and an API key, and one client connection per input that sends the bytes, closes its sending
// side and reads everything until the server closes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// clang-format off
#include "server/asio.h"
// clang-format on

#include "core/graph/graph_store.h"
#include "core/graph/sample_graphs.h"
#include "core/storage/memory_limit.h"
#include "core/tx/shared_graph.h"
#include "libraries/register_libraries.h"
#include "server/auth/shared_auth_catalog.h"
#include "server/http/http_server.h"
#include "server/registry/database_handle.h"
#include "server/registry/database_registry.h"
#include "tests/fuzz/fuzz_support.h"

namespace lumivale::fuzz {

inline constexpr char kKey[] = "lmv_fuzz0123456789abcdef";  // also in dict/http.dict
// The graph is rebuilt once the inputs' writes have grown it past this.
inline constexpr std::uint64_t kMaxGraphSize = 20'000;

// One server on its own I/O threads, rebuilt (with a fresh graph) when writes have grown it.
class Box {
 public:
  Box() {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }

  unsigned short port() {
    if (server_ &&
        registry_->default_database()->node_count() + registry_->default_database()->edge_count() >
            kMaxGraphSize) {
      server_->stop();
      server_.reset();
    }
    if (!server_) start();
    return port_;
  }
  server::http::HttpServer& server() { return *server_; }

 private:
  void start() {
    core::GraphStore graph;
    core::build_small_graph(graph);
    registry_ = server::registry::DatabaseRegistry::in_memory(
        "neo4j", std::make_shared<core::SharedGraph>(std::move(graph)));
    auto args = server::http::HttpServerArgs::make(
        registry_, server::auth::SharedAuthCatalog::create(), "127.0.0.1:0");
    args.api_key = kKey;
    args.api_base = "http://127.0.0.1:9";  // a relay never leaves the machine
    server::ServerSettings settings;
    settings.query_timeout = std::chrono::milliseconds(100);
    settings.transaction_timeout = std::chrono::milliseconds(200);
    args.settings = std::make_shared<const server::ServerSettings>(settings);
    args.limits.header_timeout = std::chrono::milliseconds(1000);
    args.limits.idle_timeout = std::chrono::milliseconds(1000);
    args.limits.body_timeout = std::chrono::milliseconds(1000);
    args.limits.write_timeout = std::chrono::milliseconds(1000);
    auto bound = boost::asio::co_spawn(
                     io_, server::http::bind_http_listener(io_.get_executor(), "127.0.0.1:0"),
                     boost::asio::use_future)
                     .get();
    port_ = bound->local_endpoint().port();
    server_ = std::make_shared<server::http::HttpServer>(std::move(args), bound);
    boost::asio::co_spawn(bound->get_executor(), server::http::start_http_server(server_),
                          boost::asio::detached);
  }

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ =
      boost::asio::make_work_guard(io_);
  std::vector<std::thread> threads_;
  std::shared_ptr<server::registry::DatabaseRegistry> registry_;
  std::shared_ptr<server::http::HttpServer> server_;
  unsigned short port_ = 0;
};

inline Box& box() {
  static Box* b = [] {
    libraries::register_libraries();
    // A statement's own charges are tested against the limit: the sanitizers' shadow memory would
    // put the process over any small limit at once.
    core::set_working_set_reader_for_testing(
        []() -> std::optional<std::uint64_t> { return std::uint64_t{0}; });
    core::set_memory_limit(std::uint64_t{64} << 20);
    return new Box;
  }();
  return *b;
}

// Sends `bytes`, closes the sending side and reads everything the server sends until it closes.
inline std::string exchange(unsigned short port, std::string_view bytes) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  // A signal (libFuzzer's own timers among them) may interrupt the connect: try again.
  boost::system::error_code connected;
  for (int attempt = 0; attempt < 100; ++attempt) {
    socket.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), port),
                   connected);
    if (connected != boost::asio::error::interrupted) break;
    socket.close();
  }
  require(!connected, "cannot connect to the server: " + connected.message());
  socket.set_option(boost::asio::ip::tcp::no_delay(true));
  // A reply larger than the socket buffers must not stall the server while we still write.
  std::string received;
  std::thread reader([&] {
    char chunk[16384];
    boost::system::error_code ec;
    for (;;) {
      const std::size_t n = socket.read_some(boost::asio::buffer(chunk), ec);
      if (ec) break;
      received.append(chunk, n);
      require(received.size() < (std::size_t{256} << 20), "an answer of more than 256 MiB");
    }
  });
  boost::system::error_code ec;
  boost::asio::write(socket, boost::asio::buffer(bytes.data(), bytes.size()), ec);
  socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
  reader.join();
  return received;
}

// The connection task ends once the peer is gone; gives it a moment to leave the server's count.
inline void require_connections_closed(Box& b) {
  for (int i = 0; b.server().open_connections() != 0; ++i) {
    require(i < 2000, "a connection still counted 2 s after the client left");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace lumivale::fuzz
