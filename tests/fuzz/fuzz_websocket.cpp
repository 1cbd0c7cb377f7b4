// Bytes as one client's side of a WebSocket connection to a real HTTP server of this process, sent
// behind a valid upgrade request to /ws. First byte even: the rest are raw frames as the client
// wrote them (masked or not, fragmented, control frames, any opcode and length); odd: the rest is
// split at 0xFF bytes into text messages, each sent as one masked frame, so that the query
// messages (their JSON, parameters and statements) are reached as often as the framing. The
// client then closes its sending side and reads to the end. What comes back must be the 101
// answer and then whole frames a server may send: unmasked, known opcodes, control frames short
// and unfragmented, and every text message a JSON object with a String "type"; afterwards the
// connection is gone from the server's count.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cypher/functions/json.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/http_server_fixture.h"

namespace lumivale::fuzz {
namespace {

namespace json = cypher::functions;

std::string upgrade_request() {
  return std::string(
             "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
             "X-Api-Key: ") +
         kKey + "\r\n\r\n";
}

// One text message as a masked, final frame.
void append_text_frame(std::string& out, std::string_view payload) {
  out.push_back(static_cast<char>(0x81));
  const std::size_t n = payload.size();
  if (n < 126) {
    out.push_back(static_cast<char>(0x80 | n));
  } else if (n < 65536) {
    out.push_back(static_cast<char>(0x80 | 126));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n & 0xFF));
  } else {
    out.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>(n >> shift));
  }
  constexpr std::uint8_t kMask[4] = {0x12, 0x34, 0x56, 0x78};
  for (std::uint8_t m : kMask) out.push_back(static_cast<char>(m));
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<char>(payload[i] ^ kMask[i % 4]));
}

void check_text_message(std::string_view text) {
  const json::JsonParse parsed = json::parse_json(text);
  require(parsed.value.has_value(), "a text message that is not JSON: " + std::string(text));
  const auto* object = std::get_if<json::JsonObject>(&parsed.value->data);
  require(object != nullptr, "a text message that is not an object");
  const auto type = object->find("type");
  require(type != object->end() && std::holds_alternative<std::string>(type->second.data),
          "a text message without a String type");
}

// The server's frames after its 101 answer.
void check_frames(std::string_view received) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(received[i]); };
  std::string message;
  bool in_message = false;
  bool message_is_text = false;
  while (!received.empty()) {
    require(received.size() >= 2, "a frame header cut short");
    const bool fin = (byte(0) & 0x80) != 0;
    const std::uint8_t opcode = byte(0) & 0x0F;
    require((byte(0) & 0x70) == 0, "a frame with reserved bits set");
    require((byte(1) & 0x80) == 0, "a masked frame from the server");
    std::uint64_t length = byte(1) & 0x7F;
    std::size_t header = 2;
    if (length == 126 || length == 127) {
      const std::size_t extended = length == 126 ? 2 : 8;
      require(received.size() >= 2 + extended, "a frame header cut short");
      length = 0;
      for (std::size_t i = 0; i < extended; ++i) length = (length << 8) | byte(2 + i);
      header += extended;
    }
    require(received.size() - header >= length, "a frame cut short");
    const std::string_view payload = received.substr(header, static_cast<std::size_t>(length));
    if (opcode >= 0x8) {
      require(opcode == 0x8 || opcode == 0x9 || opcode == 0xA, "an unknown control opcode");
      require(fin && length <= 125, "a control frame fragmented or too long");
    } else {
      require(opcode <= 0x2, "an unknown data opcode");
      require((opcode == 0) == in_message, "a continuation frame out of place");
      if (opcode != 0) message_is_text = opcode == 0x1;
      message.append(payload);
      in_message = !fin;
      if (fin) {
        if (message_is_text) check_text_message(message);
        message.clear();
      }
    }
    received.remove_prefix(header + static_cast<std::size_t>(length));
  }
}

}  // namespace
}  // namespace lumivale::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumivale::fuzz;
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string sent = upgrade_request();
  if ((data[0] & 1) == 0) {
    sent.append(rest);
  } else {
    std::size_t from = 0;
    while (from <= rest.size()) {
      const std::size_t cut = rest.find('\xFF', from);
      const std::size_t to = cut == std::string_view::npos ? rest.size() : cut;
      append_text_frame(sent, rest.substr(from, to - from));
      if (cut == std::string_view::npos) break;
      from = cut + 1;
    }
  }
  Box& b = box();
  const std::string received = exchange(b.port(), sent);
  const std::size_t head_end = received.find("\r\n\r\n");
  require(received.starts_with("HTTP/1.1 101 ") && head_end != std::string::npos,
          "the upgrade was not answered with 101");
  check_frames(std::string_view(received).substr(head_end + 4));
  require_connections_closed(b);
  return 0;
}
