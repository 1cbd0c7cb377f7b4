// Fetching a CSV source over HTTP(S): one GET per call, the whole body held in memory.
#pragma once

#include <cstddef>
#include <string>
#include <variant>

namespace lumivale::cypher::csv {

// The largest body a fetch accepts.
inline constexpr std::size_t kHttpBodyLimit = 10485760;

struct HttpFetchFailure {
  // The request failed (connection, name, time-out, a status of 400 or more, a refused
  // redirect) when true; the body could not be read or was too large when false.
  bool request_failed;
  std::string text;
};

// GET `url` with the user agent "lumivale-load-csv", an overall 60-second time-out, redirects
// followed (at most 5, http and https only). The body comes back as text with ill-formed UTF-8
// replaced by U+FFFD; a body over kHttpBodyLimit fails with "response too big for into_string".
// Unless the access policy allows them, connections to loopback, link-local, private and
// unspecified addresses are refused (the first hop and every redirect), with the refusal's text
// (outgoing_address.h); proxies are then not used.
std::variant<std::string, HttpFetchFailure> http_get_text(const std::string& url);

}  // namespace lumivale::cypher::csv
