// Requests over HTTP(S) for LOAD CSV and the procedures that fetch: one request per call, the
// whole body held in memory, one policy for all of them (http and https only, also after
// redirects; at most 5 redirects; a status of 400 or more is a failure; bodies capped; the access
// policy's address checks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace lumivale::cypher::csv {

// The largest body a fetch accepts.
inline constexpr std::size_t kHttpBodyLimit = 10485760;

struct HttpFetchFailure {
  // The request failed (connection, name, time-out, a status of 400 or more, a refused
  // redirect) when true; the body could not be read or was too large when false.
  bool request_failed;
  std::string text;
};

struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;             // handed to the client as given
  // Sent in this order; one named User-Agent replaces `user_agent`.
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  // POST only
  std::string user_agent;
  std::int64_t timeout_seconds = 60;
  // Monotonic nanoseconds (platform::monotonic_ns) by which the whole request must end, when
  // earlier than the time-out: the running statement's deadline.
  std::optional<std::int64_t> deadline_ns;
};

// Sends the request and reads the whole answer. The body comes back as text with ill-formed UTF-8
// replaced by U+FFFD; a body over kHttpBodyLimit fails with "response too big for into_string"; a
// header whose name or value holds a line break is refused before anything is sent.
std::variant<std::string, HttpFetchFailure> http_request(const HttpRequest& request);

// Makes every connection of the client `curl_handle` (a CURL easy handle: the first connection
// and those of redirects) pass outgoing_address_refusal after name resolution and before any
// byte is sent, and keeps proxies out, since through one the address checked would be the
// proxy's. Nothing changes when the policy allows every address. A refused connection's text
// lands in `check` (which must outlive the transfer). Every HTTP client of the server uses it.
struct OutgoingCheck {
  std::optional<std::string> refusal;
};
void check_outgoing_connections(void* curl_handle, OutgoingCheck& check);

// GET `url` with the user agent "lumivale-load-csv", an overall 60-second time-out, redirects
// followed (at most 5, http and https only). The body comes back as text with ill-formed UTF-8
// replaced by U+FFFD; a body over kHttpBodyLimit fails with "response too big for into_string".
// Unless the access policy allows them, connections to loopback, link-local, private and
// unspecified addresses are refused (the first hop and every redirect), with the refusal's text
// (outgoing_address.h); proxies are then not used.
std::variant<std::string, HttpFetchFailure> http_get_text(const std::string& url);

}  // namespace lumivale::cypher::csv
