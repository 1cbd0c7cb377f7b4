// Bytes as one client's side of an HTTP connection, sent to a real HTTP server of this process on
// a loopback port: HTTP/1.1 requests (kept alive, pipelined, chunked, with bodies), or HTTP/2 when
// the bytes begin with the connection preface. The router, the API-key check, the cross-origin
// layer, the body limits, the extractors and the handlers see them as they would a client's. The
// client then closes its sending side and reads to the end. What comes back must be a sequence of
// whole HTTP/1.1 answers, one at most per request the bytes hold and each with a status a server
// may send, or whole HTTP/2 frames starting with the server's SETTINGS; afterwards the connection
// is gone from the server's count, so nothing of it is left running.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

// clang-format off
#include "server/asio.h"
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
// clang-format on

#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/http_server_fixture.h"

namespace lumivale::fuzz {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;

constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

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
  require_connections_closed(b);
  return 0;
}
