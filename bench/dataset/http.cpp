#include "bench/dataset/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <mutex>

#include "platform/builtin_roots.h"

namespace lumivale::bench::dataset {
namespace {

bool ascii_iequals_prefix(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

std::string_view trim_blanks(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The compiled-in roots as one PEM bundle.
const std::string& root_bundle() {
  static const std::string bundle = [] {
    std::string out;
    for (const std::string_view pem : platform::builtin_root_certificates()) {
      out += pem;
      if (!out.empty() && out.back() != '\n') out += '\n';
    }
    return out;
  }();
  return bundle;
}

}  // namespace

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (u != '\t' && (u < 0x20 || u > 0x7E)) return std::nullopt;
  }
  std::string_view digits = value;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

struct HttpBody::Transfer {
  static constexpr std::size_t kUnreadLimit = 1 << 20;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  std::string pending;  // delivered body bytes not yet read
  std::size_t pos = 0;
  bool paused = false;
  bool done = false;
  CURLcode result = CURLE_OK;
  char error_text[CURL_ERROR_SIZE] = {};
  std::optional<std::string> length_value;  // of the latest response head

  ~Transfer() {
    if (multi != nullptr && easy != nullptr) curl_multi_remove_handle(multi, easy);
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
  }

  std::string failure_text() const {
    return std::string("HTTP request failed: ") +
           (error_text[0] != 0 ? error_text : curl_easy_strerror(result));
  }

  // Lets libcurl move the transfer on, waiting for the socket when it has nothing to do.
  std::optional<std::string> step() {
    int running = 0;
    CURLMcode code = curl_multi_perform(multi, &running);
    if (code != CURLM_OK) return std::string("HTTP request failed: ") + curl_multi_strerror(code);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
        done = true;
        result = message->data.result;
      }
    }
    if (!done && pos == pending.size()) {
      code = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
      if (code != CURLM_OK) {
        return std::string("HTTP request failed: ") + curl_multi_strerror(code);
      }
    }
    return std::nullopt;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    // The body is never held whole: with a megabyte unread the transfer waits for the reader
    // (libcurl hands the same bytes over again once it is resumed).
    if (t->pending.size() - t->pos >= kUnreadLimit) {
      t->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    t->pending.append(data, size * count);
    return size * count;
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    // A new status line starts the head of a new response (after a redirect, say).
    if (line.substr(0, 5) == "HTTP/") t->length_value.reset();
    constexpr std::string_view kName = "content-length:";
    if (ascii_iequals_prefix(line, kName)) {
      t->length_value = std::string(trim_blanks(line.substr(kName.size())));
    }
    return size * count;
  }
};

HttpBody::HttpBody(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
HttpBody::~HttpBody() = default;

std::variant<std::unique_ptr<HttpBody>, std::string> HttpBody::open(const std::string& url) {
  static std::once_flag global_init;
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  auto t = std::make_unique<Transfer>();
  t->multi = curl_multi_init();
  t->easy = curl_easy_init();
  if (t->multi == nullptr || t->easy == nullptr) {
    return std::string("HTTP request failed: cannot start an HTTP client");
  }
  CURL* h = t->easy;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, t->error_text);
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // The answer may come gzip-coded; libcurl undoes that coding before the body is read.
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  // Only the compiled-in roots are trusted: no bundle file or directory of the system is read.
  curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  curl_blob roots{const_cast<char*>(root_bundle().data()), root_bundle().size(),
                  CURL_BLOB_COPY};
  curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &roots);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, t.get());
  if (curl_multi_add_handle(t->multi, h) != CURLM_OK) {
    return std::string("HTTP request failed: cannot start an HTTP client");
  }
  // The head has arrived once the body begins, or the transfer has ended.
  while (!t->done && t->pending.empty()) {
    if (std::optional<std::string> error = t->step()) return *error;
  }
  if (t->done && t->result != CURLE_OK) return t->failure_text();
  return std::unique_ptr<HttpBody>(new HttpBody(std::move(t)));
}

std::optional<std::uint64_t> HttpBody::content_length() const {
  if (!transfer_->length_value) return std::nullopt;
  return parse_content_length(*transfer_->length_value);
}

ReadResult HttpBody::read(std::span<char> into) {
  Transfer& t = *transfer_;
  while (t.pos == t.pending.size() && !t.done) {
    t.pending.clear();
    t.pos = 0;
    if (t.paused) {
      t.paused = false;
      const CURLcode code = curl_easy_pause(t.easy, CURLPAUSE_CONT);
      if (code != CURLE_OK) {
        return {0, std::string("HTTP request failed: ") + curl_easy_strerror(code)};
      }
      if (t.pos < t.pending.size()) break;
    }
    if (std::optional<std::string> error = t.step()) return {0, std::move(error)};
  }
  if (t.pos < t.pending.size()) {
    const std::size_t n = std::min(into.size(), t.pending.size() - t.pos);
    std::memcpy(into.data(), t.pending.data() + t.pos, n);
    t.pos += n;
    if (t.pos == t.pending.size()) {
      t.pending.clear();
      t.pos = 0;
    }
    return {n, std::nullopt};
  }
  if (t.result != CURLE_OK) return {0, t.failure_text()};
  return {0, std::nullopt};
}

}  // namespace lumivale::bench::dataset
