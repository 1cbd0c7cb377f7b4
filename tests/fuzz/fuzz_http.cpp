// Bytes as one client's side of an HTTP connection, sent to a real HTTP server of this process on
// a loopback port: HTTP/1.1 requests (kept alive, pipelined, chunked, with bodies), or HTTP/2 when
// the bytes begin with the connection preface. The router, the API-key check, the cross-origin
// layer, the body limits, the extractors and the handlers see them as they would a client's. The
// client then closes its sending side and reads to the end. What comes back must be a sequence of
// whole HTTP/1.1 answers, one at most per request the bytes hold and each with a status a server
// may send, or whole HTTP/2 frames starting with the server's SETTINGS; afterwards the connection
// is gone from the server's count, so nothing of it is left running.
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
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
// clang-format on

#include "core/graph/graph_store.h"
#include "core/graph/sample_graphs.h"
#include "core/storage/memory_limit.h"
#include "core/tx/shared_graph.h"
#include "cypher/libraries/register_libraries.h"
#include "server/auth/shared_auth_catalog.h"
#include "server/http/http_server.h"
#include "server/registry/database_handle.h"
#include "server/registry/database_registry.h"
#include "tests/fuzz/fuzz_support.h"

namespace lumivale::fuzz {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
using server::http::HttpServer;

constexpr char kKey[] = "lmv_fuzz0123456789abcdef";  // also in dict/http.dict
constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
// The graph is rebuilt once the inputs' writes have grown it past this.
constexpr std::uint64_t kMaxGraphSize = 20'000;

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
  HttpServer& server() { return *server_; }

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
    auto bound =
        asio::co_spawn(io_, server::http::bind_http_listener(io_.get_executor(), "127.0.0.1:0"),
                       asio::use_future)
            .get();
    port_ = bound->local_endpoint().port();
    server_ = std::make_shared<HttpServer>(std::move(args), bound);
    asio::co_spawn(bound->get_executor(), server::http::start_http_server(server_), asio::detached);
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::vector<std::thread> threads_;
  std::shared_ptr<server::registry::DatabaseRegistry> registry_;
  std::shared_ptr<HttpServer> server_;
  unsigned short port_ = 0;
};

Box& box() {
  static Box* b = [] {
    cypher::libraries::register_libraries();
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
std::string exchange(unsigned short port, std::string_view bytes) {
  asio::io_context io;
  tcp::socket socket(io);
  // A signal (libFuzzer's own timers among them) may interrupt the connect: try again.
  boost::system::error_code connected;
  for (int attempt = 0; attempt < 100; ++attempt) {
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), connected);
    if (connected != asio::error::interrupted) break;
    socket.close();
  }
  require(!connected, "cannot connect to the server: " + connected.message());
  socket.set_option(tcp::no_delay(true));
  // A reply larger than the socket buffers must not stall the server while we still write.
  std::string received;
  std::thread reader([&] {
    char chunk[16384];
    boost::system::error_code ec;
    for (;;) {
      const std::size_t n = socket.read_some(asio::buffer(chunk), ec);
      if (ec) break;
      received.append(chunk, n);
      require(received.size() < (std::size_t{256} << 20), "an answer of more than 256 MiB");
    }
  });
  boost::system::error_code ec;
  asio::write(socket, asio::buffer(bytes.data(), bytes.size()), ec);
  socket.shutdown(tcp::socket::shutdown_send, ec);
  reader.join();
  return received;
}

// The methods of the whole requests at the front of `bytes`, read by the same parser the server
// uses: a server may answer each of them and one more that it refused.
std::vector<std::string> request_methods(std::string_view bytes) {
  std::vector<std::string> methods;
  while (!bytes.empty()) {
    beast::http::request_parser<beast::http::string_body> parser;
    parser.eager(true);
    parser.header_limit(64 * 1024);
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    beast::error_code ec;
    std::size_t used = 0;
    while (!parser.is_done()) {
      const std::size_t n = parser.put(asio::buffer(bytes.data() + used, bytes.size() - used), ec);
      used += n;
      if (ec || n == 0) break;
    }
    if (!parser.is_done()) {
      // A request refused after its request line is still answered as that method (a HEAD
      // refusal carries no body): the server has read as much.
      if (!parser.get().method_string().empty()) methods.emplace_back(parser.get().method_string());
      break;
    }
    methods.emplace_back(parser.get().method_string());
    bytes.remove_prefix(used);
  }
  return methods;
}

void check_http1(std::string_view sent, std::string_view received) {
  const std::vector<std::string> methods = request_methods(sent);
  std::size_t answers = 0;
  while (!received.empty()) {
    beast::http::response_parser<beast::http::string_body> parser;
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    // A HEAD answer announces the length of the body it does not carry.
    if (answers < methods.size() && methods[answers] == "HEAD") parser.skip(true);
    beast::error_code ec;
    std::size_t used = 0;
    while (!parser.is_done()) {
      const std::size_t n =
          parser.put(asio::buffer(received.data() + used, received.size() - used), ec);
      used += n;
      if (ec == beast::http::error::need_more && used == received.size()) {
        // An answer without a length runs to the end of the connection.
        parser.put_eof(ec);
        break;
      }
      require(!ec, "an answer that is not HTTP/1.1: " + ec.message());
      require(n != 0, "an answer cut short");
    }
    require(parser.is_done(), "an answer cut short");
    const unsigned status = parser.get().result_int();
    require(status == 100 || (status >= 200 && status <= 599),
            "an answer with status " + std::to_string(status));
    require(parser.get().version() == 11 || parser.get().version() == 10,
            "an answer that is not HTTP/1.x");
    received.remove_prefix(used);
    if (status == 100) continue;  // "go on" before a body, not the answer
    ++answers;
    require(answers <= methods.size() + 1, "more answers than requests");
  }
}

void check_http2(std::string_view received) {
  bool first = true;
  while (!received.empty()) {
    require(received.size() >= 9, "an HTTP/2 frame header cut short");
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(received[i]); };
    const std::size_t length = (std::size_t{byte(0)} << 16) | (std::size_t{byte(1)} << 8) | byte(2);
    const std::uint8_t type = byte(3);
    if (first) require(type == 4 && (byte(4) & 1) == 0, "the server's first frame is not SETTINGS");
    first = false;
    require(length <= 16384, "an HTTP/2 frame over the default frame size");
    require(received.size() - 9 >= length, "an HTTP/2 frame cut short");
    received.remove_prefix(9 + length);
  }
}

}  // namespace
}  // namespace lumivale::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumivale::fuzz;
  const std::string_view sent(reinterpret_cast<const char*>(data), size);
  Box& b = box();
  const std::string received = exchange(b.port(), sent);
  if (sent.starts_with(kPreface)) {
    check_http2(received);
  } else {
    check_http1(sent, received);
  }
  // The connection task ends once the peer is gone; give it a moment to leave the count.
  for (int i = 0; b.server().open_connections() != 0; ++i) {
    require(i < 2000, "a connection still counted 2 s after the client left");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 0;
}
