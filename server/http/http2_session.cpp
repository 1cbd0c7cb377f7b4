// HTTP/2 with libnghttp2's server session: frames in from a reader task, frames out from a writer
// task, both on the connection's strand. Each request is planned when its header block ends (the
// router may answer at once), its body gathered under the route's limit, and its handler run as a
// task of its own, so streams are answered concurrently and in any order. What a connection holds
// of header lists and bodies is charged to the request budget: its window opens again only as far
// as the budget pays for what arrived.
#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <optional>

#include "server/budget_wait.h"
#include "server/http/answer_hold.h"
#include "server/http/response.h"
#include "server/http/sessions.h"
#include "server/nghttp2_server.h"
#include "server/request_budget.h"

namespace lumivale::server::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::awaitable;
using asio::use_awaitable;

namespace {

// The body of a stream on a route without a body limit. The connection pushes what arrives; the
// handler takes it, and only then is the flow-control window given back to the client, so an
// upload never holds more than one window of body in memory however slow its handler.
class H2BodyChannel final : public BodyStream {
 public:
  H2BodyChannel(asio::any_io_executor executor, std::function<void(std::size_t)> consumed)
      : wake_(std::move(executor)), consumed_(std::move(consumed)) {}

  bool closed() const { return ended_ || error_.has_value(); }
  void push_data(const uint8_t* data, std::size_t len) {
    BodyFrame f;
    f.kind = BodyFrame::Kind::kData;
    f.data.assign(reinterpret_cast<const char*>(data), len);
    frames_.push_back(std::move(f));
    wake_.cancel();
  }
  void push_trailers(HeaderList trailers) {
    BodyFrame f;
    f.kind = BodyFrame::Kind::kTrailers;
    f.trailers = std::move(trailers);
    frames_.push_back(std::move(f));
    wake_.cancel();
  }
  void end() {
    ended_ = true;
    wake_.cancel();
  }
  // The stream went away before its end: what is queued is given back and dropped.
  void fail(std::string text) {
    if (closed()) return;
    error_ = std::move(text);
    give_back_queued();
    wake_.cancel();
  }
  // Nothing more is wanted (the stream is answered or gone).
  void detach() {
    give_back_queued();
    consumed_ = nullptr;
  }

  awaitable<BodyFrame> next() override {
    while (frames_.empty() && !closed()) {
      boost::system::error_code ec;
      wake_.expires_at(asio::steady_timer::time_point::max());
      co_await wake_.async_wait(asio::redirect_error(use_awaitable, ec));
    }
    BodyFrame frame;
    if (error_) {
      frame.kind = BodyFrame::Kind::kError;
      frame.error = *error_;
      co_return frame;
    }
    if (frames_.empty()) co_return frame;  // the end
    frame = std::move(frames_.front());
    frames_.pop_front();
    if (frame.kind == BodyFrame::Kind::kData && consumed_) consumed_(frame.data.size());
    co_return frame;
  }

 private:
  void give_back_queued() {
    for (const BodyFrame& f : frames_) {
      if (f.kind == BodyFrame::Kind::kData && consumed_) consumed_(f.data.size());
    }
    frames_.clear();
  }

  asio::steady_timer wake_;
  std::function<void(std::size_t)> consumed_;
  std::deque<BodyFrame> frames_;
  bool ended_ = false;
  std::optional<std::string> error_;
};

// The bytes of one request charged through its connection: given back to the connection (on its
// executor) once the request and every copy of it are gone.
struct HeldBytes {
  HeldBytes() = default;
  HeldBytes(const HeldBytes&) = delete;
  HeldBytes& operator=(const HeldBytes&) = delete;
  ~HeldBytes() {
    if (give_back && (body > 0 || headers > 0)) give_back(body, headers);
  }
  std::function<void(std::size_t body, std::size_t headers)> give_back;
  std::size_t body = 0;
  std::size_t headers = 0;
};

struct H2Request {
  ~H2Request() {
    if (channel) {
      channel->fail("stream closed before the body ended");
      channel->detach();
    }
  }
  HttpRequest request;
  Router::Plan plan;
  std::size_t header_bytes = 0;
  // What this stream's header list and gathered body hold; moves into the request when its
  // handler runs.
  std::shared_ptr<HeldBytes> held = std::make_shared<HeldBytes>();
  // The request budget could not pay for the header list: answered 503 once it has ended.
  bool over_budget = false;
  bool bad_path = false;
  bool answered = false;  // an answer is submitted; later body bytes are dropped
  // Set when the stream closes or the connection ends: the handler's client is gone.
  std::shared_ptr<std::atomic<bool>> gone = std::make_shared<std::atomic<bool>>(false);
  bool head = false;
  // When its header block began and whether it has ended: a block left unfinished past the
  // header limit ends the connection, as a slow header on HTTP/1.1 does.
  std::chrono::steady_clock::time_point begun = std::chrono::steady_clock::now();
  bool head_done = false;
  // A body read whole before its handler runs must have arrived by then.
  std::optional<std::chrono::steady_clock::time_point> body_end;
  // The answer body, read by nghttp2 through the data provider.
  std::string out;
  std::size_t out_pos = 0;
  // Streamed routes: the body as it arrives; trailer fields while their block is read.
  std::shared_ptr<H2BodyChannel> channel;
  HeaderList trailers;
  std::size_t trailer_bytes = 0;  // charged while the stream is open
  // An answer fed by a source: the piece being sent, whether the next is being fetched, whether
  // the source is done, and how many bytes it gave.
  std::shared_ptr<BodySource> source;
  std::uint64_t source_length = 0;
  bool open_ended = false;  // no announced length: the source's empty piece ends it
  std::string piece;
  std::size_t piece_pos = 0;
  bool fetching = false;
  bool source_done = false;
  std::uint64_t source_sent = 0;
  // What the answer holds (its statement's place, its bytes in the answer budget), until its body
  // is sent or the stream closes.
  std::shared_ptr<AnswerHold> hold;
  // The answer's body is on its way, and when a byte of it last went to nghttp2 (or a piece of
  // its source came): a stream whose client keeps its window shut past the stall limit is reset.
  bool sending = false;
  std::chrono::steady_clock::time_point moved;
};

// The stream window: the most body of a streamed upload that waits for its handler.
constexpr int32_t kStreamWindow = 1 << 20;
// The connection window, which the client may fill before anything is charged: beyond it, bytes
// that arrive open the window again only once the request budget pays for them, so a connection
// holds at most this much more than it was granted.
constexpr int32_t kConnectionWindow = 256 << 10;
// Header bytes a connection keeps for its streams before they are charged: a client's ordinary
// requests pass even while the budget is spent by others.
constexpr std::size_t kFreeHeaderBytes = std::size_t{64} << 10;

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
    for (auto& [id, s] : streams_) s->gone->store(true, std::memory_order_relaxed);
    beast::get_lowest_layer(*stream_).close();
    while (!reader_done_) co_await wait();
    streams_.clear();
  }

 private:
  bool start() {
    Nghttp2ServerSetup setup;
    setup.on_begin_headers = &on_begin_headers;
    setup.on_header = &on_header;
    setup.on_frame_recv = &on_frame_recv;
    setup.on_data_chunk = &on_data_chunk;
    setup.on_stream_close = &on_stream_close;
    // Windows are given back by hand: at once for bodies read whole, as the handler takes them
    // for streamed ones.
    // The connection's window is given back as the budget pays for what arrived.
    setup.manual_window_updates = true;
    setup.max_concurrent_streams = 100;
    setup.stream_window = static_cast<std::uint32_t>(kStreamWindow);
    setup.connection_window = kConnectionWindow;
    return start_nghttp2_server(&session_, this, setup);
  }

  bool feed(const char* data, std::size_t size) {
    in_recv_ = true;
    const auto rv = nghttp2_session_mem_recv(session_, reinterpret_cast<const uint8_t*>(data), size);
    in_recv_ = false;
    for (const Consumed& c : to_consume_) give_window(c);
    to_consume_.clear();
    settle();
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
        in_send_ = true;
        const auto n = nghttp2_session_mem_send(session_, &data);
        in_send_ = false;
        // Windows given back by what closed while sending open now; the next round sends them.
        if (!to_consume_.empty()) {
          for (const Consumed& c : to_consume_) give_window(c);
          to_consume_.clear();
          pending_ = true;
        }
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
        if (unpaid_ > 0) {
          // Bytes wait for the budget: the window opens as soon as another client gives some
          // back.
          budget_wake_.arm([weak = this->weak_from_this()] {
            if (const auto self = weak.lock()) self->wake_.cancel();
          });
          settle();  // a release just before the asking is not missed
          if (unpaid_ == 0) {
            budget_wake_.disarm();
            continue;
          }
          limit = std::min<std::chrono::milliseconds>(limit, kBudgetRecheck);
        }
        if (head_end) {
          limit = std::min(limit, std::chrono::ceil<std::chrono::milliseconds>(
                                      *head_end - std::chrono::steady_clock::now()));
          limit = std::max(limit, std::chrono::milliseconds(0));
        }
        if (const std::optional<std::chrono::steady_clock::time_point> stall = stall_deadline()) {
          limit = std::min(limit, std::chrono::ceil<std::chrono::milliseconds>(
                                      *stall - std::chrono::steady_clock::now()));
          limit = std::max(limit, std::chrono::milliseconds(0));
        }
        const bool expired = co_await wait(limit);
        budget_wake_.disarm();
        settle();
        const auto now = std::chrono::steady_clock::now();
        if (reset_stalled(now)) continue;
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

  // The earliest end of the header-block limit among streams whose block is unfinished, and of
  // the body limit among those whose body is being read whole.
  std::optional<std::chrono::steady_clock::time_point> header_deadline() const {
    std::optional<std::chrono::steady_clock::time_point> first;
    for (const auto& [id, s] : streams_) {
      std::chrono::steady_clock::time_point end;
      if (!s->head_done) {
        end = s->begun + context_.limits.header_timeout;
      } else if (s->body_end && !s->answered) {
        end = *s->body_end;
      } else {
        continue;
      }
      if (!first || end < *first) first = end;
    }
    return first;
  }

  // The earliest moment a stream whose answer is on its way has taken nothing for the stall limit.
  std::optional<std::chrono::steady_clock::time_point> stall_deadline() const {
    std::optional<std::chrono::steady_clock::time_point> first;
    for (const auto& [id, s] : streams_) {
      // A source still making its next piece is the server's wait, not the client's.
      if (!s->sending || s->fetching) continue;
      const auto end = s->moved + context_.limits.write_timeout;
      if (!first || end < *first) first = end;
    }
    return first;
  }

  // Resets the streams whose client took nothing of their answer for the stall limit: what they
  // hold goes at once, and the reset tells the client. True when any was reset.
  bool reset_stalled(std::chrono::steady_clock::time_point now) {
    bool any = false;
    for (auto& [id, s] : streams_) {
      if (!s->sending || s->fetching || now - s->moved < context_.limits.write_timeout) continue;
      s->sending = false;
      s->hold.reset();
      s->gone->store(true, std::memory_order_relaxed);
      nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
      any = true;
    }
    if (any) signal();
    return any;
  }

  // Window given back: a stream's, the connection's, or both.
  enum class Window { kBoth, kStream, kConnection };
  struct Consumed {
    Window window;
    int32_t id;
    std::size_t n;
  };

  // Gives `n` bytes back to the flow-control windows; inside nghttp2's callbacks only once the
  // current input is handled.
  void consume(Window window, int32_t id, std::size_t n) {
    if (closed_ || n == 0) return;
    if (in_recv_ || in_send_) {
      to_consume_.push_back({window, id, n});
      return;
    }
    give_window({window, id, n});
    signal();
  }
  void give_window(const Consumed& c) {
    // A stream that has closed meanwhile refuses its share, which no longer matters.
    switch (c.window) {
      case Window::kBoth:
        nghttp2_session_consume(session_, c.id, c.n);
        break;
      case Window::kStream:
        nghttp2_session_consume_stream(session_, c.id, c.n);
        break;
      case Window::kConnection:
        nghttp2_session_consume_connection(session_, c.n);
        break;
    }
  }

  // `n` body bytes arrived and are kept: the connection window opens by as much again once the
  // budget pays for them; until then the client may send that much less.
  void hold(std::size_t n) {
    settle();
    if (unpaid_ == 0 && charge_.grow(n)) {
      consume(Window::kConnection, 0, n);
      return;
    }
    unpaid_ += n;
  }
  // `n` kept body bytes are gone: they make up what the window lacks first, then the charge.
  void give_back_body(std::size_t n) {
    const std::size_t owed = static_cast<std::size_t>(std::min<std::uint64_t>(n, unpaid_));
    unpaid_ -= owed;
    consume(Window::kConnection, 0, owed);
    charge_.shrink(n - owed);
  }
  // Opens the window for the bytes that arrived unpaid, as far as the budget pays now.
  void settle() {
    while (unpaid_ > 0) {
      const std::uint64_t step = std::min<std::uint64_t>(unpaid_, kConnectionWindow);
      if (!charge_.grow(step)) return;
      unpaid_ -= step;
      consume(Window::kConnection, 0, static_cast<std::size_t>(step));
    }
  }

  static std::size_t over_free_headers(std::size_t held) {
    return held > kFreeHeaderBytes ? held - kFreeHeaderBytes : 0;
  }
  // Keeps `n` more header bytes: false, and nothing kept, when the budget refuses them.
  bool hold_headers(std::size_t n) {
    const std::size_t more = over_free_headers(header_held_ + n) - over_free_headers(header_held_);
    if (more > 0 && !charge_.grow(more)) return false;
    header_held_ += n;
    return true;
  }
  void give_back_headers(std::size_t n) {
    n = std::min(n, header_held_);
    charge_.shrink(over_free_headers(header_held_) - over_free_headers(header_held_ - n));
    header_held_ -= n;
  }

  // What a request gives back when it goes, on the connection's executor (the connection may be
  // gone by then: its charge went with it). A request that goes on that executor already (its
  // handler ended there, or its stream closed) gives back at once: a post would wake the
  // connection's thread for every request. Windows given back inside nghttp2 wait for its
  // return (consume).
  std::function<void(std::size_t, std::size_t)> giver() {
    auto weak = this->weak_from_this();
    auto executor = stream_->get_executor();
    return [weak, executor](std::size_t body, std::size_t headers) {
      auto give = [weak, body, headers] {
        if (auto self = weak.lock()) {
          self->give_back_body(body);
          self->give_back_headers(headers);
        }
      };
      asio::dispatch(executor, give);
    };
  }

  // Fetches the next piece of a source-fed answer, then lets nghttp2 send it.
  void fetch(int32_t id, H2Request& s) {
    s.fetching = true;
    auto self = this->shared_from_this();
    std::shared_ptr<BodySource> source = s.source;
    asio::co_spawn(
        stream_->get_executor(),
        [self, id, source]() -> awaitable<void> {
          std::string piece;
          bool failed = false;
          try {
            piece = co_await source->next_piece();
          } catch (const std::exception&) {
            failed = true;
          }
          if (self->closed_) co_return;
          H2Request* s = self->find(id);
          if (s == nullptr || s->source != source) co_return;
          s->fetching = false;
          if (!s->open_ended) {
            if (!failed && piece.size() > s->source_length - s->source_sent) failed = true;
            if (!failed && piece.empty() && s->source_sent != s->source_length) failed = true;
          }
          if (failed) {
            // The announced length cannot be met: the stream is reset, the client sees it cut.
            nghttp2_submit_rst_stream(self->session_, NGHTTP2_FLAG_NONE, id,
                                      NGHTTP2_INTERNAL_ERROR);
          } else if (piece.empty()) {
            s->source_done = true;
          } else {
            s->source_sent += piece.size();
            s->piece = std::move(piece);
            s->piece_pos = 0;
            s->moved = std::chrono::steady_clock::now();
          }
          nghttp2_session_resume_data(self->session_, id);
          self->signal();
        },
        asio::detached);
  }

  H2Request* find(int32_t id) {
    auto it = streams_.find(id);
    return it == streams_.end() ? nullptr : it->second.get();
  }

  void answer(int32_t id, H2Request& s, HttpResponse response) {
    s.answered = true;
    // A streamed body the handler left unread is dropped as it arrives.
    if (s.channel) {
      s.channel->end();
      s.channel->detach();
      s.channel.reset();
    }
    s.out = s.head ? std::string() : std::move(response.body);
    s.out_pos = 0;
    if (response.source) {
      s.source = s.head ? nullptr : response.source;
      s.source_length = response.source_length;
      s.open_ended = response.source_open_ended;
    }
    std::vector<std::string> texts;
    texts.reserve(2 * response.headers.size() + 4);
    texts.push_back(std::to_string(response.status));
    if (response.source && response.source_open_ended) {
      // The length is not known: the stream's end says where the body ends.
    } else if (response.source) {
      response.add_header("content-length", std::to_string(response.source_length));
    } else if (s.head && !response.body.empty()) {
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
    const bool has_body = !s.out.empty() || (s.source && (s.open_ended || s.source_length > 0));
    s.hold = std::move(response.hold);
    s.sending = has_body;
    s.moved = std::chrono::steady_clock::now();
    if (!has_body) s.hold.reset();
    nghttp2_submit_response(session_, id, nv.data(), nv.size(), has_body ? &provider : nullptr);
    signal();
  }

  void dispatch(int32_t id, H2Request& s) {
    if (s.answered) return;
    s.answered = true;
    auto self = this->shared_from_this();
    Router::Plan plan = s.plan;
    HttpRequest request = std::move(s.request);
    request.client_gone = s.gone;
    request.held = std::move(s.held);
    if (plan.authenticated && context_.logged_on) context_.logged_on();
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
    if (s.over_budget) {
      return answer(id, s,
                    error_response(503, "server busy: " + request_budget_refusal(
                                                              "the request's header list",
                                                              s.header_bytes, charge_.limit())));
    }
    if (s.bad_path || s.request.method.empty() || s.request.path.empty()) {
      return answer(id, s, text_response(400, "bad request: invalid request target"));
    }
    s.request.peer_host = context_.peer_host;
    s.plan = router.plan(s.request);
    if (!s.plan.answer && s.plan.body_limit) {
      std::size_t size = *s.plan.body_limit;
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
        if (number && n > *s.plan.body_limit) {
          s.plan.answer = router.body_too_large(s.request, s.plan);
        } else if (number && n > charge_.limit()) {
          s.plan.answer = body_over_budget(s, n);
        }
        if (number) size = std::min(size, n);
      }
      if (!ended) s.body_end = body_deadline(context_.limits, size);
    }
    if (s.plan.answer) return answer(id, s, *s.plan.answer);
    if (!s.plan.body_limit) {
      auto weak = this->weak_from_this();
      s.channel =
          std::make_shared<H2BodyChannel>(stream_->get_executor(), [weak, id](std::size_t n) {
            if (auto self = weak.lock()) {
              self->consume(Window::kStream, id, n);
              self->give_back_body(n);
            }
          });
      s.request.body_stream = s.channel;
      if (ended) s.channel->end();
      return dispatch(id, s);
    }
    if (ended) dispatch(id, s);
  }

  // The 413 of a body the request budget cannot hold, whatever the route allows.
  HttpResponse body_over_budget(const H2Request& s, std::uint64_t size) const {
    return context_.router->over_budget(
        s.request, s.plan, 413, request_budget_refusal("the request body", size, charge_.limit()));
  }

  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    auto* self = static_cast<Http2Connection*>(user);
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
      auto s = std::make_unique<H2Request>();
      s->held->give_back = self->giver();
      self->streams_[frame->hd.stream_id] = std::move(s);
    }
    return 0;
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name,
                       size_t namelen, const uint8_t* value, size_t valuelen, uint8_t,
                       void* user) {
    auto* self = static_cast<Http2Connection*>(user);
    if (frame->hd.type != NGHTTP2_HEADERS) return 0;
    H2Request* s = self->find(frame->hd.stream_id);
    if (s == nullptr) return 0;
    const std::size_t size = namelen + valuelen + 32;
    if (frame->headers.cat == NGHTTP2_HCAT_HEADERS) {
      s->header_bytes += size;
      if (s->channel && s->trailers.size() < 100 &&
          s->header_bytes <= self->context_.limits.header_limit && self->hold_headers(size)) {
        s->trailer_bytes += size;
        s->trailers.emplace_back(std::string(reinterpret_cast<const char*>(name), namelen),
                                 std::string(reinterpret_cast<const char*>(value), valuelen));
      }
      return 0;
    }
    if (frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    s->header_bytes += size;
    if (s->header_bytes > self->context_.limits.header_limit || s->over_budget) return 0;
    if (!self->hold_headers(size)) {
      s->over_budget = true;
      return 0;
    }
    s->held->headers += size;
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
    } else if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_HEADERS) {
      // Trailer fields end the body.
      if (s->channel) {
        s->channel->push_trailers(std::move(s->trailers));
        s->channel->end();
      } else if (ended) {
        self->dispatch(id, *s);
      }
    } else if (frame->hd.type == NGHTTP2_DATA && ended) {
      if (s->channel) {
        s->channel->end();
      } else {
        self->dispatch(id, *s);
      }
    }
    return 0;
  }

  static int on_data_chunk(nghttp2_session*, uint8_t, int32_t id, const uint8_t* data, size_t len,
                           void* user) {
    auto* self = static_cast<Http2Connection*>(user);
    H2Request* s = self->find(id);
    if (s != nullptr && s->channel && !s->channel->closed()) {
      // The stream's window waits for the handler; the connection's for the budget.
      self->hold(len);
      s->channel->push_data(data, len);
      return 0;
    }
    if (s == nullptr || s->answered || !s->plan.body_limit) {
      // Dropped: both windows are given back at once.
      self->consume(Window::kBoth, id, len);
      return 0;
    }
    // Gathered: the stream may send on; the connection's window waits for the budget.
    self->consume(Window::kStream, id, len);
    const std::size_t size = s->request.body.size() + len;
    if (size > *s->plan.body_limit || size > self->charge_.limit()) {
      const HttpResponse refusal = size > *s->plan.body_limit
                                       ? self->context_.router->body_too_large(s->request, s->plan)
                                       : self->body_over_budget(*s, size);
      self->answer(id, *s, refusal);
      std::string().swap(s->request.body);
      self->consume(Window::kConnection, 0, len);
      self->give_back_body(std::exchange(s->held->body, 0));
      return 0;
    }
    self->hold(len);
    s->held->body += len;
    s->request.body.append(reinterpret_cast<const char*>(data), len);
    return 0;
  }

  static int on_stream_close(nghttp2_session*, int32_t id, uint32_t, void* user) {
    auto* self = static_cast<Http2Connection*>(user);
    if (H2Request* s = self->find(id)) {
      s->gone->store(true, std::memory_order_relaxed);
      self->give_back_headers(s->trailer_bytes);
    }
    self->streams_.erase(id);
    return 0;
  }

  static ssize_t read_body(nghttp2_session*, int32_t id, uint8_t* buf, size_t length,
                           uint32_t* flags, nghttp2_data_source* source, void* user) {
    auto* s = static_cast<H2Request*>(source->ptr);
    s->moved = std::chrono::steady_clock::now();
    if (s->source) {
      if (s->piece_pos < s->piece.size()) {
        const std::size_t n = std::min(length, s->piece.size() - s->piece_pos);
        std::memcpy(buf, s->piece.data() + s->piece_pos, n);
        s->piece_pos += n;
        if (s->piece_pos == s->piece.size() && !s->open_ended && s->source_sent == s->source_length) {
          *flags |= NGHTTP2_DATA_FLAG_EOF;
          sent_whole(*s);
        }
        return static_cast<ssize_t>(n);
      }
      if (s->source_done || (!s->open_ended && s->source_sent == s->source_length)) {
        *flags |= NGHTTP2_DATA_FLAG_EOF;
        sent_whole(*s);
        return 0;
      }
      if (!s->fetching) static_cast<Http2Connection*>(user)->fetch(id, *s);
      return NGHTTP2_ERR_DEFERRED;
    }
    const std::size_t n = std::min(length, s->out.size() - s->out_pos);
    std::memcpy(buf, s->out.data() + s->out_pos, n);
    s->out_pos += n;
    if (s->out_pos == s->out.size()) {
      *flags |= NGHTTP2_DATA_FLAG_EOF;
      sent_whole(*s);
    }
    return static_cast<ssize_t>(n);
  }

  // The whole body is handed to nghttp2: nothing of the answer waits for the client any more
  // (what nghttp2 has yet to write is the connection's, bounded by its write limit).
  static void sent_whole(H2Request& s) {
    s.sending = false;
    s.hold.reset();
  }

  std::shared_ptr<Stream> stream_;
  SessionContext context_;
  asio::steady_timer wake_;
  nghttp2_session* session_ = nullptr;
  std::map<int32_t, std::unique_ptr<H2Request>> streams_;
  bool pending_ = false;
  bool closed_ = false;
  bool in_recv_ = false;
  bool in_send_ = false;
  std::vector<Consumed> to_consume_;
  // What the connection holds of header lists and bodies, charged to the request budget.
  RequestCharge charge_;
  // Body bytes that arrived and are kept but not yet paid for: the connection window lacks them.
  std::uint64_t unpaid_ = 0;
  // Wakes the write loop when the budget gives bytes back while some are unpaid.
  BudgetWake budget_wake_{stream_->get_executor(), {&charge_.budget()}};
  // Header bytes kept for the open streams.
  std::size_t header_held_ = 0;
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
