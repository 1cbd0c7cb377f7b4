#include "cypher/csv/http_fetch.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "cypher/csv/csv_reader.h"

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

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

}  // namespace

std::variant<std::string, HttpFetchFailure> http_get_text(const std::string& url) {
  static std::once_flag global_init;
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return HttpFetchFailure{true, "cannot start an HTTP client"};
  CURL* h = handle.get();
  char error_text[CURL_ERROR_SIZE] = {};
  Body body;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "lumivale-load-csv");
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 60L);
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
  const CURLcode code = curl_easy_perform(h);
  if (body.too_big) return HttpFetchFailure{false, "response too big for into_string"};
  if (code != CURLE_OK) {
    const std::string text = error_text[0] ? error_text : curl_easy_strerror(code);
    const bool reading = code == CURLE_WRITE_ERROR || code == CURLE_RECV_ERROR ||
                         code == CURLE_PARTIAL_FILE || code == CURLE_BAD_CONTENT_ENCODING;
    return HttpFetchFailure{!reading, text};
  }
  return replace_invalid_utf8(body.bytes);
}

}  // namespace lumivale::cypher::csv
