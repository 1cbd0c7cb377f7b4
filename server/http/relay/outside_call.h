// One blocking HTTP POST to the outside service behind `api_base`: a fresh client per call (no
// connection survives it), redirects only to http and https, time bounds so that a slow or silent
// service cannot hold a blocking-pool thread for ever, and answers 400–599 reported as failures.
// The answer body goes to a caller's sink piece by piece, as each read returns.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumivale::server::http::relay {

// The most answer bytes a share or feedback relay reads.
inline constexpr std::size_t kAnswerLimit = 10'485'760;
// The largest piece one read hands to the sink.
inline constexpr std::size_t kReadPiece = 4096;

// Zero means no bound.
struct CallBounds {
  std::chrono::milliseconds connect{0};
  // The whole call, from the first connection to the last answer byte.
  std::chrono::milliseconds total{0};
  // The longest wait for the next byte from the service (headers included).
  std::chrono::milliseconds silence{0};
};

// The share and feedback relays: 10 s to connect, 60 s in all. The chat: 10 s to connect, and
// 120 s without a byte. The environment variable LUMIVALE_TEST_RELAY_TIMEOUT_MS (read once) caps
// every bound, so tests never wait that long.
CallBounds answer_bounds();
CallBounds stream_bounds();

// `base` with every trailing "/" removed (only that character), then `path`.
std::string relay_address(std::string_view base, std::string_view path);

struct OutsideRequest {
  std::string url;
  std::string body;
  // "Name: value" lines, sent in this order; the client adds only Host, Accept and the length.
  std::vector<std::string> headers;
  CallBounds bounds;
};

struct CallResult {
  // The status of the service's final answer (after redirects), 0 when none arrived.
  int status = 0;
  // Set when the call failed: the client's description; "http status: N" for an answer 400–599,
  // whose body is not read.
  std::optional<std::string> failure;
  // The answer arrived but its body did not arrive whole (the transfer broke, or the sink
  // stopped it).
  bool body_broken = false;
  // The sink asked to stop.
  bool stopped = false;
};

// Takes each piece of the answer body (at most kReadPiece bytes); false stops the transfer.
using BodySink = std::function<bool(std::string_view)>;

// Sends `request` as POST and feeds the answer's body to `sink`; blocks until the call ends.
CallResult call_outside(const OutsideRequest& request, const BodySink& sink);

// The sink of a whole-answer read: collects up to kAnswerLimit bytes, stops beyond.
struct AnswerText {
  std::string bytes;
  bool too_long = false;
  BodySink sink();
};

// Makes every call running or to come fail at once (the server is stopping).
void stop_outside_calls();

}  // namespace lumivale::server::http::relay
