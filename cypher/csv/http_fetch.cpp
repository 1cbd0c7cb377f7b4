#include "cypher/csv/http_fetch.h"

#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "cypher/csv/csv_reader.h"
#include "cypher/csv/external_access.h"
#include "cypher/csv/outgoing_address.h"
#include "platform/clock.h"
#include "platform/socket.h"

namespace lumivale::cypher::csv {
namespace {

struct Body {
  std::string bytes;
  bool too_big = false;
};

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const std::size_t n = size * count;
  if (body->bytes.size() + n > kHttpBodyLimit) {
    body->too_big = true;
    return 0;  // ends the transfer
  }
  body->bytes.append(data, n);
  return n;
}

// Every connection the client makes (the first, and those of redirects) is vetted here, after
// name resolution and before any byte is sent: the address connected to is the address checked.
curl_socket_t open_checked_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto* check = static_cast<OutgoingCheck*>(user);
  if (purpose == CURLSOCKTYPE_IPCXN) {
    std::span<const std::uint8_t> bytes;
    if (address->family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(&address->addr);
      bytes = {reinterpret_cast<const std::uint8_t*>(&in->sin_addr), 4};
    } else if (address->family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address->addr);
      bytes = {reinterpret_cast<const std::uint8_t*>(&in6->sin6_addr), 16};
    }
    // Only addresses of the two internet families go out; a refusal leaves the client to try
    // the next address of the name, and names the last one refused if none is left.
    auto refusal = bytes.empty() ? std::optional<std::string>(
                                       "refused to connect: not an "
                                       "internet address")
                                 : outgoing_address_refusal(bytes);
    if (refusal) {
      check->refusal = std::move(refusal);
      return CURL_SOCKET_BAD;
    }
  }
  return platform::open_socket(address->family, address->socktype, address->protocol);
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

bool holds_line_break(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// The milliseconds the request may take: its own time-out, or less when the deadline is nearer
// (at least 1, since 0 would mean no time-out at all).
long timeout_millis(const HttpRequest& request) {
  std::int64_t millis = request.timeout_seconds * 1000;
  if (request.deadline_ns) {
    const std::int64_t left = (*request.deadline_ns - platform::monotonic_ns()) / 1000000;
    millis = std::min(millis, left);
  }
  return static_cast<long>(std::max<std::int64_t>(millis, 1));
}

}  // namespace

void check_outgoing_connections(void* curl_handle, OutgoingCheck& check) {
  if (external_access_policy().allow_outgoing_to_private) return;
  CURL* h = static_cast<CURL*>(curl_handle);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, open_checked_socket);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &check);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
}

std::variant<std::string, HttpFetchFailure> http_request(const HttpRequest& request) {
  static std::once_flag global_init;
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  // A line break would end the header early and start another one the caller never named.
  std::unique_ptr<curl_slist, HeaderListDeleter> header_list;
  for (const auto& [name, value] : request.headers) {
    if (holds_line_break(name) || holds_line_break(value)) {
      return HttpFetchFailure{true, "header '" + name + "' holds a line break"};
    }
    // "Name:" alone would remove a header the client adds; "Name;" sends it empty.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* longer = curl_slist_append(header_list.get(), line.c_str());
    if (longer == nullptr) return HttpFetchFailure{true, "cannot build the request headers"};
    header_list.release();
    header_list.reset(longer);
  }
  if (request.body) {
    // Without this the client would wait for a "100 Continue" before sending a larger body.
    curl_slist* longer = curl_slist_append(header_list.get(), "Expect:");
    if (longer == nullptr) return HttpFetchFailure{true, "cannot build the request headers"};
    header_list.release();
    header_list.reset(longer);
  }
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return HttpFetchFailure{true, "cannot start an HTTP client"};
  CURL* h = handle.get();
  char error_text[CURL_ERROR_SIZE] = {};
  Body body;
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  if (request.body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  if (request.method != "GET" && request.method != "POST") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (header_list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_millis(request));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  // A redirect must not turn a web source into a local file or another protocol.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  OutgoingCheck check;
  check_outgoing_connections(h, check);
  const CURLcode code = curl_easy_perform(h);
  if (body.too_big) return HttpFetchFailure{false, "response too big for into_string"};
  if (code != CURLE_OK && check.refusal) return HttpFetchFailure{true, *check.refusal};
  if (code != CURLE_OK) {
    const std::string text = error_text[0] ? error_text : curl_easy_strerror(code);
    const bool reading = code == CURLE_WRITE_ERROR || code == CURLE_RECV_ERROR ||
                         code == CURLE_PARTIAL_FILE || code == CURLE_BAD_CONTENT_ENCODING;
    return HttpFetchFailure{!reading, text};
  }
  return replace_invalid_utf8(body.bytes);
}

std::variant<std::string, HttpFetchFailure> http_get_text(const std::string& url) {
  HttpRequest request;
  request.url = url;
  request.user_agent = "lumivale-load-csv";
  return http_request(request);
}

}  // namespace lumivale::cypher::csv
