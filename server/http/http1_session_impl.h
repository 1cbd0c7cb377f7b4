// HTTP/1.1 with Beast: one request at a time, its head first (the router decides the answer or
// the body limit before any body byte is read), then the body under the limit, then the answer.
//
// The session's code for either stream: http1_session.cpp compiles it for plain connections and
// http1_session_tls.cpp for TLS ones (one instantiation of it is a large part of a translation
// unit's compile time and memory). Only those two files include it.
#pragma once
#include <array>
#include <atomic>
#include <boost/beast/version.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "platform/file.h"
#include "server/budget_wait.h"
#include "server/http/hangup_watch.h"
#include "server/http/routes/websocket.h"
#include "server/http/sessions.h"
#include "server/http/ws_session.h"
#include "server/log.h"
#include "server/request_budget.h"

namespace lumivale::server::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::awaitable;
using asio::use_awaitable;

namespace {

std::string_view sv(beast::string_view s) { return std::string_view(s.data(), s.size()); }

template <class Stream>
auto& lowest(Stream& s) {
  return beast::get_lowest_layer(s);
}

// The connection's time limits on one timer. Each wait (for a request, its head, a body read, a
// write) sets a deadline and clears it when done, which is a store each: the timer is armed again
// only when it fires before the deadline that holds by then, or when a deadline is set earlier
// than the one it waits for. (A Beast stream's own time-out arms and cancels its timer around
// every read and write, a timer-queue update and a system call each.) At an expired deadline the
// connection is closed, which ends the wait with an error; a write its client did not take is
// cut off with a reset, so that the answer's bytes go at once instead of waiting in the socket
// for a window that stays shut (the closing would wait behind them). Runs on the connection's
// strand.
class Watchdog {
 public:
  using Clock = std::chrono::steady_clock;

  template <class Stream>
  explicit Watchdog(Stream& stream)
      : state_(std::make_shared<State>(lowest(stream).get_executor(), [&stream](bool abort) {
          if (abort) {
            boost::system::error_code ignored;
            lowest(stream).socket().set_option(asio::socket_base::linger(true, 0), ignored);
          }
          lowest(stream).close();
        })) {}
  ~Watchdog() { stop(); }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // The current wait ends `limit` from now.
  void set(Clock::duration limit) { set_until(Clock::now() + limit); }
  // The current wait ends at `deadline` (a bound of several waits).
  void set_until(Clock::time_point deadline) {
    State& s = *state_;
    s.deadline = deadline;
    s.writing = false;
    if (s.deadline < s.armed_for) arm(state_);
  }
  // The current wait is a write that ends `limit` from now; past it the connection is reset.
  void set_write(Clock::duration limit) {
    set(limit);
    state_->writing = true;
  }
  // No wait is timed (the connection is busy with its own work, not with its peer).
  void clear() {
    state_->deadline = Clock::time_point::max();
    state_->writing = false;
  }
  // True once a deadline passed and closed the connection.
  bool expired() const { return state_->expired; }
  // Never closes the connection again (another protocol takes it over, or the session ends).
  void stop() {
    State& s = *state_;
    if (s.stopped) return;
    s.stopped = true;
    s.timer.cancel();
  }

 private:
  struct State {
    State(asio::any_io_executor executor, std::function<void(bool)> expire)
        : timer(std::move(executor)), close(std::move(expire)) {}
    asio::steady_timer timer;
    std::function<void(bool abort)> close;
    Clock::time_point deadline = Clock::time_point::max();
    Clock::time_point armed_for = Clock::time_point::max();  // max while no wait is pending
    std::uint64_t generation = 0;  // tells a replaced wait's completion from the current one's
    bool stopped = false;
    bool expired = false;
    bool writing = false;  // the wait is a write
  };

  static void arm(const std::shared_ptr<State>& state) {
    State& s = *state;
    s.armed_for = s.deadline;
    const std::uint64_t generation = ++s.generation;
    s.timer.expires_at(s.deadline);
    s.timer.async_wait([state, generation](const boost::system::error_code&) {
      State& s = *state;
      if (s.stopped || generation != s.generation) return;
      s.armed_for = Clock::time_point::max();
      if (s.deadline == Clock::time_point::max()) return;
      if (Clock::now() < s.deadline) {
        arm(state);
        return;
      }
      s.expired = true;
      s.stopped = true;
      s.close(s.writing);
    });
  }

  std::shared_ptr<State> state_;
};

// A body fed by a source: the head with the announced length, then each piece as it comes. False
// when the connection must close: a failed write, or a source that failed or gave other than the
// announced length (the client then sees the body cut short).
template <class Stream>
awaitable<bool> write_source_body(Stream& stream, const HttpResponse& r, const HttpLimits& limits,
                                  Watchdog& watch) {
  std::uint64_t sent = 0;
  for (;;) {
    std::string piece;
    try {
      piece = co_await r.source->next_piece();
    } catch (const std::exception& e) {
      logger("lumivale_server::http").warn("response body failed after {} bytes: {}", sent, e.what());
      co_return false;
    }
    if (piece.empty()) break;
    if (piece.size() > r.source_length - sent) co_return false;
    boost::system::error_code ec;
    watch.set_write(limits.write_timeout);
    co_await asio::async_write(stream, asio::buffer(piece), asio::redirect_error(use_awaitable, ec));
    watch.clear();
    if (ec) co_return false;
    sent += piece.size();
  }
  co_return sent == r.source_length;
}

// A body of unknown length: chunked over HTTP/1.1, raw until the close over HTTP/1.0. Each piece
// goes out as it comes. False when the connection must close: a failed write, the end of a
// close-delimited body, or a source that failed (no last chunk: the client sees the body broken).
template <class Stream>
awaitable<bool> write_open_ended_body(Stream& stream, const HttpResponse& r, bool chunked,
                                      const HttpLimits& limits, Watchdog& watch) {
  std::uint64_t sent = 0;
  boost::system::error_code ec;
  for (;;) {
    std::string piece;
    try {
      piece = co_await r.source->next_piece();
    } catch (const std::exception& e) {
      logger("lumivale_server::http").debug("response stream cut off after {} bytes: {}", sent, e.what());
      co_return false;
    }
    watch.set_write(limits.write_timeout);
    if (piece.empty()) {
      if (!chunked) co_return false;
      static constexpr std::string_view kLast = "0\r\n\r\n";
      co_await asio::async_write(stream, asio::buffer(kLast.data(), kLast.size()),
                                 asio::redirect_error(use_awaitable, ec));
      watch.clear();
      co_return !ec;
    }
    if (chunked) {
      char head[24];
      const int n = std::snprintf(head, sizeof head, "%zx\r\n", piece.size());
      const std::array<asio::const_buffer, 3> parts = {
          asio::buffer(head, static_cast<std::size_t>(n)), asio::buffer(piece),
          asio::buffer("\r\n", 2)};
      co_await asio::async_write(stream, parts, asio::redirect_error(use_awaitable, ec));
    } else {
      co_await asio::async_write(stream, asio::buffer(piece), asio::redirect_error(use_awaitable, ec));
    }
    watch.clear();
    if (ec) co_return false;
    sent += piece.size();
  }
}

// A file-backed body over a plain connection: straight from the file to the socket, waiting for
// the socket whenever it is full (a stalled client is dropped after the write timeout).
[[maybe_unused]] awaitable<bool> send_file_body(PlainStream& stream, const HttpResponse& r,
                                                const platform::File& file,
                                                const HttpLimits& limits) {
  auto& socket = stream.socket();
  boost::system::error_code ec;
  socket.native_non_blocking(true, ec);
  if (ec) co_return false;
  asio::steady_timer watchdog(socket.get_executor());
  const std::uint64_t start = r.source->file_offset();
  std::uint64_t sent = 0;
  while (sent < r.source_length) {
    const std::size_t step =
        static_cast<std::size_t>(std::min<std::uint64_t>(r.source_length - sent, std::size_t{4} << 20));
    const platform::FileSendResult result =
        platform::send_file_to_socket(socket.native_handle(), file, start + sent, step);
    if (result.error != 0) co_return false;
    if (result.sent > 0) {
      sent += result.sent;
      continue;
    }
    if (!result.would_block) {
      logger("lumivale_server::http").warn("response body failed after {} bytes: the file ended first", sent);
      co_return false;
    }
    watchdog.expires_after(limits.write_timeout);
    watchdog.async_wait([&socket](const boost::system::error_code& expired) {
      if (expired) return;
      // The connection closes with a reset: nothing waits for the window to open.
      boost::system::error_code ignored;
      socket.set_option(asio::socket_base::linger(true, 0), ignored);
      socket.cancel();
    });
    co_await socket.async_wait(asio::ip::tcp::socket::wait_write,
                               asio::redirect_error(use_awaitable, ec));
    watchdog.cancel();
    if (ec) co_return false;
  }
  co_return true;
}

template <class Stream>
awaitable<bool> write_response(Stream& stream, const HttpResponse& r, unsigned version, bool head,
                               bool keep_alive, const HttpLimits& limits, Watchdog& watch) {
  boost::system::error_code ec;
  watch.set_write(limits.write_timeout);
  if (head || r.source) {
    bhttp::response<bhttp::empty_body> res;
    res.version(version);
    res.result(static_cast<unsigned>(r.status));
    for (const auto& [n, v] : r.headers) res.insert(beast::string_view(n.data(), n.size()), beast::string_view(v.data(), v.size()));
    const bool open_ended = r.source && r.source_open_ended;
    const bool chunked = open_ended && version >= 11;
    if (chunked) {
      res.set(bhttp::field::transfer_encoding, "chunked");
    } else if (!open_ended) {
      res.content_length(r.source ? r.source_length : r.body.size());
    }
    // A connection header the handler set for a connection that stays open is kept as it is.
    if (!keep_alive || !r.has_header("connection")) res.keep_alive(keep_alive);
    bhttp::response_serializer<bhttp::empty_body> sr(res);
    sr.split(false);
    co_await bhttp::async_write_header(stream, sr, asio::redirect_error(use_awaitable, ec));
    watch.clear();
    if (!ec && open_ended && !head) {
      co_return co_await write_open_ended_body(stream, r, chunked, limits, watch);
    }
    if (!ec && r.source && !head) {
      if constexpr (std::is_same_v<Stream, PlainStream>) {
        if (const platform::File* file = r.source->file()) {
          co_return co_await send_file_body(stream, r, *file, limits);
        }
      }
      co_return co_await write_source_body(stream, r, limits, watch);
    }
  } else {
    bhttp::response<bhttp::string_body> res;
    res.version(version);
    res.result(static_cast<unsigned>(r.status));
    for (const auto& [n, v] : r.headers) res.insert(beast::string_view(n.data(), n.size()), beast::string_view(v.data(), v.size()));
    res.body() = r.body;
    res.prepare_payload();
    res.keep_alive(keep_alive);
    co_await bhttp::async_write(stream, res, asio::redirect_error(use_awaitable, ec));
    watch.clear();
  }
  co_return !ec;
}

// The body of a request on a route without a body limit, read while the handler asks for it.
// A "100 Continue" that the client waits for is sent on the first ask, so a handler that refuses
// before reading spares the client sending the body.
template <class Stream>
class Http1BodyStream final : public BodyStream {
 public:
  Http1BodyStream(Stream& stream, beast::flat_buffer& buffer,
                  bhttp::request_parser<bhttp::empty_body>&& head, const HttpLimits& limits,
                  Watchdog& watch, bool has_body, bool wants_continue)
      : stream_(stream),
        buffer_(buffer),
        parser_(std::move(head)),
        limits_(limits),
        watch_(watch),
        has_body_(has_body),
        wants_continue_(wants_continue) {
    // A body of known length is read straight from the socket in large pieces; a chunked one
    // goes through the parser.
    if (!parser_.chunked() && parser_.content_length()) left_ = *parser_.content_length();
    parser_.body_limit(std::numeric_limits<std::uint64_t>::max());
  }

  // True once the body was read to its end (the connection may serve the next request).
  bool complete() const { return ended_; }

  awaitable<BodyFrame> next() override {
    BodyFrame frame;
    if (error_) {
      frame.kind = BodyFrame::Kind::kError;
      frame.error = *error_;
      co_return frame;
    }
    if (ended_ || !has_body_ || (!left_ && parser_.is_done()) || (left_ && *left_ == 0)) {
      ended_ = true;
      co_return frame;
    }
    boost::system::error_code ec;
    if (wants_continue_) {
      wants_continue_ = false;
      bhttp::response<bhttp::empty_body> go_on{bhttp::status::continue_, parser_.get().version()};
      watch_.set_write(limits_.write_timeout);
      co_await bhttp::async_write(stream_, go_on, asio::redirect_error(use_awaitable, ec));
      watch_.clear();
      if (ec) co_return fail(ec, frame);
    }
    if (left_) {
      frame.kind = BodyFrame::Kind::kData;
      if (buffer_.size() > 0) {
        // What arrived with the head comes first.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), *left_));
        frame.data.assign(static_cast<const char*>(buffer_.data().data()), n);
        buffer_.consume(n);
        *left_ -= n;
        co_return frame;
      }
      frame.data.resize(static_cast<std::size_t>(std::min<std::uint64_t>(*left_, kRawPiece)));
      watch_.set(limits_.body_timeout);
      const std::size_t n = co_await stream_.async_read_some(
          asio::buffer(frame.data.data(), frame.data.size()), asio::redirect_error(use_awaitable, ec));
      watch_.clear();
      if (ec) co_return fail(ec, frame);
      frame.data.resize(n);
      *left_ -= n;
      co_return frame;
    }
    if (scratch_.empty()) scratch_.resize(kPiece);
    while (!parser_.is_done()) {
      parser_.get().body().data = scratch_.data();
      parser_.get().body().size = scratch_.size();
      watch_.set(limits_.body_timeout);
      co_await bhttp::async_read_some(stream_, buffer_, parser_,
                                      asio::redirect_error(use_awaitable, ec));
      watch_.clear();
      if (ec == bhttp::error::need_buffer) ec = {};
      if (ec) co_return fail(ec, frame);
      const std::size_t n = scratch_.size() - parser_.get().body().size;
      if (n > 0) {
        frame.kind = BodyFrame::Kind::kData;
        frame.data.assign(scratch_.data(), n);
        co_return frame;
      }
    }
    ended_ = true;
    co_return frame;
  }

 private:
  static constexpr std::size_t kPiece = std::size_t{256} << 10;
  static constexpr std::size_t kRawPiece = std::size_t{1} << 20;

  BodyFrame fail(boost::system::error_code ec, BodyFrame& frame) {
    if (watch_.expired()) ec = beast::error::timeout;
    error_ = ec == bhttp::error::partial_message || ec == asio::error::eof ||
                     ec == bhttp::error::end_of_stream
                 ? std::string("connection closed before the body ended")
                 : ec.message();
    frame.kind = BodyFrame::Kind::kError;
    frame.error = *error_;
    return frame;
  }

  Stream& stream_;
  beast::flat_buffer& buffer_;
  bhttp::request_parser<bhttp::buffer_body> parser_;
  const HttpLimits& limits_;
  Watchdog& watch_;
  bool has_body_;
  bool wants_continue_;
  bool ended_ = false;
  std::optional<std::uint64_t> left_;  // bytes still to come of a body of known length
  std::optional<std::string> error_;
  std::vector<char> scratch_;
};

// The 101 of an accepted upgrade: exactly its own headers, no length, no keep-alive token.
template <class Stream>
awaitable<bool> write_switch(Stream& stream, const HttpResponse& r, unsigned version,
                             const HttpLimits& limits, Watchdog& watch) {
  bhttp::response<bhttp::empty_body> res;
  res.version(version);
  res.result(bhttp::status::switching_protocols);
  for (const auto& [n, v] : r.headers) {
    res.insert(beast::string_view(n.data(), n.size()), beast::string_view(v.data(), v.size()));
  }
  boost::system::error_code ec;
  watch.set_write(limits.write_timeout);
  co_await bhttp::async_write(stream, res, asio::redirect_error(use_awaitable, ec));
  watch.clear();
  co_return !ec;
}

// A body read whole holds this much before it is charged to the request budget, so a client's
// ordinary requests are read even while the budget is spent by others; beyond it every read is
// charged before it is made, one read's worth at a time.
constexpr std::uint64_t kFreeBodyBytes = std::uint64_t{16} << 10;
// A header list holds this much before it is charged; a field counts its name, its value and this.
constexpr std::uint64_t kFreeHeaderBytes = std::uint64_t{16} << 10;
constexpr std::uint64_t kHeaderFieldOverhead = 32;
constexpr std::uint64_t kBodyReadStep = std::uint64_t{64} << 10;

// Charges what the body of `held` bytes holds after one more read, waiting (not reading) while
// the server's budget is spent; `charge` holds `headers` for the request's header list besides.
// False when the body can never fit the connection's share, or the connection's deadline passed
// meanwhile (the watchdog then closed it).
template <class Stream>
awaitable<bool> charge_body_read(Stream& stream, RequestCharge& charge, std::uint64_t headers,
                                 std::uint64_t held, std::uint64_t announced, Watchdog& watch,
                                 bool& over) {
  // A body of announced length holds no more than it announced, however much a read asks for.
  const std::uint64_t want = std::min(held + kBodyReadStep, announced);
  const std::uint64_t body = charge.held() - headers;
  if (want <= kFreeBodyBytes + body) co_return true;
  const std::uint64_t more = want - kFreeBodyBytes - body;
  if (charge.held() + more > charge.limit()) {
    over = true;
    co_return false;
  }
  // While the server's budget is spent the socket is not read; the read goes on as soon as
  // another client gives bytes back. A connection closed meanwhile (to make room at the door, or
  // at shutdown) waits no longer.
  auto& socket = lowest(stream).socket();
  co_return co_await wait_for_room(
      charge.budget(), [&charge, more] { return charge.grow(more); },
      [&watch, &socket] { return watch.expired() || !socket.is_open(); });
}

// The header list of the block at the buffer's start as HTTP/2 counts it (each field's name and
// value and kHeaderFieldOverhead more; a field line counts its bytes less the colon), once the
// block's empty line is there; none before. A block of many tiny fields within its size holds many
// times its bytes once parsed: it is refused by this count before it is.
std::optional<std::uint64_t> header_list_size(const beast::flat_buffer& buffer) {
  const auto data = buffer.data();
  const std::string_view text(static_cast<const char*>(data.data()), data.size());
  std::size_t at = 0;
  while (text.substr(at, 2) == "\r\n") at += 2;  // empty lines before a request
  const std::size_t end = text.find("\r\n\r\n", at);
  if (end == std::string_view::npos) return std::nullopt;
  std::size_t line = text.find("\r\n", at) + 2;  // past the request line
  std::uint64_t list = 0;
  while (line < end + 2) {
    const std::size_t next = text.find("\r\n", line);
    list += (next - line) - 1 + kHeaderFieldOverhead;
    line = next + 2;
  }
  return list;
}

// An answer for a request that could not be read (no router layers: the request is unknown).
HttpResponse protocol_error(int status, std::string text) {
  HttpResponse r;
  r.status = status;
  r.body = std::move(text);
  r.add_header("content-type", "text/plain; charset=utf-8");
  r.add_header("x-content-type-options", "nosniff");
  return r;
}

// After an answer sent before the body was read, the client may still be sending it: stop
// sending, read and drop what arrives for a little while, so the answer is not lost to a reset.
// Over TLS the sending side cannot be half-closed, so only the reading goes on: the client closes
// once it has read the answer, which says the connection closes.
template <class Stream>
awaitable<void> linger_close(Stream& stream, beast::flat_buffer& buffer, Watchdog& watch) {
  boost::system::error_code ec;
  if constexpr (std::is_same_v<Stream, PlainStream>) {
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  }
  std::size_t dropped = 0;
  watch.set(std::chrono::seconds(2));
  while (!ec && dropped < (std::size_t{64} << 20)) {
    buffer.consume(buffer.size());
    const std::size_t n = co_await stream.async_read_some(buffer.prepare(64 * 1024),
                                                          asio::redirect_error(use_awaitable, ec));
    dropped += n;
  }
  lowest(stream).close();
}

}  // namespace

template <class Stream>
awaitable<void> serve_http1(Stream& stream, beast::flat_buffer& buffer,
                            const SessionContext& context) {
  const HttpLimits& limits = context.limits;
  const Router& router = *context.router;
  // The connection's own timer keeps every time limit from here on.
  lowest(stream).expires_never();
  Watchdog watch(stream);
  bool first = true;
  for (;;) {
    boost::system::error_code ec;
    // Idle until the next request's first byte; then the whole header block in its own time. The
    // first request's block counts from the start of the connection.
    Watchdog::Clock::time_point head_end = Watchdog::Clock::now() + limits.header_timeout;
    if (buffer.size() == 0) {
      if (first) {
        watch.set_until(head_end);
      } else {
        watch.set(limits.idle_timeout);
      }
      const std::size_t n = co_await stream.async_read_some(
          buffer.prepare(16 * 1024), asio::redirect_error(use_awaitable, ec));
      if (ec) co_return;
      buffer.commit(n);
      if (!first) head_end = Watchdog::Clock::now() + limits.header_timeout;
    }
    first = false;
    // The whole block is in the buffer (or it passed its size) before the parser makes a field of
    // each line, and its list is counted first.
    std::optional<std::uint64_t> header_list = header_list_size(buffer);
    watch.set_until(head_end);
    while (!header_list && buffer.size() < limits.header_limit) {
      const std::size_t n = co_await stream.async_read_some(
          buffer.prepare(16 * 1024), asio::redirect_error(use_awaitable, ec));
      if (ec) co_return;
      buffer.commit(n);
      header_list = header_list_size(buffer);
    }
    watch.clear();
    if (header_list && *header_list > limits.header_limit) {
      const HttpResponse refusal = protocol_error(431, "request header fields too large");
      // A HEAD request is answered without a body here too.
      const auto data = buffer.data();
      const std::string_view text(static_cast<const char*>(data.data()), data.size());
      const bool refused_head = text.substr(text.find_first_not_of("\r\n"), 5) == "HEAD ";
      co_await write_response(stream, refusal, 11, refused_head, false, limits, watch);
      co_await linger_close(stream, buffer, watch);
      co_return;
    }
    bhttp::request_parser<bhttp::empty_body> head_parser;
    head_parser.header_limit(static_cast<std::uint32_t>(limits.header_limit));
    // The route's limit is applied once the head is known (after the key check).
    head_parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    watch.set_until(head_end);
    co_await bhttp::async_read_header(stream, buffer, head_parser,
                                      asio::redirect_error(use_awaitable, ec));
    watch.clear();
    if (watch.expired()) co_return;
    if (ec == bhttp::error::end_of_stream || ec == asio::error::eof ||
        ec == beast::error::timeout || ec == asio::error::operation_aborted) {
      co_return;
    }
    if (ec) {
      // Answers are named before they are awaited on: g++ 12 destroys a temporary of a
      // conditional expression twice when it lives across a co_await.
      const HttpResponse refusal = ec == bhttp::error::header_limit
                                       ? protocol_error(431, "request header fields too large")
                                       : protocol_error(400, "bad request: " + ec.message());
      // A HEAD request is answered without a body even when it is refused: the client reads no
      // body after the head.
      const bool refused_head = head_parser.get().method() == bhttp::verb::head;
      co_await write_response(stream, refusal, 11, refused_head, false, limits, watch);
      co_await linger_close(stream, buffer, watch);
      co_return;
    }
    const auto& head_msg = head_parser.get();
    const unsigned version = head_msg.version();
    HttpRequest request;
    request.method = std::string(sv(head_msg.method_string()));
    if (!split_target(sv(head_msg.target()), request.path, request.query)) {
      const HttpResponse refusal = protocol_error(400, "bad request: invalid request target");
      const bool refused_head = head_msg.method() == bhttp::verb::head;
      co_await write_response(stream, refusal, version, refused_head, false, limits, watch);
      co_await linger_close(stream, buffer, watch);
      co_return;
    }
    request.headers.reserve(16);
    for (const auto& field : head_msg) {
      request.headers.emplace_back(lower_name(sv(field.name_string())), std::string(sv(field.value())));
    }
    request.version = static_cast<int>(version);
    // A request that asks for another protocol is offered the connection; the handler that
    // accepts takes it over once its 101 is written.
    std::shared_ptr<UpgradeOffer> offer;
    if (request.header("upgrade")) {
      offer = std::make_shared<UpgradeOffer>();
      request.upgrade = offer;
    }
    const bool head = request.method == "HEAD";
    bool keep_alive = head_msg.keep_alive();
    const bool has_body = head_parser.chunked() ||
                          (head_parser.content_length() && *head_parser.content_length() > 0);

    request.peer_host = context.peer_host;
    Router::Plan plan = router.plan(request);
    RequestCharge charge;
    // The list is held twice (the parser's fields and the request's) until the request is done.
    const std::uint64_t list = header_list.value_or(0);
    const std::uint64_t headers_held =
        2 * list > kFreeHeaderBytes ? 2 * list - kFreeHeaderBytes : 0;
    if (!plan.answer && !charge.grow(headers_held)) {
      plan.answer =
          router.over_budget(request, plan, 503,
                             "server busy: " + request_budget_refusal("the request's header list",
                                                                      2 * list, charge.limit()));
    } else if (!plan.answer && plan.body_limit && head_parser.content_length() &&
               *head_parser.content_length() > *plan.body_limit) {
      plan.answer = router.body_too_large(request, plan);
    } else if (!plan.answer && plan.body_limit && head_parser.content_length() &&
               *head_parser.content_length() > charge.limit() - headers_held + kFreeBodyBytes) {
      plan.answer =
          router.over_budget(request, plan, 413,
                             request_budget_refusal("the request body",
                                                    *head_parser.content_length(), charge.limit()));
    }
    if (plan.answer) {
      const bool ok =
          co_await write_response(stream, *plan.answer, version, head, keep_alive && !has_body,
                                  limits, watch);
      if (!ok) co_return;
      if (has_body) {
        co_await linger_close(stream, buffer, watch);
        co_return;
      }
      if (!keep_alive) {
        co_await linger_close(stream, buffer, watch);
        co_return;
      }
      continue;
    }
    std::shared_ptr<Http1BodyStream<Stream>> streamed;
    if (!plan.body_limit) {
      const auto expect = request.header("expect");
      const bool wants_continue = has_body && expect && lower_name(*expect) == "100-continue";
      streamed = std::make_shared<Http1BodyStream<Stream>>(
          stream, buffer, std::move(head_parser), limits, watch, has_body, wants_continue);
      request.body_stream = streamed;
    } else if (has_body) {
      if (auto expect = request.header("expect"); expect && lower_name(*expect) == "100-continue") {
        bhttp::response<bhttp::empty_body> go_on{bhttp::status::continue_, version};
        watch.set_write(limits.write_timeout);
        co_await bhttp::async_write(stream, go_on, asio::redirect_error(use_awaitable, ec));
        watch.clear();
        if (ec) co_return;
      }
      bool too_large = false;
      bool over_budget = false;
      // The whole body within one bound, not one per read: the time limit, and more time for a
      // large body at a slow but steady pace.
      const auto body_end =
          body_deadline(limits, head_parser.content_length().value_or(*plan.body_limit));
      bhttp::request_parser<bhttp::string_body> parser(std::move(head_parser));
      parser.body_limit(*plan.body_limit);
      while (!parser.is_done()) {
        watch.set_until(body_end);
        if (!co_await charge_body_read(
                stream, charge, headers_held, parser.get().body().size() + buffer.size(),
                parser.content_length().value_or(UINT64_MAX), watch, over_budget)) {
          if (!over_budget) co_return;
          break;
        }
        co_await bhttp::async_read_some(stream, buffer, parser,
                                        asio::redirect_error(use_awaitable, ec));
        watch.clear();
        if (ec == bhttp::error::body_limit) {
          too_large = true;
          break;
        }
        if (ec) co_return;
      }
      if (!too_large && !over_budget) {
        request.body = std::move(parser.get().body());
        request.held = std::make_shared<RequestCharge>(std::move(charge));
      }
      if (over_budget) {
        const HttpResponse refusal = router.over_budget(
            request, plan, 413,
            request_budget_refusal("the request body", parser.get().body().size(), charge.limit()));
        co_await write_response(stream, refusal, version, head, false, limits, watch);
        co_await linger_close(stream, buffer, watch);
        co_return;
      }
      if (too_large) {
        const HttpResponse refusal = router.body_too_large(request, plan);
        co_await write_response(stream, refusal, version, head, false, limits, watch);
        co_await linger_close(stream, buffer, watch);
        co_return;
      }
    }
    // A request read whole leaves the connection silent while its handler works; a streamed
    // body tells of a vanished client itself, and an upgrade keeps the connection.
    std::optional<HangupWatch> hangup;
    if (!streamed && !offer) {
      auto gone = std::make_shared<std::atomic<bool>>(false);
      request.client_gone = gone;
      hangup.emplace(lowest(stream).socket(), std::move(gone));
    }
    if (plan.authenticated && context.logged_on) context.logged_on();
    const HttpResponse response = co_await router.run(plan, std::move(request));
    hangup.reset();
    if (response.status == 101 && offer && offer->websocket) {
      if (!co_await write_switch(stream, response, version, limits, watch)) co_return;
      watch.stop();
      co_await run_websocket(stream, buffer, std::move(*offer->websocket), context);
      co_return;
    }
    // A streamed body the handler left unread is not read to find the next request: the
    // connection closes after the answer.
    if (streamed && !streamed->complete()) keep_alive = false;
    // A body without a length ends with the connection on HTTP/1.0.
    if (response.source && response.source_open_ended && version < 11) keep_alive = false;
    streamed.reset();
    if (!co_await write_response(stream, response, version, head, keep_alive, limits, watch)) {
      co_return;
    }
    if (!keep_alive) {
      co_await linger_close(stream, buffer, watch);
      co_return;
    }
  }
}

}  // namespace lumivale::server::http
