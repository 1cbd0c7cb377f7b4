// Bytes as one client's HTTP/2 frames after the connection preface (which the target sends
// itself, so that every input reaches the HTTP/2 session), sent to a real HTTP server of this
// process on a loopback port: header blocks, HPACK references, bodies left unfinished, trailers,
// resets and window updates meet the session's flow control and its charges to the request
// budget. What comes back must be whole HTTP/2 frames starting with the server's SETTINGS; once
// the connection is gone, it has left the server's count and given back every byte it charged.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include "server/request_budget.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/http_server_fixture.h"

namespace lumivale::fuzz {
namespace {

constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

void check_frames(std::string_view received) {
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

// The charges of a closed connection are given back on its executor, and those of a request
// when its handler is done: both within a moment.
void require_budget_returned() {
  const server::RequestBudget& budget = server::RequestBudget::instance();
  for (int i = 0; i < 2000 && budget.held() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  require(budget.held() == 0,
          "the request budget still holds " + std::to_string(budget.held()) + " bytes");
}

}  // namespace
}  // namespace lumivale::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumivale::fuzz;
  std::string sent(kPreface);
  sent.append(reinterpret_cast<const char*>(data), size);
  Box& b = box();
  const std::string received = exchange(b.port(), sent);
  check_frames(received);
  require_connections_closed(b);
  require_budget_returned();
  return 0;
}
