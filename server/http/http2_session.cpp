// HTTP/2 with libnghttp2's server session: frames in from a reader task, frames out from a writer
// task, both on the connection's strand. Each request is planned when its header block ends (the
// router may answer at once), its body gathered under the route's limit, and its handler run as a
// task of its own, so streams are answered concurrently and in any order.
#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>

#include "server/http/response.h"
#include "server/http/sessions.h"

namespace lumivale::server::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::awaitable;
using asio::use_awaitable;

namespace {

struct H2Request {
  HttpRequest request;
  Router::Plan plan;
  std::size_t header_bytes = 0;
  bool bad_path = false;
  bool answered = false;  // an answer is submitted; later body bytes are dropped
  bool head = false;
  // When its header block began and whether it has ended: a block left unfinished past the
  // header limit ends the connection, as a slow header on HTTP/1.1 does.
  std::chrono::steady_clock::time_point begun = std::chrono::steady_clock::now();
  bool head_done = false;
  // The answer body, read by nghttp2 through the data provider.
  std::string out;
  std::size_t out_pos = 0;
};

template <class Stream>
class Http2Connection : public std::enable_shared_from_this<Http2Connection<Stream>> {
 public:
  Http2Connection(std::shared_ptr<Stream> stream, const SessionContext& context)
      : stream_(std::move(stream)), context_(context), wake_(stream_->get_executor()) {}
  ~Http2Connection() {
    if (session_ != nullptr) nghttp2_session_del(session_);
  }

  awaitable<void> run(std::string initial) {
    if (!start()) co_return;
    auto self = this->shared_from_this();
    if (!initial.empty() && !feed(initial.data(), initial.size())) co_return;
    asio::co_spawn(
        stream_->get_executor(), [self]() -> awaitable<void> { co_await self->read_loop(); },
        [self](std::exception_ptr) {
          self->reader_done_ = true;
          self->closed_ = true;
          self->signal();
        });
    co_await write_loop();
    closed_ = true;
    beast::get_lowest_layer(*stream_).close();
    while (!reader_done_) co_await wait();
    streams_.clear();
  }

 private:
  bool start() {
    nghttp2_session_callbacks* cb = nullptr;
    if (nghttp2_session_callbacks_new(&cb) != 0) return false;
    nghttp2_session_callbacks_set_on_begin_headers_callback(cb, &on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(cb, &on_header);
    nghttp2_session_callbacks_set_on_frame_recv_callback(cb, &on_frame_recv);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cb, &on_data_chunk);
    nghttp2_session_callbacks_set_on_stream_close_callback(cb, &on_stream_close);
    const int rv = nghttp2_session_server_new(&session_, cb, this);
    nghttp2_session_callbacks_del(cb);
    if (rv != 0) return false;
    const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100}};
    return nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, 1) == 0;
  }

  bool feed(const char* data, std::size_t size) {
    const auto rv = nghttp2_session_mem_recv(session_, reinterpret_cast<const uint8_t*>(data), size);
    last_activity_ = std::chrono::steady_clock::now();
    signal();
    return rv >= 0;
  }

  awaitable<void> read_loop() {
    auto self = this->shared_from_this();
    char buf[16 * 1024];
    for (;;) {
      boost::system::error_code ec;
      // Idleness is the writer's to judge: a stream whose handler runs long sends no frames.
      beast::get_lowest_layer(*stream_).expires_never();
      const std::size_t n =
          co_await stream_->async_read_some(asio::buffer(buf), asio::redirect_error(use_awaitable, ec));
      if (ec || closed_) break;
      if (!feed(buf, n)) break;
    }
  }

  awaitable<void> write_loop() {
    std::string out;
    for (;;) {
      pending_ = false;
      for (;;) {
        const uint8_t* data = nullptr;
        const auto n = nghttp2_session_mem_send(session_, &data);
        if (n < 0) co_return;
        if (n == 0) break;
        out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
      }
      if (!out.empty()) {
        boost::system::error_code ec;
        beast::get_lowest_layer(*stream_).expires_after(context_.limits.write_timeout);
        co_await asio::async_write(*stream_, asio::buffer(out),
                                   asio::redirect_error(use_awaitable, ec));
        if (ec) co_return;
        out.clear();
        continue;
      }
      if (closed_) co_return;
      if (nghttp2_session_want_read(session_) == 0 && nghttp2_session_want_write(session_) == 0) {
        co_return;
      }
      if (!pending_) {
        const auto idle = context_.limits.idle_timeout;
        const std::optional<std::chrono::steady_clock::time_point> head_end = header_deadline();
        auto limit = idle;
        if (head_end) {
          limit = std::min(limit, std::chrono::ceil<std::chrono::milliseconds>(
                                      *head_end - std::chrono::steady_clock::now()));
          limit = std::max(limit, std::chrono::milliseconds(0));
        }
        const bool expired = co_await wait(limit);
        const auto now = std::chrono::steady_clock::now();
        // Judged on every wake-up, so frames of other kinds cannot keep the block alive.
        if (const auto end = header_deadline(); end && now >= *end) co_return;
        if (expired && streams_.empty() && now - last_activity_ >= idle) {
          co_return;  // idle with nothing in flight
        }
      }
    }
  }

  // True when the time ran out, false when signalled.
  awaitable<bool> wait(std::chrono::milliseconds limit = std::chrono::hours(24 * 365)) {
    boost::system::error_code ec;
    wake_.expires_after(limit);
    co_await wake_.async_wait(asio::redirect_error(use_awaitable, ec));
    co_return !ec;
  }
  void signal() {
    pending_ = true;
    wake_.cancel();
  }

  // The earliest end of the header-block limit among streams whose block is unfinished.
  std::optional<std::chrono::steady_clock::time_point> header_deadline() const {
    std::optional<std::chrono::steady_clock::time_point> first;
    for (const auto& [id, s] : streams_) {
      if (s->head_done) continue;
      const auto end = s->begun + context_.limits.header_timeout;
      if (!first || end < *first) first = end;
    }
    return first;
  }

  H2Request* find(int32_t id) {
    auto it = streams_.find(id);
    return it == streams_.end() ? nullptr : it->second.get();
  }

  void answer(int32_t id, H2Request& s, HttpResponse response) {
    s.answered = true;
    s.out = s.head ? std::string() : std::move(response.body);
    s.out_pos = 0;
    std::vector<std::string> texts;
    texts.reserve(2 * response.headers.size() + 4);
    texts.push_back(std::to_string(response.status));
    if (s.head && !response.body.empty()) {
      response.add_header("content-length", std::to_string(response.body.size()));
    } else if (!s.head) {
      response.add_header("content-length", std::to_string(s.out.size()));
    }
    std::vector<nghttp2_nv> nv;
    nv.reserve(response.headers.size() + 1);
    const auto add = [&nv](const std::string& n, const std::string& v) {
      nv.push_back({reinterpret_cast<uint8_t*>(const_cast<char*>(n.data())),
                    reinterpret_cast<uint8_t*>(const_cast<char*>(v.data())), n.size(), v.size(),
                    NGHTTP2_NV_FLAG_NONE});
    };
    static const std::string status_name = ":status";
    add(status_name, texts[0]);
    for (const auto& [n, v] : response.headers) {
      if (n == "connection" || n == "keep-alive" || n == "transfer-encoding") continue;
      add(n, v);
    }
    nghttp2_data_provider provider;
    provider.source.ptr = &s;
    provider.read_callback = &read_body;
    nghttp2_submit_response(session_, id, nv.data(), nv.size(),
                            s.out.empty() ? nullptr : &provider);
    signal();
  }

  void dispatch(int32_t id, H2Request& s) {
    if (s.answered) return;
    s.answered = true;
    auto self = this->shared_from_this();
    Router::Plan plan = s.plan;
    HttpRequest request = std::move(s.request);
    asio::co_spawn(
        stream_->get_executor(),
        [self, id, plan = std::move(plan), request = std::move(request)]() mutable
        -> awaitable<void> {
          HttpResponse response = co_await self->context_.router->run(plan, std::move(request));
          if (self->closed_) co_return;
          if (H2Request* s = self->find(id)) self->answer(id, *s, std::move(response));
        },
        asio::detached);
  }

  // The head is complete: plan it; the router may answer before any body byte.
  void planned(int32_t id, H2Request& s, bool ended) {
    const Router& router = *context_.router;
    s.head_done = true;
    // Known before any refusal, so a refused HEAD request gets no body either.
    s.head = s.request.method == "HEAD";
    if (s.header_bytes > context_.limits.header_limit) {
      return answer(id, s, text_response(431, "request header fields too large"));
    }
    if (s.bad_path || s.request.method.empty() || s.request.path.empty()) {
      return answer(id, s, text_response(400, "bad request: invalid request target"));
    }
    s.plan = router.plan(s.request);
    if (!s.plan.answer && s.plan.body_limit) {
      if (auto length = s.request.header("content-length")) {
        std::size_t n = 0;
        bool number = !length->empty();
        for (char c : *length) {
          if (c < '0' || c > '9' || n > (SIZE_MAX - 9) / 10) {
            number = false;
            break;
          }
          n = n * 10 + static_cast<std::size_t>(c - '0');
        }
        if (number && n > *s.plan.body_limit) s.plan.answer = router.body_too_large(s.request, s.plan);
      }
    }
    if (s.plan.answer) return answer(id, s, *s.plan.answer);
    if (ended) dispatch(id, s);
  }

  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    auto* self = static_cast<Http2Connection*>(user);
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
      self->streams_[frame->hd.stream_id] = std::make_unique<H2Request>();
    }
    return 0;
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name,
                       size_t namelen, const uint8_t* value, size_t valuelen, uint8_t,
                       void* user) {
    auto* self = static_cast<Http2Connection*>(user);
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    H2Request* s = self->find(frame->hd.stream_id);
    if (s == nullptr) return 0;
    s->header_bytes += namelen + valuelen + 32;
    if (s->header_bytes > self->context_.limits.header_limit) return 0;
    const std::string_view n(reinterpret_cast<const char*>(name), namelen);
    const std::string_view v(reinterpret_cast<const char*>(value), valuelen);
    if (n == ":method") {
      s->request.method = std::string(v);
      s->request.version = 20;
    } else if (n == ":path") {
      s->bad_path = !split_target(v, s->request.path, s->request.query);
    } else if (n == ":authority") {
      s->request.headers.emplace_back("host", std::string(v));
    } else if (!n.empty() && n.front() != ':') {
      s->request.headers.emplace_back(std::string(n), std::string(v));
    }
    return 0;
  }

  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    auto* self = static_cast<Http2Connection*>(user);
    const int32_t id = frame->hd.stream_id;
    H2Request* s = self->find(id);
    if (s == nullptr) return 0;
    const bool ended = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
      self->planned(id, *s, ended);
    } else if (frame->hd.type == NGHTTP2_DATA && ended) {
      self->dispatch(id, *s);
    }
    return 0;
  }

  static int on_data_chunk(nghttp2_session*, uint8_t, int32_t id, const uint8_t* data, size_t len,
                           void* user) {
    auto* self = static_cast<Http2Connection*>(user);
    H2Request* s = self->find(id);
    if (s == nullptr || s->answered) return 0;
    if (!s->plan.body_limit) return 0;  // streamed routes: no handler reads it yet
    if (s->request.body.size() + len > *s->plan.body_limit) {
      self->answer(id, *s, self->context_.router->body_too_large(s->request, s->plan));
      s->request.body.clear();
      return 0;
    }
    s->request.body.append(reinterpret_cast<const char*>(data), len);
    return 0;
  }

  static int on_stream_close(nghttp2_session*, int32_t id, uint32_t, void* user) {
    static_cast<Http2Connection*>(user)->streams_.erase(id);
    return 0;
  }

  static ssize_t read_body(nghttp2_session*, int32_t, uint8_t* buf, size_t length,
                           uint32_t* flags, nghttp2_data_source* source, void*) {
    auto* s = static_cast<H2Request*>(source->ptr);
    const std::size_t n = std::min(length, s->out.size() - s->out_pos);
    std::memcpy(buf, s->out.data() + s->out_pos, n);
    s->out_pos += n;
    if (s->out_pos == s->out.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }

  std::shared_ptr<Stream> stream_;
  SessionContext context_;
  asio::steady_timer wake_;
  nghttp2_session* session_ = nullptr;
  std::map<int32_t, std::unique_ptr<H2Request>> streams_;
  bool pending_ = false;
  bool closed_ = false;
  bool reader_done_ = false;
  std::chrono::steady_clock::time_point last_activity_ = std::chrono::steady_clock::now();
};

}  // namespace

template <class Stream>
awaitable<void> serve_http2(std::shared_ptr<Stream> stream, std::string initial,
                            const SessionContext& context) {
  auto connection = std::make_shared<Http2Connection<Stream>>(std::move(stream), context);
  co_await connection->run(std::move(initial));
}

template awaitable<void> serve_http2<PlainStream>(std::shared_ptr<PlainStream>, std::string,
                                                  const SessionContext&);
template awaitable<void> serve_http2<TlsStream>(std::shared_ptr<TlsStream>, std::string,
                                                const SessionContext&);

}  // namespace lumivale::server::http
