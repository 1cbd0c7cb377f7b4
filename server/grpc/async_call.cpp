#include "server/grpc/async_call.h"

#include <nghttp2/nghttp2.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <future>
#include <stdexcept>
#include <unordered_map>

#include "platform/allocator.h"
#include "server/asio.h"
#include "server/budget_wait.h"
#include "server/grpc/base64.h"
#include "server/grpc/request_hold.h"
#include "server/nghttp2_server.h"
#include "server/user_shares.h"

namespace lumivale::server::grpc_api {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t kMessageLimit = 134217728;
constexpr std::uint32_t kStreamsPerConnection = 1000;
constexpr std::int32_t kStreamWindow = 1 << 20;
// The protocol's own first window: what a client may send before the server gives any back, so
// the most a connection holds uncharged (its budget full, or its calls checking credentials).
constexpr std::int32_t kConnectionWindow = 65535;
// A header list (names and values, 32 bytes more each, as HTTP/2 counts them) larger than this
// is refused; announced as SETTINGS_MAX_HEADER_LIST_SIZE.
constexpr std::uint32_t kHeaderListLimit = 64 * 1024;
// What a stream costs beyond its header list (its records here, in nghttp2 and in its call),
// charged with the head.
constexpr std::uint64_t kStreamRecordBytes = 2048;
// Whole messages a call has not read yet: past this the stream's window is not given back.
constexpr std::uint64_t kQueuedPerStream = 1 << 20;
// While a connection's bytes cannot be charged, it tries again whenever a budget gives bytes
// back, and at the latest this often (a release between its failed try and its asking to be
// woken is caught by this).
constexpr std::chrono::milliseconds kRechargeRetry{50};
// A stream's framed answers not yet taken by HTTP/2: writes complete at once below the high mark;
// above it the next completion waits until the peer's window has taken the buffer below the low
// mark.
constexpr std::size_t kBufferedHigh = 256 * 1024;
constexpr std::size_t kBufferedLow = 128 * 1024;
// A call that has its request counts at least this much of its connection's answers (what its
// stream holds before its writes wait) until its stream ends; more while its output is larger.
constexpr std::uint64_t kAnswerRoom = kBufferedHigh;
// A connection's answers hold this much before they are charged to the answer budget, so that a
// client's ordinary calls go on even while the budget is spent by others.
constexpr std::uint64_t kFreeAnswerBytes = 4 * kAnswerRoom;
// A connection whose answers held this much at once hands freed pages back when it closes.
constexpr std::uint64_t kReleaseAnswersAfter = 16 << 20;
// Bytes handed to one socket write at most; more waits for the next one.
constexpr std::size_t kSocketWriteBytes = 1 << 20;
constexpr std::chrono::seconds kKeepAliveTime{10};
constexpr std::chrono::seconds kKeepAliveTimeout{20};
// A connection over the door's caps answers for this long at most.
constexpr std::chrono::seconds kRefusingFor{1};
// Connections over the caps that are answered at once; past this many one is closed unanswered.
constexpr int kMostRefusing = 64;
constexpr std::string_view kAcceptEncodings = "gzip";

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c > 0x7E || c == '%') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

// A status text longer than this goes into the trailers cut (at a character boundary): an error
// that quotes a long client text (a name, a statement, an id) must still fit the header block,
// which HTTP/2 would refuse to send, leaving the call unanswered.
constexpr std::size_t kStatusMessageBytes = 4096;

std::string status_message_field(std::string_view text) {
  if (text.size() <= kStatusMessageBytes) return percent_encode(text);
  std::size_t cut = kStatusMessageBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  std::string shortened(text.substr(0, cut));
  shortened += "...";
  return percent_encode(shortened);
}

// "grpc-timeout": up to eight digits and a unit; none when it does not parse.
std::optional<std::chrono::nanoseconds> parse_timeout(std::string_view text) {
  if (text.size() < 2 || text.size() > 9) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text.substr(0, text.size() - 1)) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  using namespace std::chrono;  // NOLINT(google-build-using-namespace)
  switch (text.back()) {
    case 'H':
      return hours(value);
    case 'M':
      return minutes(value);
    case 'S':
      return seconds(value);
    case 'm':
      return milliseconds(value);
    case 'u':
      return microseconds(value);
    case 'n':
      return nanoseconds(value);
    default:
      return std::nullopt;
  }
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

// gzip for the answer when the first item of the client's list equal to "gzip" exists.
MessageEncoding response_encoding_from(std::string_view accept) {
  for (const char c : accept) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && u != '\t') || u > 0x7E) return MessageEncoding::kIdentity;
  }
  std::size_t at = 0;
  while (at <= accept.size()) {
    std::size_t comma = accept.find(',', at);
    if (comma == std::string_view::npos) comma = accept.size();
    if (trim(accept.substr(at, comma - at)) == "gzip") return MessageEncoding::kGzip;
    at = comma + 1;
  }
  return MessageEncoding::kIdentity;
}

// Inflates a gzip payload within the message limit. Every piece of output is first charged by
// `charge` (false: it cannot be held, and the message is refused as too large for the budget).
template <class Charge>
std::optional<Status> gunzip(std::string_view in, std::string& out, Charge&& charge) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) {
    return Status(StatusCode::INTERNAL, "Error decompressing: cannot start, while sending request");
  }
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  std::array<char, 16384> chunk{};
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(chunk.data());
    z.avail_out = static_cast<uInt>(chunk.size());
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      std::string why = z.msg != nullptr
                            ? z.msg
                            : (rc == Z_BUF_ERROR ? "unexpected end of data" : "invalid data");
      inflateEnd(&z);
      return Status(StatusCode::INTERNAL,
                    "Error decompressing: " + why + ", while sending request");
    }
    const std::size_t n = chunk.size() - z.avail_out;
    if (out.size() + n > kMessageLimit) {
      inflateEnd(&z);
      return Status(StatusCode::RESOURCE_EXHAUSTED,
                    "Error decompressing: size limit, of " + std::to_string(kMessageLimit) +
                        " bytes, exceeded while decompressing message");
    }
    if (std::optional<Status> refused = charge(out.size(), n)) {
      inflateEnd(&z);
      return refused;
    }
    out.append(chunk.data(), n);
    if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) {
      inflateEnd(&z);
      return Status(StatusCode::INTERNAL,
                    "Error decompressing: unexpected end of data, while sending request");
    }
  }
  inflateEnd(&z);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> CallInfo::first(std::string_view name) const {
  for (const auto& [k, v] : metadata) {
    if (k == name) return v;
  }
  return std::nullopt;
}

namespace transport {

// One HTTP/2 stream, that is one call. Everything but `info` (moved into the slot at dispatch)
// is touched on the connection's thread only.
struct H2Stream {
  explicit H2Stream(std::int32_t stream_id) : id(stream_id) {}
  ~H2Stream() {
    if (deflating) deflateEnd(&deflater);
  }

  std::int32_t id;
  std::weak_ptr<H2Stream> self;
  std::shared_ptr<H2Connection> connection;
  AsyncCallSlot* slot = nullptr;  // set at dispatch, until the call's end
  AsyncCall* call = nullptr;
  bool dispatched = false;

  // The request.
  std::string input;  // bytes of frames not yet whole
  std::size_t input_at = 0;
  struct Message {
    std::string bytes;
    std::uint64_t wire = 0;  // with its prefix, as held
    bool compressed = false;
  };
  std::deque<Message> messages;
  StreamHold hold;               // its share of the connection's count
  std::uint64_t head_bytes = 0;  // its header list as HTTP/2 counts it
  std::optional<Status> head_refused;
  std::uint64_t queued = 0;      // bytes of `messages`
  std::uint64_t delivered = 0;   // bytes handed to the call and not yet used
  std::uint64_t unreturned = 0;  // bytes received whose stream window is not given back
  std::chrono::steady_clock::time_point last_arrival = std::chrono::steady_clock::now();
  std::optional<Status> read_fault;
  bool remote_ended = false;
  std::string* read_into = nullptr;

  // The answer.
  std::string output;  // framed messages HTTP/2 has not taken yet
  std::size_t output_at = 0;
  bool headers_sent = false;
  bool data_deferred = false;
  std::optional<Status> final;   // the status to end with once the output is sent
  bool final_submitted = false;  // trailers (or trailers-only headers) handed to HTTP/2
  bool final_sent = false;       // the frame ending the stream went out
  bool write_waiting = false;    // a write whose completion waits for the buffer to drain
  bool finish_asked = false;     // the call asked to finish; completes at the stream's end
  bool closed = false;
  bool cancelled = false;
  std::unique_ptr<asio::steady_timer> deadline;
  bool answering = false;            // its call has its request: its answers are counted
  std::uint64_t answer_counted = 0;  // what it counts of its connection's answers
  bool waits_for_answer_room = false;
  // Whose call it is, once its credentials are accepted: its answers count in that user's share
  // of the answer budget as well (an administrator's in the budget alone).
  std::optional<std::string> answer_user;
  bool answer_admin = false;
  // Its answers report no effect: past the budget they may be dropped (AnswersMayBeDropped).
  bool answer_may_drop = false;

  z_stream deflater{};
  bool deflating = false;

  std::size_t buffered() const { return output.size() - output_at; }
};

class H2Connection : public std::enable_shared_from_this<H2Connection> {
 public:
  H2Connection(asio::io_context& context, tcp::socket socket, AsyncCallQueues& queues,
               const AsyncCallQueues::Factory& factory)
      : exec_(context.get_executor()),
        socket_(std::move(socket)),
        queues_(queues),
        factory_(factory),
        keepalive_(socket_.get_executor()),
        recharge_(socket_.get_executor()) {}
  ~H2Connection() {
    if (session_ != nullptr) nghttp2_session_del(session_);
    // What a client that read no answers made this connection hold goes back to the system.
    if (answer_peak_ >= kReleaseAnswersAfter) platform::release_free_memory();
  }

  asio::io_context::executor_type executor() { return exec_; }
  bool on_own_thread() const { return exec_.running_in_this_thread(); }

  // Before start: the connection's place at the door.
  void set_door(DoorTicket door) { door_ = std::move(door); }
  // Before start: the connection is over the door's caps. Its calls end UNAVAILABLE "server
  // busy: try again" and it closes after the first (or after kRefusingFor); `refusing` counts
  // such connections while they are open.
  void refuse(std::shared_ptr<std::atomic<int>> refusing) { refusing_ = std::move(refusing); }

  // The call of `s` is `user`'s (on the connection's thread), before its first request is read.
  void caller_is(H2Stream& s, std::string user, bool admin) {
    if (s.answering) return;
    s.answer_user = std::move(user);
    s.answer_admin = admin;
  }

  // A call's credentials were accepted (on the connection's thread).
  void logged_on() {
    door_.logged_on();
    logged_on_.store(true, std::memory_order_release);
  }
  // Whether a call's credentials were accepted before; any thread.
  bool has_logged_on() const { return logged_on_.load(std::memory_order_acquire); }

  void start() {
    boost::system::error_code ec;
    const tcp::endpoint remote = socket_.remote_endpoint(ec);
    if (!ec) {
      const auto address = remote.address();
      if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        peer_ =
            "ipv4:" + asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string() +
            ":" + std::to_string(remote.port());
      } else if (address.is_v6()) {
        peer_ = "ipv6:[" + address.to_string() + "]:" + std::to_string(remote.port());
      } else {
        peer_ = "ipv4:" + address.to_string() + ":" + std::to_string(remote.port());
      }
    }
    socket_.set_option(tcp::no_delay(true), ec);
    if (!make_session()) {
      close();
      return;
    }
    idle_since_ = std::chrono::steady_clock::now();
    if (refusing_) {
      keepalive_.expires_after(kRefusingFor);
      keepalive_.async_wait([self = shared_from_this()](const boost::system::error_code& e) {
        if (!e) self->close();
      });
    } else {
      arm_keepalive();
    }
    read();
    pump();
  }

  // From any thread: runs `work` on the connection's thread, then sends what it queued.
  template <class Work>
  void run(Work work) {
    if (on_own_thread()) {
      work();
      if (!pumping_) pump();
      return;
    }
    asio::post(executor(), [self = shared_from_this(), work = std::move(work)]() mutable {
      work();
      self->pump();
    });
  }

  // Calls go on from here on the connection's thread, outside any nghttp2 callback.
  void defer(std::function<void()> step) {
    deferred_.push_back(Step{nullptr, AsyncCall::Op::kDone, false, std::move(step)});
  }
  // After the work done on the connection's thread outside the pump: sends what it queued.
  void pump_unless_pumping() {
    if (!pumping_) pump();
  }

  void go_away() {
    if (session_ == nullptr || closing_) return;
    nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE,
                          nghttp2_session_get_last_proc_stream_id(session_), NGHTTP2_NO_ERROR,
                          nullptr, 0);
    going_away_ = true;
    pump();
  }

  void close() {
    if (closing_) return;
    closing_ = true;
    door_.reset();
    if (refusing_) std::exchange(refusing_, nullptr)->fetch_sub(1);
    boost::system::error_code ec;
    keepalive_.cancel();
    recharge_.cancel();
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
    // Every stream still open is cancelled.
    std::vector<std::shared_ptr<H2Stream>> open;
    open.reserve(streams_.size());
    for (auto& [id, s] : streams_) open.push_back(s);
    streams_.clear();
    for (auto& s : open) {
      if (s->dispatched) {
        stream_closed(*s, false);
      } else {
        // Its head never came whole: no call was made for it.
        drop_request(*s);
        delete s->slot;
        s->slot = nullptr;
        s->connection.reset();
      }
    }
    // The completions run here one after another: none may start a nested run of them, which
    // could end a call whose completion is still running.
    const bool pumping = std::exchange(pumping_, true);
    run_deferred();
    pumping_ = pumping;
  }

  // The call's operations (on the connection's thread).
  void start_read(H2Stream& s, std::string* into) {
    s.read_into = into;
    if (!s.hold.open) {
      // The call checked the credentials: its body may come now.
      give_back(hold_.open(s.hold));
      s.last_arrival = std::chrono::steady_clock::now();
      if (s.hold.uncharged > 0) budget_blocked();
      return_stream_window(s);
    }
    deliver(s);
  }

  // The messages the call read so far are used: what they held goes back.
  void done_with_requests(H2Stream& s) {
    if (s.delivered == 0) return;
    const std::uint64_t bytes = std::exchange(s.delivered, 0);
    give_back(hold_.released(s.hold, bytes));
    recharge_all();
  }

  // Frames every message in order; a message that cannot go (too large, a compression failure)
  // ends the stream as a single write's would, the ones after it dropped.
  void write_all(H2Stream& s, const std::vector<std::string>& messages, std::size_t plain_below,
                 bool completes) {
    if (s.closed || s.cancelled || s.final) {
      if (completes) complete(s, AsyncCall::Op::kWrite, false);
      return;
    }
    if (!compresses(s)) {
      // One growth of the buffer for the whole run.
      std::size_t bytes = 0;
      for (const std::string& m : messages) bytes += 5 + m.size();
      compact_output(s);
      s.output.reserve(s.output.size() + bytes);
    }
    for (const std::string& message : messages) {
      WriteOptions options;
      if (message.size() < plain_below) options.set_no_compression();
      if (std::optional<Status> fault = frame(s, message, options)) {
        fail(s, std::move(*fault));
        if (completes) complete(s, AsyncCall::Op::kWrite, false);
        return;
      }
    }
    written(s, completes);
  }

  // After a write's messages went into the buffer: HTTP/2 is told there is data, and the write
  // completes now while the buffer is short, else once it has drained.
  void written(H2Stream& s, bool completes) {
    recount_answer(s);
    // A call was let in for the room it counts; a write past that room which the budget or the
    // user's share cannot hold ends the call and its bytes go back. Waiting would not help: the
    // bytes exist already, and every call of the same user could hold as much at once.
    if (s.answer_may_drop && !s.answer_admin && s.buffered() > kAnswerRoom &&
        (answers_short() || user_over(s))) {
      fail(s, Status(StatusCode::RESOURCE_EXHAUSTED, std::string(kShareBusyMessage)));
      if (completes) complete(s, AsyncCall::Op::kWrite, false);
      return;
    }
    send_headers(s);
    if (s.data_deferred && session_ != nullptr) {
      s.data_deferred = false;
      nghttp2_session_resume_data(session_, s.id);
    }
    if (!completes) return;
    if (s.buffered() < kBufferedHigh && !answers_short() && !user_over(s)) {
      complete(s, AsyncCall::Op::kWrite, true);
    } else {
      s.write_waiting = true;
      if (answers_short() || user_over(s)) {
        answers_held_back_ = true;
        budget_blocked();
      }
    }
  }

  void finish(H2Stream& s, Status status) {
    s.finish_asked = true;
    done_with_requests(s);
    if (s.closed) {
      complete(s, AsyncCall::Op::kFinish, false);
      return;
    }
    if (s.cancelled || s.final) return;  // the transport ended it already; completes at close
    end_with(s, std::move(status));
  }

  void impl_release(H2Stream& s) {
    s.call = nullptr;
    s.slot = nullptr;
  }

  void set_call(H2Stream& s, AsyncCall* call) { s.call = call; }

 private:
  // Encodes one message into the stream's output: prefix, then the payload, gzipped on a
  // compressed call unless it is short or asked plain.
  static bool compresses(const H2Stream& s) {
    return s.slot != nullptr && s.slot->ctx.response_encoding == MessageEncoding::kGzip;
  }

  // An output HTTP/2 has taken whole starts again from the front.
  static void compact_output(H2Stream& s) {
    if (s.output_at > 0 && s.output_at == s.output.size()) {
      s.output.clear();
      s.output_at = 0;
    }
  }

  std::optional<Status> frame(H2Stream& s, const std::string& message, WriteOptions options) {
    const bool compress = compresses(s) && !options.no_compression;
    std::string& out = s.output;
    compact_output(s);
    const std::size_t start = out.size();
    if (!compress) {
      if (message.size() > kMessageLimit) return too_large(message.size());
      char prefix[5] = {0, static_cast<char>(message.size() >> 24),
                        static_cast<char>(message.size() >> 16),
                        static_cast<char>(message.size() >> 8), static_cast<char>(message.size())};
      out.append(prefix, 5);
      out.append(message);
      return std::nullopt;
    }
    if (!s.deflating) {
      if (deflateInit2(&s.deflater, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return Status(StatusCode::INTERNAL, "Error compressing: cannot start");
      }
      s.deflating = true;
    } else {
      deflateReset(&s.deflater);
    }
    const std::size_t bound = deflateBound(&s.deflater, message.size());
    out.resize(start + 5 + bound);
    s.deflater.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(message.data()));
    s.deflater.avail_in = static_cast<uInt>(message.size());
    s.deflater.next_out = reinterpret_cast<Bytef*>(out.data() + start + 5);
    s.deflater.avail_out = static_cast<uInt>(bound);
    const int rc = deflate(&s.deflater, Z_FINISH);
    if (rc != Z_STREAM_END) {
      out.resize(start);
      return Status(StatusCode::INTERNAL,
                    std::string("Error compressing: ") +
                        (s.deflater.msg != nullptr ? s.deflater.msg : "failed"));
    }
    const std::size_t n = bound - s.deflater.avail_out;
    if (n > kMessageLimit) {
      out.resize(start);
      return too_large(n);
    }
    out.resize(start + 5 + n);
    out[start] = 1;
    out[start + 1] = static_cast<char>(n >> 24);
    out[start + 2] = static_cast<char>(n >> 16);
    out[start + 3] = static_cast<char>(n >> 8);
    out[start + 4] = static_cast<char>(n);
    return std::nullopt;
  }

  static Status too_large(std::size_t n) {
    return Status(StatusCode::OUT_OF_RANGE,
                  "Error, encoded message length too large: found " + std::to_string(n) +
                      " bytes, the limit is: " + std::to_string(kMessageLimit) + " bytes");
  }

  void response_headers(H2Stream& s, std::vector<std::pair<std::string, std::string>>& h) {
    h.emplace_back(":status", "200");
    h.emplace_back("content-type", "application/grpc");
    if (s.slot != nullptr && s.slot->ctx.response_encoding == MessageEncoding::kGzip) {
      h.emplace_back("grpc-encoding", "gzip");
    }
    h.emplace_back("grpc-accept-encoding", std::string(kAcceptEncodings));
  }

  static void status_fields(const Status& status,
                            std::vector<std::pair<std::string, std::string>>& h) {
    h.emplace_back("grpc-status", std::to_string(static_cast<int>(status.error_code())));
    if (!status.error_message().empty()) {
      h.emplace_back("grpc-message", status_message_field(status.error_message()));
    }
    if (!status.error_details().empty()) {
      h.emplace_back("grpc-status-details-bin", base64_encode(status.error_details(), false));
    }
  }

  static std::vector<nghttp2_nv> as_nv(std::vector<std::pair<std::string, std::string>>& h) {
    std::vector<nghttp2_nv> nv;
    nv.reserve(h.size());
    for (auto& [k, v] : h) {
      nv.push_back(nghttp2_nv{reinterpret_cast<uint8_t*>(k.data()),
                              reinterpret_cast<uint8_t*>(v.data()), k.size(), v.size(),
                              NGHTTP2_NV_FLAG_NONE});
    }
    return nv;
  }

  void send_headers(H2Stream& s) {
    if (s.headers_sent || session_ == nullptr) return;
    s.headers_sent = true;
    std::vector<std::pair<std::string, std::string>> h;
    response_headers(s, h);
    std::vector<nghttp2_nv> nv = as_nv(h);
    nghttp2_data_provider provider{};
    provider.source.ptr = &s;
    provider.read_callback = &read_data;
    nghttp2_submit_response(session_, s.id, nv.data(), nv.size(), &provider);
  }

  // Ends the stream with `status` after the output buffered so far; a stream that sent nothing
  // yet answers trailers-only.
  void end_with(H2Stream& s, Status status) {
    if (s.final || s.closed || session_ == nullptr) return;
    if (!s.headers_sent) {
      s.headers_sent = true;
      s.final = status;
      s.final_submitted = true;
      std::vector<std::pair<std::string, std::string>> h;
      h.emplace_back(":status", "200");
      h.emplace_back("content-type", "application/grpc");
      h.emplace_back("grpc-accept-encoding", std::string(kAcceptEncodings));
      status_fields(status, h);
      std::vector<nghttp2_nv> nv = as_nv(h);
      nghttp2_submit_response(session_, s.id, nv.data(), nv.size(), nullptr);
      return;
    }
    s.final = std::move(status);
    if (s.data_deferred) {
      s.data_deferred = false;
      nghttp2_session_resume_data(session_, s.id);
    }
  }

  // The transport ends the call itself (a refused request message, a passed deadline, an answer
  // too large): the client gets `status`, the call sees a cancel.
  void fail(H2Stream& s, Status status) {
    if (s.closed) return;
    cancel_call(s);
    // What was buffered but not taken by HTTP/2 is dropped: the status follows the data sent.
    s.output.erase(s.output_at);
    recount_answer(s);
    end_with(s, std::move(status));
  }

  void cancel_call(H2Stream& s) {
    if (s.cancelled) return;
    s.cancelled = true;
    if (s.slot != nullptr) s.slot->ctx.cancelled.store(true, std::memory_order_release);
    if (s.read_into != nullptr) {
      s.read_into = nullptr;
      complete(s, AsyncCall::Op::kRead, false);
    }
    if (s.write_waiting) {
      s.write_waiting = false;
      complete(s, AsyncCall::Op::kWrite, false);
    }
  }

  // The call is read when the completion runs: a stream may end before its call is made.
  void complete(H2Stream& s, AsyncCall::Op op, bool ok) {
    if (!s.dispatched) return;
    deferred_.push_back(Step{stream_of(s), op, ok, nullptr});
  }

  std::shared_ptr<H2Stream> stream_of(H2Stream& s) {
    if (s.self.expired()) return nullptr;
    return s.self.lock();
  }

  // A pending read gets the next message, the fault before it, or the end. A call gets its first
  // message only once its answers have room in the connection's charge.
  void deliver(H2Stream& s) {
    if (s.read_into == nullptr) return;
    if (!s.messages.empty() && !s.answering && !admit_answer(s)) {
      wait_for_answer_room(s);
      return;
    }
    if (!s.messages.empty()) {
      H2Stream::Message m = std::move(s.messages.front());
      s.messages.pop_front();
      s.queued -= m.wire;
      if (m.compressed) {
        std::string inflated;
        std::uint64_t charged = 0;
        std::optional<Status> fault = gunzip(
            m.bytes, inflated, [&](std::size_t had, std::size_t more) -> std::optional<Status> {
              if (hold_.charge_body(s.hold, more)) {
                charged += more;
                return std::nullopt;
              }
              return Status(StatusCode::RESOURCE_EXHAUSTED,
                            request_budget_refusal("a decompressed request message", had + more,
                                                   hold_.limit()));
            });
        give_back(hold_.released(s.hold, m.wire));
        if (fault) {
          give_back(hold_.released(s.hold, charged));
          recharge_all();
          fail(s, std::move(*fault));
          return;
        }
        s.delivered += charged;
        *s.read_into = std::move(inflated);
      } else {
        s.delivered += m.wire;
        *s.read_into = std::move(m.bytes);
      }
      return_stream_window(s);
      s.read_into = nullptr;
      complete(s, AsyncCall::Op::kRead, true);
      return;
    }
    if (s.read_fault) {
      Status fault = std::move(*s.read_fault);
      s.read_fault.reset();
      fail(s, std::move(fault));
      return;
    }
    if (s.remote_ended || s.closed || s.cancelled) {
      s.read_into = nullptr;
      complete(s, AsyncCall::Op::kRead, false);
    }
  }

  // Cuts whole messages out of the request bytes.
  void parse_input(H2Stream& s) {
    while (!s.read_fault) {
      const std::size_t avail = s.input.size() - s.input_at;
      if (avail < 5) break;
      const auto* p = reinterpret_cast<const unsigned char*>(s.input.data() + s.input_at);
      const unsigned flag = p[0];
      const std::size_t length = (std::size_t{p[1]} << 24) | (std::size_t{p[2]} << 16) |
                                 (std::size_t{p[3]} << 8) | std::size_t{p[4]};
      if (flag > 1) {
        s.read_fault =
            Status(StatusCode::INTERNAL,
                   "protocol error: received message with invalid compression flag: " +
                       std::to_string(flag) + " (valid flags are 0 and 1), while sending request");
        break;
      }
      if (length > kMessageLimit) {
        s.read_fault =
            Status(StatusCode::OUT_OF_RANGE,
                   "Error, decoded message length too large: found " + std::to_string(length) +
                       " bytes, the limit is: " + std::to_string(kMessageLimit) + " bytes");
        break;
      }
      // Only what arrives is held: a prefix announces a length, it reserves nothing.
      if (!hold_.could_ever_hold(5 + length)) {
        s.read_fault =
            Status(StatusCode::RESOURCE_EXHAUSTED,
                   request_budget_refusal(
                       "a request message", 5 + length,
                       std::min(hold_.limit(), RequestBudget::instance().total_limit())));
        break;
      }
      if (avail < 5 + length) break;
      std::string_view payload(s.input.data() + s.input_at + 5, length);
      s.input_at += 5 + length;
      if (flag == 1) {
        const MessageEncoding enc =
            s.slot != nullptr ? s.slot->ctx.request_encoding : MessageEncoding::kIdentity;
        if (enc != MessageEncoding::kGzip) {
          s.read_fault =
              Status(StatusCode::INTERNAL,
                     "protocol error: received message with compressed-flag but no grpc-encoding "
                     "was specified");
          break;
        }
      }
      // Inflated when the call reads it, so that queued messages stay as small as they came.
      s.messages.push_back(H2Stream::Message{std::string(payload), 5 + length, flag == 1});
      s.queued += 5 + length;
    }
    if (s.input_at == s.input.size()) {
      s.input.clear();
      s.input_at = 0;
    } else if (s.input_at > 65536 && s.input_at * 2 > s.input.size()) {
      s.input.erase(0, s.input_at);
      s.input_at = 0;
    }
  }

  void remote_end(H2Stream& s) {
    if (s.remote_ended) return;
    s.remote_ended = true;
    if (!s.read_fault && s.input.size() > s.input_at) {
      s.read_fault = Status(StatusCode::INTERNAL, "Unexpected EOF decoding stream.");
    }
    deliver(s);
  }

  // The stream is over: `normal` when its answer went out whole.
  void stream_closed(H2Stream& s, bool normal) {
    if (s.closed) return;
    if (s.deadline) s.deadline->cancel();
    drop_request(s);
    if (!normal) cancel_call(s);
    s.closed = true;
    // Its answers are over: what HTTP/2 did not take is dropped.
    std::string().swap(s.output);
    s.output_at = 0;
    recount_answer(s);
    if (s.read_into != nullptr) {
      s.read_into = nullptr;
      complete(s, AsyncCall::Op::kRead, false);
    }
    if (s.write_waiting) {
      s.write_waiting = false;
      complete(s, AsyncCall::Op::kWrite, normal);
    }
    if (s.finish_asked) complete(s, AsyncCall::Op::kFinish, normal);
    complete(s, AsyncCall::Op::kDone, normal && !s.cancelled);
  }

  // Everything the stream holds for its request goes back (its call is over or never came).
  void drop_request(H2Stream& s) {
    s.messages.clear();
    s.queued = 0;
    s.delivered = 0;
    std::string().swap(s.input);
    s.input_at = 0;
    give_back(hold_.ended(s.hold));
    recharge_all();
  }

  void give_back(std::uint64_t bytes) {
    if (bytes > 0 && session_ != nullptr && !closing_) {
      nghttp2_session_consume_connection(session_, bytes);
    }
  }

  // The stream's window goes back while its call reads and few whole messages wait for it.
  void return_stream_window(H2Stream& s) {
    if (!s.hold.open || s.unreturned == 0 || s.queued > kQueuedPerStream || s.closed ||
        session_ == nullptr || closing_) {
      return;
    }
    nghttp2_session_consume_stream(session_, s.id, std::exchange(s.unreturned, 0));
  }

  // Some bytes of open streams could not be charged: they are tried again shortly (other
  // connections may give bytes back meanwhile) and whenever this one gives some back.
  void budget_blocked() {
    if (recharge_armed_ || closing_) return;
    recharge_armed_ = true;
    recharge_.expires_after(kRechargeRetry);
    budget_wake_.arm([weak = weak_from_this()] {
      if (const auto self = weak.lock()) self->recharge_.cancel();
    });
    recharge_.async_wait([self = shared_from_this()](const boost::system::error_code&) {
      self->recharge_armed_ = false;
      self->budget_wake_.disarm();
      if (self->closing_) return;
      self->recharge_all();
      self->settle_answers();
      self->resume_answers();
      self->pump();
    });
  }

  // --- answers ---

  static std::uint64_t over_free_answers(std::uint64_t bytes) {
    return bytes > kFreeAnswerBytes ? bytes - kFreeAnswerBytes : 0;
  }
  // What `s` counts of the connection's answers now.
  static std::uint64_t answer_count(const H2Stream& s) {
    if (!s.answering || s.closed) return 0;
    return std::max<std::uint64_t>(kAnswerRoom, s.buffered());
  }
  // The charge follows the count as far as the budget allows.
  void settle_answers() {
    const std::uint64_t want = over_free_answers(answer_bytes_);
    if (answers_.held() > want) {
      answers_.shrink(answers_.held() - want);
    } else if (answers_.held() < want) {
      (void)answers_.grow(want - answers_.held());
    }
  }
  // Whether the budget falls short of the connection's answers: no call gets its request and no
  // write completes until their client has taken enough.
  bool answers_short() const { return answers_.held() < over_free_answers(answer_bytes_); }

  // Whether the user of `s` holds more than its share of unread answers: its writes wait.
  static bool user_over(const H2Stream& s) {
    return s.answer_user && answer_shares().over_share(*s.answer_user, s.answer_admin);
  }

  void recount_answer(H2Stream& s) {
    const std::uint64_t now = answer_count(s);
    if (now == s.answer_counted) return;
    const bool fell = now < s.answer_counted;
    if (s.answer_user) {
      if (fell) {
        answer_shares().remove(*s.answer_user, s.answer_counted - now);
      } else {
        answer_shares().add(*s.answer_user, now - s.answer_counted);
      }
    }
    answer_bytes_ = answer_bytes_ - s.answer_counted + now;
    s.answer_counted = now;
    answer_peak_ = std::max(answer_peak_, answer_bytes_);
    settle_answers();
    // Resumed from the connection's loop, not from inside the HTTP/2 callback that drained it.
    if (fell && (answers_held_back_ || !answer_waiters_.empty()) && !resume_deferred_) {
      resume_deferred_ = true;
      defer([this] {
        resume_deferred_ = false;
        resume_answers();
      });
    }
  }

  // Counts `s`'s answers from here on, when the charge can hold its room.
  bool admit_answer(H2Stream& s) {
    if (answers_short()) return false;
    if (s.answer_user && !answer_shares().try_add(*s.answer_user, s.answer_admin, kAnswerRoom)) {
      return false;
    }
    const std::uint64_t more =
        over_free_answers(answer_bytes_ + kAnswerRoom) - over_free_answers(answer_bytes_);
    if (more > 0 && !answers_.grow(more)) {
      if (s.answer_user) answer_shares().remove(*s.answer_user, kAnswerRoom);
      return false;
    }
    s.answering = true;
    s.answer_counted = kAnswerRoom;
    answer_bytes_ += kAnswerRoom;
    answer_peak_ = std::max(answer_peak_, answer_bytes_);
    return true;
  }

  void wait_for_answer_room(H2Stream& s) {
    if (!s.waits_for_answer_room) {
      s.waits_for_answer_room = true;
      answer_waiters_.push_back(stream_of(s));
    }
    // Room may come from other connections too.
    budget_blocked();
  }

  // Room came back: the calls waiting for it get their requests in order, and writes held back
  // complete (those whose stream has drained).
  void resume_answers() {
    if (closing_) return;
    if (answers_short()) {
      // Still short: what waits is tried again when any budget gives bytes back (another
      // connection's, which this one would not otherwise hear of) or shortly.
      if (answers_held_back_ || !answer_waiters_.empty()) budget_blocked();
      return;
    }
    while (!answer_waiters_.empty()) {
      const std::shared_ptr<H2Stream> s = answer_waiters_.front().lock();
      if (!s || s->closed) {
        answer_waiters_.pop_front();
        continue;
      }
      if (!admit_answer(*s)) {
        budget_blocked();
        break;
      }
      answer_waiters_.pop_front();
      s->waits_for_answer_room = false;
      deliver(*s);
    }
    if (!answers_held_back_) return;
    answers_held_back_ = false;
    for (auto& [id, st] : streams_) {
      if (!st->write_waiting || st->buffered() >= kBufferedLow) continue;
      if (user_over(*st)) {
        // Its user's answers on other streams and connections must be taken first.
        answers_held_back_ = true;
        continue;
      }
      st->write_waiting = false;
      complete(*st, AsyncCall::Op::kWrite, true);
    }
    if (answers_held_back_) budget_blocked();
  }

  void recharge_all() {
    if (hold_.uncharged() == 0 || closing_) return;
    bool blocked = false;
    for (auto& [id, st] : streams_) {
      if (!st->hold.open || st->hold.uncharged == 0) continue;
      give_back(hold_.recharge(st->hold));
      if (st->hold.uncharged > 0) blocked = true;
    }
    if (blocked) budget_blocked();
  }

  // A head that was refused is answered at once, no call made: trailers-only, the body unread.
  void refuse_head(H2Stream& s) {
    Status status = std::move(*s.head_refused);
    s.head_refused.reset();
    s.cancelled = true;
    end_with(s, std::move(status));
  }

  void dispatch(const std::shared_ptr<H2Stream>& s) {
    if (s->dispatched || s->slot == nullptr) return;
    s->dispatched = true;
    std::unique_ptr<AsyncCallSlot> slot(s->slot);
    slot->ctx.peer = peer_;
    slot->stream = s;
    slot->queues = &queues_;
    if (slot->ctx.deadline) {
      s->deadline = std::make_unique<asio::steady_timer>(executor());
      s->deadline->expires_at(*slot->ctx.deadline);
      std::weak_ptr<H2Stream> weak = s;
      s->deadline->async_wait(
          [self = shared_from_this(), weak](const boost::system::error_code& ec) {
            if (ec) return;
            if (auto st = weak.lock(); st && !st->closed && !st->final) {
              self->fail(*st, Status(StatusCode::DEADLINE_EXCEEDED, "Deadline Exceeded"));
              self->pump();
            }
          });
    }
    queues_.call_started();
    defer([this, raw = slot.release()] { factory_(std::unique_ptr<AsyncCallSlot>(raw)); });
  }

  // --- nghttp2 ---

  bool make_session() {
    Nghttp2ServerSetup setup;
    setup.on_begin_headers = &on_begin_headers;
    setup.on_header = &on_header;
    setup.on_frame_recv = &on_frame_recv;
    setup.on_data_chunk = &on_data_chunk;
    setup.on_stream_close = &on_stream_close;
    setup.on_frame_send = &on_frame_send;
    // Header values with white space around them (" gzip ") are read, trimmed where it matters.
    setup.lenient_header_white_space = true;
    setup.max_concurrent_streams = kStreamsPerConnection;
    setup.stream_window = static_cast<std::uint32_t>(kStreamWindow);
    setup.connection_window = kConnectionWindow;
    setup.manual_window_updates = true;
    setup.max_header_list_size = kHeaderListLimit;
    return start_nghttp2_server(&session_, this, setup);
  }

  static H2Connection& self(void* user) { return *static_cast<H2Connection*>(user); }

  H2Stream* find(std::int32_t id) {
    const auto it = streams_.find(id);
    return it == streams_.end() ? nullptr : it->second.get();
  }

  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    H2Connection& c = self(user);
    auto s = std::make_shared<H2Stream>(frame->hd.stream_id);
    s->self = s;
    s->connection = c.shared_from_this();
    s->slot = new AsyncCallSlot();
    if (c.refusing_) {
      s->head_refused = Status(StatusCode::UNAVAILABLE, std::string(kDoorBusyMessage));
    } else if (!c.hold_.charge_head(s->hold, kStreamRecordBytes)) {
      s->head_refused =
          Status(StatusCode::RESOURCE_EXHAUSTED,
                 request_budget_refusal("a call", kStreamRecordBytes, c.hold_.limit()));
    }
    c.streams_.emplace(s->id, std::move(s));
    return 0;
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name,
                       size_t namelen, const uint8_t* value, size_t valuelen, uint8_t, void* user) {
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    H2Connection& c = self(user);
    H2Stream* s = c.find(frame->hd.stream_id);
    if (s == nullptr || s->slot == nullptr || s->dispatched || s->head_refused) return 0;
    // Each field is counted, and charged, before it is kept: HPACK lets a few bytes on the wire
    // name a long field again and again.
    const std::uint64_t field = namelen + valuelen + 32;
    s->head_bytes += field;
    if (s->head_bytes > kHeaderListLimit) {
      s->head_refused =
          Status(StatusCode::RESOURCE_EXHAUSTED, "request header list too large: more than " +
                                                     std::to_string(kHeaderListLimit) + " bytes");
      return 0;
    }
    if (!c.hold_.charge_head(s->hold, field)) {
      s->head_refused =
          Status(StatusCode::RESOURCE_EXHAUSTED,
                 request_budget_refusal("a request's header list", s->head_bytes, c.hold_.limit()));
      return 0;
    }
    const std::string_view k(reinterpret_cast<const char*>(name), namelen);
    const std::string_view v(reinterpret_cast<const char*>(value), valuelen);
    CallInfo& info = s->slot->ctx;
    if (k == ":path") {
      info.path = v;
    } else if (!k.empty() && k[0] == ':') {
    } else if (k == "grpc-timeout") {
      if (auto d = parse_timeout(v)) {
        info.deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(*d);
      }
    } else if (k == "grpc-encoding") {
      info.request_encoding_name = v;
      info.request_encoding = v == "gzip"       ? MessageEncoding::kGzip
                              : v == "identity" ? MessageEncoding::kIdentity
                                                : MessageEncoding::kUnsupported;
    } else if (k == "grpc-accept-encoding") {
      info.response_encoding = response_encoding_from(v);
    } else if (k == "te" || k == "content-type") {
    } else if (k.size() > 4 && k.substr(k.size() - 4) == "-bin") {
      info.metadata.emplace_back(std::string(k), base64_decode_lenient(v));
    } else {
      info.metadata.emplace_back(std::string(k), std::string(v));
    }
    return 0;
  }

  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    H2Connection& c = self(user);
    switch (frame->hd.type) {
      case NGHTTP2_PING:
        if ((frame->hd.flags & NGHTTP2_FLAG_ACK) != 0) c.ping_sent_.reset();
        return 0;
      case NGHTTP2_HEADERS:
      case NGHTTP2_DATA:
        break;
      default:
        return 0;
    }
    const auto it = c.streams_.find(frame->hd.stream_id);
    if (it == c.streams_.end()) return 0;
    std::shared_ptr<H2Stream> s = it->second;
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
      if (s->head_refused) {
        c.refuse_head(*s);
        if (c.refusing_ && !c.going_away_) {
          // No call is taken on this connection: the client learns it after this answer.
          nghttp2_submit_goaway(c.session_, NGHTTP2_FLAG_NONE, s->id, NGHTTP2_NO_ERROR, nullptr, 0);
          c.going_away_ = true;
        }
      } else {
        c.dispatch(s);
      }
    }
    if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) c.remote_end(*s);
    return 0;
  }

  static int on_data_chunk(nghttp2_session*, uint8_t, int32_t stream_id, const uint8_t* data,
                           size_t len, void* user) {
    H2Connection& c = self(user);
    H2Stream* s = c.find(stream_id);
    if (s == nullptr || s->closed || s->read_fault || s->cancelled || s->final) {
      // Nobody reads these bytes: they are dropped, and their window goes back at once.
      c.give_back(len);
      return 0;
    }
    s->input.append(reinterpret_cast<const char*>(data), len);
    s->last_arrival = std::chrono::steady_clock::now();
    s->unreturned += len;
    c.give_back(c.hold_.arrived(s->hold, len));
    if (s->hold.open && s->hold.uncharged > 0) c.budget_blocked();
    c.parse_input(*s);
    c.return_stream_window(*s);
    c.deliver(*s);
    return 0;
  }

  static int on_frame_send(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
    if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) == 0) return 0;
    if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
    H2Connection& c = self(user);
    H2Stream* s = c.find(frame->hd.stream_id);
    if (s == nullptr) return 0;
    s->final_sent = true;
    // The client has not ended its side: the call is over all the same.
    if (!s->remote_ended) {
      nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, s->id, NGHTTP2_NO_ERROR);
    }
    return 0;
  }

  static int on_stream_close(nghttp2_session*, int32_t stream_id, uint32_t, void* user) {
    H2Connection& c = self(user);
    const auto it = c.streams_.find(stream_id);
    if (it == c.streams_.end()) return 0;
    std::shared_ptr<H2Stream> s = std::move(it->second);
    c.streams_.erase(it);
    if (c.streams_.empty()) c.idle_since_ = std::chrono::steady_clock::now();
    if (!s->dispatched) {
      c.drop_request(*s);
      delete s->slot;
      s->slot = nullptr;
      s->connection.reset();
      return 0;
    }
    c.stream_closed(*s, s->final_sent);
    return 0;
  }

  static ssize_t read_data(nghttp2_session* session, int32_t, uint8_t* buf, size_t length,
                           uint32_t* flags, nghttp2_data_source* source, void* user) {
    H2Connection& c = self(user);
    H2Stream& s = *static_cast<H2Stream*>(source->ptr);
    const std::size_t avail = s.buffered();
    if (avail == 0) {
      if (s.final && !s.final_submitted) {
        s.final_submitted = true;
        *flags |= NGHTTP2_DATA_FLAG_EOF | NGHTTP2_DATA_FLAG_NO_END_STREAM;
        std::vector<std::pair<std::string, std::string>> h;
        status_fields(*s.final, h);
        std::vector<nghttp2_nv> nv = as_nv(h);
        nghttp2_submit_trailer(session, s.id, nv.data(), nv.size());
        return 0;
      }
      s.data_deferred = true;
      return NGHTTP2_ERR_DEFERRED;
    }
    const std::size_t n = std::min(avail, length);
    std::memcpy(buf, s.output.data() + s.output_at, n);
    s.output_at += n;
    if (s.output_at == s.output.size()) {
      s.output.clear();
      s.output_at = 0;
    }
    c.recount_answer(s);
    if (s.write_waiting && s.buffered() < kBufferedLow) {
      if (!c.answers_short() && !user_over(s)) {
        s.write_waiting = false;
        c.complete(s, AsyncCall::Op::kWrite, true);
      } else {
        // Drained, the stream is not read again until its call writes: the connection must ask
        // to hear when the charge or the user's share has room, or the call waits for good.
        c.answers_held_back_ = true;
        c.budget_blocked();
      }
    }
    return static_cast<ssize_t>(n);
  }

  // --- I/O ---

  void read() {
    socket_.async_read_some(
        asio::buffer(read_buf_),
        [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
          if (self->closing_) return;
          if (ec) {
            self->close();
            return;
          }
          const auto rv = nghttp2_session_mem_recv(
              self->session_, reinterpret_cast<const uint8_t*>(self->read_buf_.data()), n);
          if (rv < 0) {
            self->pump();
            self->close();
            return;
          }
          self->pump();
          if (!self->closing_) self->read();
        });
  }

  void run_deferred() {
    while (!deferred_.empty()) {
      Step step = std::move(deferred_.front());
      deferred_.pop_front();
      if (step.work) {
        step.work();
      } else if (step.stream && step.stream->call != nullptr) {
        step.stream->call->completed(step.op, step.ok);
      }
    }
  }

 public:
  // Runs the calls' completions and sends what they queued, until nothing is left to do.
  void pump() {
    if (pumping_) return;
    pumping_ = true;
    for (;;) {
      run_deferred();
      if (closing_ || session_ == nullptr) break;
      if (writing_) break;
      while (write_buf_.size() < kSocketWriteBytes) {
        const uint8_t* data = nullptr;
        const auto n = nghttp2_session_mem_send(session_, &data);
        if (n < 0) {
          pumping_ = false;
          close();
          return;
        }
        if (n == 0) break;
        write_buf_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
        // The buffer drained below the low mark: its completions add more to this write.
        if (!deferred_.empty()) break;
      }
      if (!deferred_.empty()) continue;
      break;
    }
    pumping_ = false;
    if (closing_) return;
    if (!writing_ && !write_buf_.empty()) {
      writing_ = true;
      sending_.swap(write_buf_);
      asio::async_write(
          socket_, asio::buffer(sending_),
          [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
            self->writing_ = false;
            self->sending_.clear();
            if (ec) {
              self->close();
              return;
            }
            self->pump();
          });
      return;
    }
    if (!writing_ && write_buf_.empty() && nghttp2_session_want_read(session_) == 0 &&
        nghttp2_session_want_write(session_) == 0) {
      close();
    }
  }

 private:
  // The keep-alive tick, often enough to notice a stalled message in time.
  std::chrono::milliseconds tick() const {
    const TransportLimits& l = queues_.limits();
    return std::min<std::chrono::milliseconds>(
        kKeepAliveTime,
        std::max<std::chrono::milliseconds>(std::min(l.message_progress, l.idle_connection) / 2,
                                            std::chrono::milliseconds(10)));
  }

  // A connection without a call for the idle limit is told to go, and closed at the next tick
  // if it has not gone by then. PINGs answered keep no connection open.
  bool closed_when_idle(std::chrono::steady_clock::time_point now) {
    if (idle_goaway_sent_) {
      close();
      return true;
    }
    if (!streams_.empty() || now - idle_since_ < queues_.limits().idle_connection) return false;
    idle_goaway_sent_ = true;
    go_away();
    return closing_;
  }

  // A message the client started and stopped sending, while its window stayed open, ends its
  // call: what it holds goes back, whether or not the client answers PINGs.
  void reset_stalled_messages(std::chrono::steady_clock::time_point now) {
    std::vector<std::shared_ptr<H2Stream>> stalled;
    for (auto& [id, st] : streams_) {
      H2Stream& s = *st;
      if (s.closed || s.final || s.cancelled || s.input.size() == s.input_at) continue;
      // Held back by this side (credentials, its queue, the budget): not the client's stall.
      if (!s.hold.open || s.hold.uncharged > 0 || s.queued > kQueuedPerStream) {
        s.last_arrival = now;
        continue;
      }
      if (now - s.last_arrival >= queues_.limits().message_progress) stalled.push_back(st);
    }
    const auto seconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(queues_.limits().message_progress);
    for (auto& st : stalled) {
      fail(*st,
           Status(StatusCode::CANCELLED, "request message stalled: no bytes of it arrived for " +
                                             std::to_string(seconds.count()) + " ms"));
      drop_request(*st);
    }
  }

  void arm_keepalive() {
    keepalive_.expires_after(tick());
    keepalive_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (ec || self->closing_) return;
      const auto now = std::chrono::steady_clock::now();
      self->reset_stalled_messages(now);
      self->pump();
      if (self->closing_ || self->closed_when_idle(now)) return;
      if (self->last_ping_check_ && now - *self->last_ping_check_ < kKeepAliveTime) {
        self->pump();
        self->arm_keepalive();
        return;
      }
      self->last_ping_check_ = now;
      if (self->ping_sent_ && now - *self->ping_sent_ >= kKeepAliveTimeout) {
        self->close();
        return;
      }
      if (!self->ping_sent_) {
        self->ping_sent_ = now;
        nghttp2_submit_ping(self->session_, NGHTTP2_FLAG_NONE, nullptr);
        self->pump();
      }
      self->arm_keepalive();
    });
  }

  asio::io_context::executor_type exec_;
  tcp::socket socket_;
  AsyncCallQueues& queues_;
  const AsyncCallQueues::Factory& factory_;
  asio::steady_timer keepalive_;
  DoorTicket door_;
  std::atomic<bool> logged_on_{false};
  std::shared_ptr<std::atomic<int>> refusing_;
  // Since when the connection has had no stream.
  std::chrono::steady_clock::time_point idle_since_ = std::chrono::steady_clock::now();
  bool idle_goaway_sent_ = false;
  ConnectionHold hold_;
  asio::steady_timer recharge_;
  bool recharge_armed_ = false;
  BudgetWake budget_wake_{socket_.get_executor(),
                          {&RequestBudget::instance(), &RequestBudget::answers()}};
  // The answers of the connection's calls not yet taken by HTTP/2, as the streams count them
  // (answer_count), and their charge to the answer budget beyond kFreeAnswerBytes.
  RequestCharge answers_{RequestBudget::answers()};
  std::uint64_t answer_bytes_ = 0;
  std::uint64_t answer_peak_ = 0;
  // Calls waiting for room to get their first request, in the order they asked.
  std::deque<std::weak_ptr<H2Stream>> answer_waiters_;
  // A write was held back because the charge fell short.
  bool answers_held_back_ = false;
  bool resume_deferred_ = false;
  std::optional<std::chrono::steady_clock::time_point> ping_sent_;
  std::optional<std::chrono::steady_clock::time_point> last_ping_check_;
  nghttp2_session* session_ = nullptr;
  std::string peer_;
  std::unordered_map<std::int32_t, std::shared_ptr<H2Stream>> streams_;
  // What runs next on the connection's thread, in order: a completion of a call's operation (read
  // when it runs, as a stream may end before its call is made) or other work.
  struct Step {
    std::shared_ptr<H2Stream> stream;
    AsyncCall::Op op;
    bool ok;
    std::function<void()> work;
  };
  std::deque<Step> deferred_;
  std::array<char, 65536> read_buf_{};
  std::string write_buf_;
  std::string sending_;
  bool writing_ = false;
  bool pumping_ = false;
  bool closing_ = false;
  bool going_away_ = false;
};

}  // namespace transport

// --- the call ---

AsyncCall::AsyncCall(std::unique_ptr<AsyncCallSlot> slot) : slot_(std::move(slot)) {
  slot_->stream->connection->set_call(*slot_->stream, this);
}

AsyncCall::~AsyncCall() {
  AsyncCallQueues* queues = slot_->queues;
  // On the connection's thread: nothing of the stream reaches the call from here on.
  slot_->stream->call = nullptr;
  slot_->stream->slot = nullptr;
  slot_.reset();
  queues->call_ended();
}

void AsyncCall::StartRead(std::string* buffer) {
  outstanding_.fetch_add(1, std::memory_order_relaxed);
  std::shared_ptr<transport::H2Stream> s = slot_->stream;
  std::shared_ptr<transport::H2Connection> c = s->connection;
  c->run([c, s, buffer] { c->start_read(*s, buffer); });
}

void AsyncCall::StartWriteAll(const std::vector<std::string>* messages, std::size_t plain_below) {
  outstanding_.fetch_add(1, std::memory_order_relaxed);
  transport::H2Stream* raw = slot_->stream.get();
  if (raw->connection->on_own_thread()) {
    transport::H2Connection& c = *raw->connection;
    c.write_all(*raw, *messages, plain_below, true);
    c.pump_unless_pumping();
    return;
  }
  std::shared_ptr<transport::H2Stream> s = slot_->stream;
  std::shared_ptr<transport::H2Connection> c = s->connection;
  c->run([c, s, messages, plain_below] { c->write_all(*s, *messages, plain_below, true); });
}

void AsyncCall::StartWriteAllAndFinish(const std::vector<std::string>* messages,
                                       std::size_t plain_below, Status status) {
  outstanding_.fetch_add(1, std::memory_order_relaxed);
  std::shared_ptr<transport::H2Stream> s = slot_->stream;
  std::shared_ptr<transport::H2Connection> c = s->connection;
  c->run([c, s, messages, plain_below, status = std::move(status)]() mutable {
    c->write_all(*s, *messages, plain_below, false);
    c->finish(*s, std::move(status));
  });
}

void AsyncCall::CallerIs(std::string user, bool admin) {
  std::shared_ptr<transport::H2Stream> s = slot_->stream;
  std::shared_ptr<transport::H2Connection> c = s->connection;
  c->run([c, s, user = std::move(user), admin]() mutable {
    c->caller_is(*s, std::move(user), admin);
  });
}

void AsyncCall::AnswersMayBeDropped(bool may) {
  transport::H2Stream* raw = slot_->stream.get();
  if (raw->connection->on_own_thread()) {
    raw->answer_may_drop = may;
    return;
  }
  // In order with the writes that follow.
  std::shared_ptr<transport::H2Stream> s = slot_->stream;
  s->connection->run([s, may] { s->answer_may_drop = may; });
}

void AsyncCall::ConnectionLoggedOn() {
  // Once is enough: later calls of the connection cost no trip to its thread.
  if (slot_->stream->connection->has_logged_on()) return;
  std::shared_ptr<transport::H2Stream> s = slot_->stream;
  std::shared_ptr<transport::H2Connection> c = s->connection;
  c->run([c] { c->logged_on(); });
}

void AsyncCall::DoneWithRequests() {
  std::shared_ptr<transport::H2Stream> s = slot_->stream;
  std::shared_ptr<transport::H2Connection> c = s->connection;
  c->run([c, s] { c->done_with_requests(*s); });
}

void AsyncCall::Finish(Status status) {
  outstanding_.fetch_add(1, std::memory_order_relaxed);
  std::shared_ptr<transport::H2Stream> s = slot_->stream;
  std::shared_ptr<transport::H2Connection> c = s->connection;
  c->run([c, s, status = std::move(status)]() mutable { c->finish(*s, std::move(status)); });
}

void AsyncCall::completed(Op op, bool ok) {
  // Completions come on the connection's thread alone, one at a time.
  if (op == Op::kDone) {
    done_seen_ = true;
  } else {
    outstanding_.fetch_sub(1, std::memory_order_acq_rel);
    if (op == Op::kFinish) finish_done_ = true;
  }
  switch (op) {
    case Op::kRead:
      OnReadDone(ok);
      break;
    case Op::kWrite:
      OnWriteDone(ok);
      break;
    case Op::kDone:
      if (!ok) OnCancel();
      break;
    case Op::kFinish:
      break;
  }
  // Nothing starts after the finish, so once it and the stream's end are in and nothing is
  // outstanding the call is over.
  if (done_seen_ && finish_done_ && outstanding_.load(std::memory_order_acquire) == 0 && !over_) {
    over_ = true;
    OnDone();
  }
}

// --- the listener ---

struct AsyncCallQueues::Impl {
  explicit Impl(const DoorLimits& limits) : door(limits) {}
  DoorAdmission door;
  std::shared_ptr<std::atomic<int>> refusing = std::make_shared<std::atomic<int>>(0);
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  std::vector<std::thread> threads;
  std::unique_ptr<tcp::acceptor> acceptor;
  Factory factory;
  std::mutex mutex;
  std::vector<std::weak_ptr<transport::H2Connection>> connections;
  std::size_t next = 0;
  bool accepting = true;
  // Waits out a want of descriptors before the next accept (on the first context).
  std::unique_ptr<asio::steady_timer> pause;

  void accept(AsyncCallQueues& queues) {
    asio::io_context& target = *contexts[next++ % contexts.size()];
    acceptor->async_accept(
        target, [this, &queues, &target](const boost::system::error_code& ec, tcp::socket socket) {
          {
            std::lock_guard lock(mutex);
            if (!accepting) return;
          }
          if (ec) {
            if (!acceptor->is_open()) return;
            if (accept_starved(ec.value())) {
              // The listening socket stays readable: trying again at once would only spin.
              pause->expires_after(std::chrono::milliseconds(kAcceptPauseMs));
              pause->async_wait([this, &queues](const boost::system::error_code& e) {
                if (!e) accept(queues);
              });
              return;
            }
            accept(queues);
            return;
          }
          admit(queues, target, std::move(socket));
          accept(queues);
        });
  }

  void admit(AsyncCallQueues& queues, asio::io_context& target, tcp::socket socket) {
    boost::system::error_code ec;
    const tcp::endpoint remote = socket.remote_endpoint(ec);
    if (ec) return;  // the peer is already gone
    std::optional<DoorTicket> ticket = door.admit(PeerAddress::of(remote.address()));
    if (!ticket && refusing->fetch_add(1) >= kMostRefusing) {
      refusing->fetch_sub(1);
      socket.close(ec);
      return;
    }
    auto connection =
        std::make_shared<transport::H2Connection>(target, std::move(socket), queues, factory);
    if (ticket) {
      ticket->on_evict([weak = std::weak_ptr<transport::H2Connection>(connection),
                        executor = connection->executor()] {
        asio::post(executor, [weak] {
          if (auto c = weak.lock()) c->close();
        });
      });
      connection->set_door(std::move(*ticket));
    } else {
      connection->refuse(refusing);
    }
    {
      std::lock_guard lock(mutex);
      std::erase_if(connections, [](const auto& w) { return w.expired(); });
      connections.push_back(connection);
    }
    asio::post(connection->executor(), [connection] { connection->start(); });
  }

  std::vector<std::shared_ptr<transport::H2Connection>> live() {
    std::lock_guard lock(mutex);
    std::vector<std::shared_ptr<transport::H2Connection>> out;
    for (auto& w : connections) {
      if (auto c = w.lock()) out.push_back(std::move(c));
    }
    return out;
  }
};

AsyncCallQueues::AsyncCallQueues(unsigned threads, TransportLimits limits)
    : impl_(std::make_unique<Impl>(limits.door)), limits_(limits) {
  for (unsigned i = 0; i < std::max(1U, threads); ++i) {
    impl_->contexts.push_back(std::make_unique<asio::io_context>(1));
    impl_->guards.push_back(asio::make_work_guard(*impl_->contexts.back()));
  }
  impl_->pause = std::make_unique<asio::steady_timer>(*impl_->contexts.front());
}

const DoorAdmission& AsyncCallQueues::door() const { return impl_->door; }

AsyncCallQueues::~AsyncCallQueues() { stop(); }

std::uint16_t AsyncCallQueues::listen(const std::string& host, std::uint16_t port) {
  const tcp::endpoint endpoint(asio::ip::make_address(host), port);
  auto acceptor = std::make_unique<tcp::acceptor>(*impl_->contexts.front());
  boost::system::error_code ec;
  acceptor->open(endpoint.protocol(), ec);
  if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor->bind(endpoint, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    throw std::runtime_error("cannot bind gRPC listener on " +
                             (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
                             std::to_string(port) + ": " + ec.message());
  }
  const std::uint16_t bound = acceptor->local_endpoint().port();
  impl_->acceptor = std::move(acceptor);
  return bound;
}

void AsyncCallQueues::start(Factory factory) {
  impl_->factory = std::move(factory);
  asio::post(*impl_->contexts.front(), [this] { impl_->accept(*this); });
  for (auto& ctx : impl_->contexts) {
    impl_->threads.emplace_back([c = ctx.get()] { c->run(); });
  }
}

void AsyncCallQueues::shutdown(std::chrono::milliseconds grace) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->accepting = false;
  }
  if (impl_->acceptor) {
    std::promise<void> closed;
    asio::post(*impl_->contexts.front(), [&] {
      boost::system::error_code ec;
      impl_->acceptor->close(ec);
      impl_->pause->cancel();
      closed.set_value();
    });
    closed.get_future().wait();
  }
  for (auto& c : impl_->live()) {
    asio::post(c->executor(), [c] { c->go_away(); });
  }
  calls_.wait_for_zero(grace);
  for (auto& c : impl_->live()) {
    asio::post(c->executor(), [c] { c->close(); });
  }
}

void AsyncCallQueues::call_started() { calls_.add(); }

void AsyncCallQueues::call_ended() { calls_.remove(); }

void AsyncCallQueues::wait_for_calls() { calls_.wait_for_zero(); }

void AsyncCallQueues::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  for (auto& c : impl_->live()) {
    asio::post(c->executor(), [c] { c->close(); });
  }
  if (impl_->acceptor && !impl_->threads.empty()) {
    std::promise<void> closed;
    asio::post(*impl_->contexts.front(), [&] {
      boost::system::error_code ec;
      impl_->acceptor->close(ec);
      impl_->pause->cancel();
      closed.set_value();
    });
    closed.get_future().wait();
  }
  impl_->guards.clear();
  for (auto& ctx : impl_->contexts) {
    if (impl_->threads.empty()) ctx->stop();
  }
  for (std::thread& t : impl_->threads) t.join();
  impl_->threads.clear();
  impl_->acceptor.reset();
}

}  // namespace lumivale::server::grpc_api
