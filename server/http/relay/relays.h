// The routes that pass a request on to the outside service named by `api_base` and hand its
// answer back: POST /api/share-query and POST /api/feedback (open without the API key: the
// browser application calls them from public pages) and POST /api/ai/chat, whose answer streams
// back as server-sent events while it arrives. Each outgoing call runs on the blocking pool; at
// most kMaxRelayCalls run at once, over the three routes together.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cypher/functions/json.h"
#include "server/asio.h"
#include "server/http/http_state.h"
#include "server/http/relay/outside_call.h"
#include "server/http/request.h"

namespace lumivale::server::http::relay {

inline constexpr int kMaxRelayCalls = 16;

// One of the kMaxRelayCalls slots, held while a call runs; move-only.
class RelayPermit {
 public:
  // A slot, or none when every one is taken.
  static std::optional<RelayPermit> take();
  RelayPermit(RelayPermit&& other) noexcept : held_(other.held_) { other.held_ = false; }
  RelayPermit& operator=(RelayPermit&&) = delete;
  RelayPermit(const RelayPermit&) = delete;
  ~RelayPermit();

 private:
  RelayPermit() = default;
  bool held_ = true;
};

// The client's address as its request headers claim it, for the outgoing X-Forwarded-For: the
// first "x-forwarded-for" made of visible ASCII and tabs gives its part before the first comma,
// spaces and tabs trimmed (possibly empty); else the first such "x-real-ip" as it is; else none.
// The connection's peer is never used.
std::optional<std::string> client_address(const HttpRequest& request);

// A feedback object gains "appVersion" (the server's version) and "platform" (the running
// system) where they are absent; a present member keeps its value, null too. Other bodies stay.
void add_feedback_defaults(cypher::functions::JsonValue& body);

// The caller's answer for a share or feedback call: `prefix` ("Share request failed: ") before a
// failure, else the service's status with its JSON body (an unreadable body counts as "{}").
HttpResponse map_answer(std::string_view prefix, const CallResult& call, const AnswerText& answer);

// The error event the chat relay writes itself: data: {"type":"error","error":message}, blank line.
std::string error_event(std::string_view message);

boost::asio::awaitable<HttpResponse> share_query(HttpState state, HttpRequest& request);
boost::asio::awaitable<HttpResponse> submit_feedback(HttpState state, HttpRequest& request);
boost::asio::awaitable<HttpResponse> ai_chat(HttpState state, HttpRequest& request);

}  // namespace lumivale::server::http::relay
