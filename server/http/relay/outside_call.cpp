#include "server/http/relay/outside_call.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <memory>
#include <mutex>

#include "cypher/csv/http_fetch.h"
#include "cypher/unicode_text.h"
#include "platform/process.h"

namespace lumivale::server::http::relay {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::atomic<bool> stopping{false};

// The test aid's cap on every bound, none outside tests.
std::optional<milliseconds> test_cap() {
  static const std::optional<milliseconds> cap = []() -> std::optional<milliseconds> {
    const auto text = platform::environment_variable("LUMIVALE_TEST_RELAY_TIMEOUT_MS");
    if (!text) return std::nullopt;
    long long ms = 0;
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), ms);
    if (ec != std::errc() || end != text->data() + text->size() || ms <= 0) return std::nullopt;
    return milliseconds(ms);
  }();
  return cap;
}

CallBounds capped(CallBounds b) {
  if (auto cap = test_cap()) {
    for (milliseconds* m : {&b.connect, &b.total, &b.silence}) {
      if (m->count() > 0) *m = std::min(*m, *cap);
    }
  }
  return b;
}

struct CallState {
  const BodySink* sink = nullptr;
  milliseconds silence{0};
  Clock::time_point last_byte = Clock::now();
  // The header block being read: its status and whether it names a new location.
  int block_status = 0;
  bool block_location = false;
  // The final answer's head has arrived (not an interim answer, not a redirect being followed).
  bool answered = false;
  int status = 0;
  bool error_status = false;
  bool stopped = false;
  bool silent = false;
  bool shut_down = false;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* st = static_cast<CallState*>(user);
  const std::size_t n = size * count;
  st->last_byte = Clock::now();
  const std::string_view line(data, n);
  if (line.substr(0, 5) == "HTTP/") {
    // "HTTP/1.1 200 OK", "HTTP/2 200": the code follows the first blank.
    st->block_status = 0;
    st->block_location = false;
    const std::size_t blank = line.find(' ');
    if (blank != std::string_view::npos) {
      const char* begin = line.data() + blank + 1;
      std::from_chars(begin, line.data() + line.size(), st->block_status);
    }
  } else if (line == "\r\n" || line == "\n") {
    const int s = st->block_status;
    const bool interim = s >= 100 && s < 200;
    // The client follows it: the answer is the next block's.
    const bool redirect = s >= 300 && s < 400 && s != 304 && st->block_location;
    if (!interim && !redirect) {
      st->answered = true;
      st->status = s;
      if (s >= 400 && s <= 599) {
        // A failure: its body is not read.
        st->error_status = true;
        return 0;
      }
    }
  } else if (cypher::starts_with_ascii_ci(line, "location:")) {
    st->block_location = true;
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* st = static_cast<CallState*>(user);
  const std::size_t n = size * count;
  for (std::size_t at = 0; at < n; at += kReadPiece) {
    st->last_byte = Clock::now();
    if (!(*st->sink)(std::string_view(data + at, std::min(kReadPiece, n - at)))) {
      st->stopped = true;
      return 0;
    }
  }
  // Time spent waiting for the sink is not the service's silence.
  st->last_byte = Clock::now();
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* st = static_cast<CallState*>(user);
  if (stopping.load(std::memory_order_relaxed)) {
    st->shut_down = true;
    return 1;
  }
  if (st->silence.count() > 0 && Clock::now() - st->last_byte >= st->silence) {
    st->silent = true;
    return 1;
  }
  return 0;
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::string bound_text(milliseconds ms) {
  if (ms.count() % 1000 == 0) return std::to_string(ms.count() / 1000) + " seconds";
  return std::to_string(ms.count()) + " milliseconds";
}

}  // namespace

CallBounds answer_bounds() {
  return capped({std::chrono::seconds(10), std::chrono::seconds(60), milliseconds(0)});
}

CallBounds stream_bounds() {
  return capped({std::chrono::seconds(10), milliseconds(0), std::chrono::seconds(120)});
}

std::string relay_address(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string url(base);
  url += path;
  return url;
}

BodySink AnswerText::sink() {
  return [this](std::string_view piece) {
    if (bytes.size() + piece.size() > kAnswerLimit) {
      too_long = true;
      return false;
    }
    bytes.append(piece);
    return true;
  };
}

void stop_outside_calls() { stopping.store(true, std::memory_order_relaxed); }

CallResult call_outside(const OutsideRequest& request, const BodySink& sink) {
  static std::once_flag global_init;
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CallResult result;
  if (stopping.load(std::memory_order_relaxed)) {
    result.failure = "the server is stopping";
    return result;
  }
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) {
    result.failure = "cannot start an HTTP client";
    return result;
  }
  CURL* h = handle.get();
  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const std::string& line : request.headers) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown == nullptr) {
      result.failure = "out of memory";
      return result;
    }
    headers.release();
    headers.reset(grown);
  }
  // A large body would otherwise make the client announce "Expect: 100-continue" and wait.
  if (curl_slist* grown = curl_slist_append(headers.get(), "Expect:")) {
    headers.release();
    headers.reset(grown);
  }
  CallState st;
  st.sink = &sink;
  st.silence = request.bounds.silence;
  char error_text[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  // Neither the address nor a redirect may lead to a local file or another protocol.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // No connection outlives the call.
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(kReadPiece));
  if (request.bounds.connect.count() > 0) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.bounds.connect.count()));
  }
  if (request.bounds.total.count() > 0) {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.bounds.total.count()));
  }
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &st);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &st);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &st);
  // The outside service's address passes the same rule as every other outgoing connection.
  cypher::csv::OutgoingCheck check;
  cypher::csv::check_outgoing_connections(h, check);
  const CURLcode code = curl_easy_perform(h);
  if (st.answered) result.status = st.status;
  if (code == CURLE_OK) {
    if (!st.answered) {
      long status = 0;
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
      result.status = static_cast<int>(status);
    }
    return result;
  }
  if (check.refusal) {
    result.failure = *check.refusal;
  } else if (st.error_status) {
    result.failure = "http status: " + std::to_string(st.status);
  } else if (st.shut_down) {
    result.failure = "the server is stopping";
  } else if (st.silent) {
    result.failure = "operation timed out: nothing received for " + bound_text(st.silence);
  } else if (st.stopped) {
    result.stopped = true;
    result.body_broken = true;
  } else if (st.answered && code != CURLE_OPERATION_TIMEDOUT) {
    // The head came, the body broke off.
    result.body_broken = true;
  } else {
    result.failure = error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(code);
  }
  return result;
}

}  // namespace lumivale::server::http::relay
