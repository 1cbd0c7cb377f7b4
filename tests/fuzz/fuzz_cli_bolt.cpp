// Bytes as a server's side of a Bolt connection, read by the shell's Bolt client: the first four
// bytes answer the version handshake, the rest is what the server sends after it, then the
// server closes its sending side. The client connects (HELLO, LOGON), runs a statement, a
// transaction and the completion queries, and says goodbye; the first result is printed in
// every output format. Every step must end with a value or an
// error text, never hang (the bytes run out) or crash, whatever the server sends.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

// clang-format off
#include "server/asio.h"
// clang-format on

#include "cli/bolt_client/client.h"
#include "cli/display/result_display.h"
#include "cli/runtime.h"
#include "tests/fuzz/fuzz_support.h"

namespace lumivale::fuzz {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// The fake server: one acceptor on a loopback port, served by its own thread one client at a time.
class Peer {
 public:
  Peer() : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {}
  unsigned short port() const { return acceptor_.local_endpoint().port(); }

  // Accepts one client, reads its 20-byte handshake, sends `bytes`, closes the sending side
  // and drops whatever the client sends until it closes. The port is closed once the client is
  // in: the shell's attempts to connect again are refused at once, as by a server gone.
  std::thread serve(std::string bytes) {
    return std::thread([this, bytes = std::move(bytes)] {
      boost::system::error_code ec;
      tcp::socket socket(io_);
      acceptor_.accept(socket, ec);
      acceptor_.close(ec);
      if (!socket.is_open()) return;
      ec.clear();
      char handshake[20];
      asio::read(socket, asio::buffer(handshake), ec);
      if (!ec) asio::write(socket, asio::buffer(bytes), ec);
      socket.shutdown(tcp::socket::shutdown_send, ec);
      char sink[4096];
      while (!ec) socket.read_some(asio::buffer(sink), ec);
    });
  }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
};

void check(const cli::BackendStatus& status) {
  if (!status.ok()) require(!status.error().empty(), "a failure without a text");
}

void run_session(cli::ShellRuntime& runtime, const cli::bolt::ConnectOptions& options) {
  auto connected = cli::bolt::BoltClient::connect(runtime, options);
  if (!connected.ok()) {
    require(!connected.error().empty(), "a failed connection without a text");
    return;
  }
  cli::ShellBackend& client = *connected.value();
  auto result = client.run("MATCH (n) RETURN n, 1 AS x", {});
  if (result.ok()) {
    // Whatever the server sent is shown in every format (short or long rows, any values).
    std::ostringstream out, err;
    const cli::ShellOutput output{&out, &err, std::size_t{80}};
    for (cli::OutputFormat format :
         {cli::OutputFormat::Table, cli::OutputFormat::Json, cli::OutputFormat::Csv}) {
      cli::print_result(output, result.value(), format);
    }
  } else {
    require(!result.error().empty(), "a failed statement without a text");
  }
  check(client.begin());
  auto second = client.run("RETURN 1", {});
  if (!second.ok()) require(!second.error().empty(), "a failed statement without a text");
  check(client.commit());
  check(client.use_database("other"));
  (void)client.schema_names();
  (void)client.graph_counts();
  (void)client.describe_target();
  client.close();
}

}  // namespace
}  // namespace lumivale::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumivale;
  using namespace lumivale::fuzz;
  static cli::ShellRuntime* runtime = new cli::ShellRuntime;
  Peer peer;  // a port of its own for each input
  std::thread server = peer.serve(std::string(reinterpret_cast<const char*>(data), size));
  cli::bolt::ConnectOptions options;
  options.address = "127.0.0.1:" + std::to_string(peer.port());
  options.user = "neo4j";
  options.password = "secret";
  run_session(*runtime, options);  // the client's socket is closed when it returns
  server.join();
  return 0;
}
