// Bytes as the HTTP/2 frames a client sends to the gRPC listener after its connection preface:
// frames, HPACK header blocks, length prefixes, compressed flags and gzip payloads reach the real
// transport and dispatcher (a server of this process over a small graph, no users, loopback). The
// server must survive every input, and once the client has gone every byte it charged to the
// request budget must come back.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

// clang-format off
#include "server/asio.h"
// clang-format on

#include "core/graph/graph_store.h"
#include "core/graph/sample_graphs.h"
#include "core/storage/memory_limit.h"
#include "core/tx/shared_graph.h"
#include "libraries/register_libraries.h"
#include "server/auth/remote_peers.h"
#include "server/auth/shared_auth_catalog.h"
#include "server/grpc/server.h"
#include "server/registry/database_registry.h"
#include "server/request_budget.h"
#include "server/server_settings.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using namespace lumivale;  // NOLINT(google-build-using-namespace)
using fuzz::require;

struct Box {
  Box() {
    lumivale::libraries::register_libraries();
    core::set_working_set_reader_for_testing(
        []() -> std::optional<std::uint64_t> { return std::uint64_t{0}; });
    core::set_memory_limit(std::uint64_t{256} << 20);
    server::configure_request_budget(std::uint64_t{256} << 20);
    core::GraphStore graph;
    core::build_small_graph(graph);
    server::grpc_api::GrpcServerArgs args;
    args.listen_address = "127.0.0.1:0";
    args.registry = server::registry::DatabaseRegistry::in_memory(
        "neo4j", std::make_shared<core::SharedGraph>(std::move(graph)));
    args.auth_catalog = server::auth::SharedAuthCatalog::create();
    args.remote_peers = std::make_shared<server::auth::RemotePeerRule>(false);
    server::ServerSettings settings;
    settings.query_timeout = std::chrono::milliseconds(100);
    args.settings = std::make_shared<const server::ServerSettings>(settings);
    args.message_progress_timeout = std::chrono::milliseconds(200);
    grpc = server::grpc_api::start_grpc_server(std::move(args));
  }
  std::unique_ptr<server::grpc_api::GrpcServer> grpc;
};

Box& box() {
  static Box* b = new Box;
  return *b;
}

// Sends the preface and `bytes`, closes the sending side and reads until the server closes.
void exchange(unsigned short port, const std::uint8_t* data, std::size_t size) {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  boost::system::error_code connected;
  for (int attempt = 0; attempt < 100; ++attempt) {
    socket.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port), connected);
    if (connected != asio::error::interrupted) break;
    socket.close();
  }
  require(!connected, "cannot connect to the server: " + connected.message());
  std::thread reader([&] {
    char chunk[16384];
    boost::system::error_code ec;
    std::size_t received = 0;
    for (;;) {
      received += socket.read_some(asio::buffer(chunk), ec);
      if (ec) break;
      require(received < (std::size_t{64} << 20), "an answer of more than 64 MiB");
    }
  });
  static const std::string kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
  boost::system::error_code ec;
  asio::write(socket, asio::buffer(kPreface), ec);
  asio::write(socket, asio::buffer(data, size), ec);
  socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  reader.join();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Box& b = box();
  exchange(b.grpc->port(), data, size);
  // Calls still running give their charges back when they end; a statement ends within its
  // 100 ms time-out.
  server::RequestBudget& budget = server::RequestBudget::instance();
  for (int i = 0; budget.held() != 0; ++i) {
    require(i < 5000, "request bytes still charged 5 s after the client left: " +
                          std::to_string(budget.held()));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 0;
}
