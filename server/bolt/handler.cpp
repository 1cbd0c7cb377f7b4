#include "server/bolt/handler.h"

#include <boost/asio/ssl.hpp>
#include <functional>

#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "cypher/cypher_value.h"
#include "cypher/eval/query_limits.h"
#include "platform/clock.h"
#include "platform/socket.h"
#include "server/bolt/dispatcher.h"
#include "server/bolt/framing.h"
#include "server/bolt/handshake.h"
#include "server/bolt/log.h"
#include "server/bolt/perf_trace.h"
#include "server/bolt/pull.h"
#include "server/bolt/server_error.h"
#include "server/bolt/transaction.h"
#include "server/budget_wait.h"
#include "server/packstream/decode.h"
#include "server/registry/database_handle.h"
#include "server/request_budget.h"
#include "server/statement/autocommit.h"
#include "server/statement/reader_wait.h"
#include "server/statement/writer_wait.h"
#include "server/user_shares.h"

namespace lumivale::server::bolt {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t kReadBufferSize = 8192;
constexpr std::size_t kWriteBufferSize = 65536;
// A connection's buffers keep at most this much room between answers: one large answer must not
// leave its size behind on every connection that ever sent one.
constexpr std::size_t kKeptBufferBytes = std::size_t{1} << 20;

void keep_small(std::vector<std::uint8_t>& buffer) {
  if (buffer.empty() && buffer.capacity() > kKeptBufferBytes)
    std::vector<std::uint8_t>().swap(buffer);
}

// A time bound armed and disarmed around every read and write of a connection. Arming only moves
// the deadline: the timer underneath is set again when it fires before the deadline, or when a
// new deadline comes before its expiry, so the arms and disarms of a request cost no timer calls
// and no wake-ups of other threads. Runs on the connection's executor; `on_expiry` runs there too,
// at most once per arming, and never after the bound is destroyed.
class LazyDeadline {
 public:
  LazyDeadline(asio::any_io_executor executor, std::function<void()> on_expiry)
      : timer_(executor), state_(std::make_shared<State>()) {
    state_->timer = &timer_;
    state_->on_expiry = std::move(on_expiry);
  }
  ~LazyDeadline() {
    state_->closed = true;
    state_->armed = false;
    timer_.cancel();
  }
  LazyDeadline(const LazyDeadline&) = delete;
  LazyDeadline& operator=(const LazyDeadline&) = delete;

  void arm(Clock::time_point deadline) {
    State& s = *state_;
    s.deadline = deadline;
    s.armed = true;
    if (s.waits == 0 || deadline < timer_.expiry()) {
      timer_.expires_at(deadline);  // a wait still pending ends as aborted
      wait(state_);
    }
  }
  void disarm() { state_->armed = false; }

 private:
  struct State {
    asio::steady_timer* timer = nullptr;  // valid while not closed
    std::function<void()> on_expiry;
    Clock::time_point deadline;
    int waits = 0;
    bool armed = false;
    bool closed = false;
  };

  static void wait(const std::shared_ptr<State>& state) {
    ++state->waits;
    state->timer->async_wait([state](const boost::system::error_code& ec) {
      State& s = *state;
      --s.waits;
      if (ec || s.closed || !s.armed || s.waits > 0) return;
      if (Clock::now() < s.deadline) {
        s.timer->expires_at(s.deadline);
        wait(state);
        return;
      }
      s.armed = false;
      s.on_expiry();
    });
  }

  asio::steady_timer timer_;
  std::shared_ptr<State> state_;
};

// Cancels the stream's pending operations when a time bound passes. All of a connection's
// handlers run one at a time on its executor (its loop's thread), so arming,
// disarming and firing never race.
class Watchdog {
 public:
  Watchdog(asio::any_io_executor executor, tcp::socket& socket,
           std::chrono::milliseconds write_timeout)
      : write_timeout(write_timeout),
        fired_(std::make_shared<bool>(false)),
        bound_(executor, [fired = fired_, socket = &socket] {
          *fired = true;
          boost::system::error_code ignored;
          socket->cancel(ignored);
        }) {}

  const std::chrono::milliseconds write_timeout;

  // What the bound was set for, so that a connection ended by it is logged with the right cause.
  enum class Step { Handshake, LogOn, Write, Other };

  void arm(std::chrono::steady_clock::duration d, Step step = Step::Other) {
    *fired_ = false;
    step_ = step;
    bound_.arm(Clock::now() + d);
  }
  void disarm() { bound_.disarm(); }
  bool fired() const { return *fired_; }
  Step step() const { return step_; }

 private:
  std::shared_ptr<bool> fired_;
  Step step_ = Step::Other;
  LazyDeadline bound_;
};

// Who may use a connection's output buffer (and its socket) while the message loop waits for the
// engine. The blocking pool takes it to add answers and send them; a keep-alive, to write what the
// buffer holds and an empty chunk behind it. The buffer only ever ends at a message's end, so an
// empty chunk put behind it never lands inside a message.
struct OutputGate {
  enum : int {
    kLoop = 0,       // the message loop is not waiting: whoever runs the connection has the buffer
    kFree = 1,       // waiting for the engine; nobody uses it
    kPool = 2,       // a pool thread adds to it and sends
    kKeepAlive = 3,  // a keep-alive write is under way
  };
  std::atomic<int> owner{kLoop};
  // Set on the connection's executor: by the keep-alive write that failed, and whether the
  // waiting loop is still there to hear of its end.
  boost::system::error_code failed;
  bool alive = true;
  std::function<void()> on_written;
};

// How much a connection reads ahead of the request in progress at most, looking for a RESET: what
// the client pipelines beyond this stays unseen until the request loop reads it.
constexpr std::size_t kLookAheadBytes = std::size_t{64} << 10;

// The bytes a TLS connection reads (decrypts) while a request runs, since encrypted bytes cannot be
// looked at in the socket: the request loop takes them before it reads the stream again. Shared
// with the read on its way, and touched only on the connection's executor.
struct ReadAhead {
  explicit ReadAhead(asio::any_io_executor executor) : arrived(std::move(executor)) {}
  // Read from the stream, not yet taken by the request loop.
  std::vector<std::uint8_t> bytes;
  // What the read on its way fills.
  std::array<std::uint8_t, kReadBufferSize> chunk{};
  // Reading goes on (one read after the other) while set.
  bool wanted = false;
  bool reading = false;
  // How a read failed (the end of the stream, a cancel): the loop's next read fails so.
  boost::system::error_code error;
  // Cancelled whenever a read ends.
  asio::steady_timer arrived;
};

// Reads through an 8 KiB buffer (so bytes a client sent early stay for the next read) and writes
// through a 64 KiB buffer flushed by the message loop.
template <class Stream>
class BoltIo {
 public:
  explicit BoltIo(Stream& stream)
      : stream_(stream), read_(kReadBufferSize), gate_(std::make_shared<OutputGate>()) {
    write_.reserve(kWriteBufferSize);
    if constexpr (kPlain) {
      // Only this connection's own sends are affected: they return at once instead of waiting.
      boost::system::error_code ec;
      stream_.non_blocking(true, ec);
      can_send_now_ = !ec;
    } else {
      ahead_ = std::make_shared<ReadAhead>(stream_.get_executor());
    }
  }
  ~BoltIo() {
    if (ahead_) ahead_->wanted = false;
  }
  BoltIo(const BoltIo&) = delete;
  BoltIo& operator=(const BoltIo&) = delete;

  // The stream can be read ahead of the request loop (TLS); a plain socket is peeked instead.
  static constexpr bool kReadsAhead = !std::is_same_v<Stream, tcp::socket>;

  // TLS: starts reading what the client sends into the read-ahead buffer, one read after the
  // other, until stop_reading_ahead() or until the buffer holds kLookAheadBytes. On the
  // connection's executor, while a request runs (nothing else reads the stream then).
  void read_ahead() {
    if constexpr (kReadsAhead) {
      ahead_->wanted = true;
      next_ahead_read();
    }
  }
  // Lets the read on its way end as it will; the request loop's next read waits for it.
  void stop_reading_ahead() {
    if constexpr (kReadsAhead) ahead_->wanted = false;
  }
  // What has been read ahead and not taken by the request loop yet.
  std::span<const std::uint8_t> read_ahead_bytes() const {
    if constexpr (kReadsAhead) return ahead_->bytes;
    return {};
  }
  // Ends the read ahead still on its way, if any: before the stream goes.
  awaitable<void> settle() {
    if constexpr (kReadsAhead) {
      ahead_->wanted = false;
      if (ahead_->reading) {
        boost::system::error_code ignored;
        stream_.lowest_layer().cancel(ignored);
      }
      co_await wait_for_ahead_read();
    }
  }

  // Answers to be written, in order, ahead of anything write() adds later.
  std::vector<std::uint8_t>& output() { return write_; }

  // Hands what output() holds to the socket without waiting, on the calling thread; what the
  // socket does not take now (or an error) is left for flush(). A plain socket only, and only
  // while no operation of the connection is in progress: the blocking pool sends a batch's
  // answers this way before handing back to the connection's executor, which saves the client a
  // thread wake-up per round trip.
  void send_now() {
    if constexpr (kPlain) {
      if (!can_send_now_) return;
      std::size_t sent = 0;
      while (sent < write_.size()) {
        boost::system::error_code ec;
        const std::size_t n =
            stream_.send(asio::buffer(write_.data() + sent, write_.size() - sent), 0, ec);
        if (ec || n == 0) break;
        sent += n;
      }
      write_.erase(write_.begin(), write_.begin() + static_cast<std::ptrdiff_t>(sent));
      keep_small(write_);
    }
  }

  std::size_t buffered() const { return end_ - pos_; }
  // What has been read from the stream and not consumed yet; valid until the next read.
  std::span<const std::uint8_t> unread() const { return {read_.data() + pos_, end_ - pos_}; }

  // A whole non-empty message that lies complete in the read buffer, left unconsumed; its framed
  // length goes to `framed`. None when the buffer holds no complete message.
  std::optional<std::vector<std::uint8_t>> peek_message(std::size_t& framed) const {
    std::vector<std::uint8_t> message;
    std::size_t p = pos_;
    for (;;) {
      if (end_ - p < 2) return std::nullopt;
      const std::size_t n = (std::size_t{read_[p]} << 8) | read_[p + 1];
      p += 2;
      if (n == 0) {
        if (message.empty()) return std::nullopt;  // a keep-alive: the loop reads it
        framed = p - pos_;
        return message;
      }
      if (end_ - p < n) return std::nullopt;
      message.insert(message.end(), read_.begin() + static_cast<std::ptrdiff_t>(p),
                     read_.begin() + static_cast<std::ptrdiff_t>(p + n));
      p += n;
    }
  }
  void consume(std::size_t n) { pos_ += n; }

  // Throws boost::system::system_error (eof at the end of the stream).
  awaitable<void> read_exact(std::uint8_t* out, std::size_t n) {
    while (n > 0) {
      if (pos_ == end_) {
        if constexpr (kReadsAhead) {
          const ReadAhead& a = *ahead_;
          if ((!a.bytes.empty() || a.reading || a.error) && co_await take_read_ahead()) continue;
        }
        if (n >= read_.size()) {
          co_await asio::async_read(stream_, asio::buffer(out, n), use_awaitable);
          co_return;
        }
        pos_ = 0;
        end_ = co_await stream_.async_read_some(asio::buffer(read_), use_awaitable);
      }
      const std::size_t take = std::min(n, end_ - pos_);
      std::memcpy(out, read_.data() + pos_, take);
      pos_ += take;
      out += take;
      n -= take;
    }
  }

  awaitable<void> write(std::span<const std::uint8_t> bytes) {
    if (write_.size() + bytes.size() > kWriteBufferSize) {
      co_await flush();
      if (bytes.size() >= kWriteBufferSize) {
        co_await asio::async_write(stream_, asio::buffer(bytes.data(), bytes.size()),
                                   use_awaitable);
        co_return;
      }
    }
    write_.insert(write_.end(), bytes.begin(), bytes.end());
  }

  awaitable<void> flush() {
    if (write_.empty()) co_return;
    co_await asio::async_write(stream_, asio::buffer(write_), use_awaitable);
    write_.clear();
    keep_small(write_);
  }

  bool unflushed() const { return !write_.empty(); }

  // The pool's side of the gate: takes the output buffer to add to it, unless a keep-alive write
  // holds it (what the pool has then waits for the loop).
  bool take_output() {
    int owner = gate_->owner.load(std::memory_order_acquire);
    if (owner == OutputGate::kLoop) return true;
    return owner == OutputGate::kFree && gate_->owner.compare_exchange_strong(
                                             owner, OutputGate::kPool, std::memory_order_acq_rel);
  }
  void give_output() {
    int owner = OutputGate::kPool;
    gate_->owner.compare_exchange_strong(owner, OutputGate::kFree, std::memory_order_acq_rel);
  }
  // Moves `bytes` (whole messages) behind the output and, with `send`, hands what it can to the
  // socket at once (send_now). False, with `bytes` left as they are, while a keep-alive write
  // holds the output.
  bool hand_over(std::vector<std::uint8_t>& bytes, bool send) {
    if (!take_output()) return false;
    if (write_.empty()) {
      write_.swap(bytes);
    } else {
      write_.insert(write_.end(), bytes.begin(), bytes.end());
    }
    bytes.clear();
    if (send) send_now();
    give_output();
    return true;
  }

  // The loop's side, on the connection's executor.
  const std::shared_ptr<OutputGate>& gate() const { return gate_; }
  // While the engine works: the output is free for the pool and for keep-alives.
  void open_gate() { gate_->owner.store(OutputGate::kFree, std::memory_order_release); }
  bool keep_alive_running() const {
    return gate_->owner.load(std::memory_order_acquire) == OutputGate::kKeepAlive;
  }
  // Back to the loop, once no keep-alive write is under way.
  void close_gate() { gate_->owner.store(OutputGate::kLoop, std::memory_order_release); }
  // Writes what the output holds and an empty chunk, unless the pool holds the output; the gate's
  // on_written runs once the write ended. False when nothing was started.
  bool start_keep_alive() {
    int owner = OutputGate::kFree;
    if (!gate_->owner.compare_exchange_strong(owner, OutputGate::kKeepAlive,
                                              std::memory_order_acq_rel)) {
      return false;
    }
    // The bytes go to a buffer of the write's own: they stay valid however the loop ends.
    auto bytes = std::make_shared<std::vector<std::uint8_t>>();
    bytes->swap(write_);
    bytes->push_back(0);
    bytes->push_back(0);
    asio::async_write(stream_, asio::buffer(*bytes),
                      [bytes, gate = gate_](const boost::system::error_code& ec, std::size_t) {
                        if (!gate->alive) return;
                        if (ec) gate->failed = ec;
                        gate->owner.store(OutputGate::kFree, std::memory_order_release);
                        if (gate->on_written) gate->on_written();
                      });
    return true;
  }

 private:
  static constexpr bool kPlain = std::is_same_v<Stream, tcp::socket>;

  void next_ahead_read() {
    ReadAhead& a = *ahead_;
    if (!a.wanted || a.reading || a.error || a.bytes.size() >= kLookAheadBytes) return;
    a.reading = true;
    stream_.async_read_some(asio::buffer(a.chunk),
                            [this, ahead = ahead_](boost::system::error_code ec, std::size_t n) {
                              ReadAhead& a = *ahead;
                              a.reading = false;
                              a.bytes.insert(a.bytes.end(), a.chunk.begin(),
                                             a.chunk.begin() + static_cast<std::ptrdiff_t>(n));
                              if (ec) a.error = ec;
                              a.arrived.cancel();
                              // Unset once this connection's I/O is gone or the loop reads again
                              // itself.
                              if (a.wanted) next_ahead_read();
                            });
  }

  awaitable<void> wait_for_ahead_read() {
    while (ahead_->reading) {
      ahead_->arrived.expires_at(Clock::time_point::max());
      boost::system::error_code ignored;
      co_await ahead_->arrived.async_wait(asio::redirect_error(use_awaitable, ignored));
    }
  }

  // Moves what was read ahead into the read buffer (which is empty), once the read on its way has
  // ended when nothing else is there. False when nothing was read ahead; throws the error a read
  // ahead ended with.
  awaitable<bool> take_read_ahead() {
    ReadAhead& a = *ahead_;
    if (a.bytes.empty()) co_await wait_for_ahead_read();
    if (!a.bytes.empty()) {
      const std::size_t n = std::min(a.bytes.size(), read_.size());
      std::memcpy(read_.data(), a.bytes.data(), n);
      a.bytes.erase(a.bytes.begin(), a.bytes.begin() + static_cast<std::ptrdiff_t>(n));
      pos_ = 0;
      end_ = n;
      co_return true;
    }
    if (a.error) throw boost::system::system_error(a.error);
    co_return false;
  }

  bool can_send_now_ = false;
  Stream& stream_;
  std::vector<std::uint8_t> read_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::vector<std::uint8_t> write_;
  std::shared_ptr<OutputGate> gate_;
  std::shared_ptr<ReadAhead> ahead_;  // TLS only
};

bool is_end_of_stream(const boost::system::error_code& ec) {
  return ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::ssl::error::stream_truncated;
}

// A socket error that means the peer went away (closed, reset, or gone before a write).
bool is_peer_gone(const boost::system::error_code& ec) {
  return is_end_of_stream(ec) || ec == asio::error::broken_pipe ||
         ec == asio::error::not_connected || ec == asio::error::connection_aborted;
}

// What a client does wrong (bytes that break the protocol, a broken socket) is a warning that
// names the peer; errors are kept for faults of the server itself.
void log_client_fault(std::string_view target, const std::string& peer, std::string_view what) {
  log_event(LogLevel::Warn, target, std::string(what) + " from " + peer);
}

// A message being assembled holds this much before it is charged to the request budget, so that a
// client's ordinary messages are read even while the budget is spent by others.
constexpr std::size_t kFreeMessageBytes = std::size_t{64} << 10;

// What a message being read is charged: its bytes beyond kFreeMessageBytes, in `charge`, while
// the connection's watchdog has not fired.
struct MessageCharge {
  RequestCharge& charge;
  const Watchdog& dog;
  std::size_t bytes = 0;  // of `charge`, for the message's bytes
};

// Makes room for `size` bytes in `message`, its capacity charged first; while the server's budget
// is spent, nothing is read. Throws system_error (timed out) once the watchdog has fired.
awaitable<void> reserve_charged(std::vector<std::uint8_t>& message, std::size_t size,
                                MessageCharge& held) {
  if (size <= message.capacity()) co_return;
  const std::size_t capacity = std::min(kMaxMessageSize, std::max(size, 2 * message.capacity()));
  if (capacity > kFreeMessageBytes) {
    // While the server's budget is spent the socket is not read; the read goes on as soon as
    // another client gives bytes back.
    const std::size_t more = capacity - kFreeMessageBytes - held.bytes;
    RequestCharge& charge = held.charge;
    const Watchdog& dog = held.dog;
    const bool room = co_await wait_for_room(
        charge.budget(), [&charge, more] { return charge.grow(more); },
        [&dog] { return dog.fired(); });
    if (!room) throw boost::system::system_error(asio::error::timed_out);
    held.bytes += more;
  }
  message.reserve(capacity);
}

// One whole message; throws ServerError (ConnectionClosed, Protocol for an oversized message)
// or system_error for other read failures. With `held`, what the message holds is charged.
template <class Stream>
awaitable<std::vector<std::uint8_t>> read_message(BoltIo<Stream>& io,
                                                  MessageCharge* held = nullptr) {
  std::vector<std::uint8_t> message;
  for (;;) {
    std::uint8_t header[2];
    try {
      co_await io.read_exact(header, 2);
    } catch (const boost::system::system_error& e) {
      if (is_end_of_stream(e.code())) throw ServerError::connection_closed();
      throw;
    }
    const std::size_t length = (std::size_t{header[0]} << 8) | header[1];
    if (length == 0) co_return message;
    if (message.size() + length > kMaxMessageSize) {
      throw ServerError::protocol("message exceeds maximum size of " +
                                  std::to_string(kMaxMessageSize) + " bytes");
    }
    const std::size_t old = message.size();
    if (held != nullptr) co_await reserve_charged(message, old + length, *held);
    message.resize(old + length);
    try {
      co_await io.read_exact(message.data() + old, length);
    } catch (const boost::system::system_error& e) {
      if (is_end_of_stream(e.code())) throw ServerError::connection_closed();
      throw;
    }
  }
}

const char* trace_kind_name(const BoltRequest& r) {
  switch (r.index()) {
    case 0:
      return "HELLO";
    case 1:
      return "LOGON";
    case 2:
      return "LOGOFF";
    case 3:
      return "RUN";
    case 4:
      return "PULL";
    case 6:
      return "BEGIN";
    case 7:
      return "COMMIT";
    case 8:
      return "ROLLBACK";
    case 9:
      return "RESET";
    case 10:
      return "GOODBYE";
    default:
      return "OTHER";
  }
}

// Charges what decoding a message builds to the connection's request charge, and as much again
// for the engine's copy that a RUN's parameters become (the statement gets its own).
class ChargedDecode final : public packstream::DecodeAllowance {
 public:
  explicit ChargedDecode(RequestCharge& charge) : charge_(charge) {}
  bool take(const packstream::DecodeCost& cost) override {
    // The counts are bounded by the message's bytes: no overflow.
    last_ = cost.slots * kSlot + cost.entries * kEntry + 2 * cost.bytes;
    return charge_.grow(last_);
  }
  // What the message would have held with the values last refused.
  std::uint64_t wanted() const { return charge_.held() + last_; }

 private:
  static constexpr std::uint64_t kSlot = sizeof(PackStreamValue) + sizeof(cypher::CypherValue);
  // A map entry: the pair on the wire side; a tree node with its key and value on the engine's.
  static constexpr std::uint64_t kEntry = sizeof(std::pair<std::string, PackStreamValue>) +
                                          sizeof(std::string) + sizeof(cypher::CypherValue) + 32;
  RequestCharge& charge_;
  std::uint64_t last_ = 0;
};

// The FAILURE text of a message whose values the request budget cannot hold.
std::string values_refused_text(std::uint64_t wanted, std::uint64_t limit) {
  return "memory limit exceeded: " + request_budget_refusal("the message's values", wanted, limit);
}

inline constexpr std::string_view kMemoryPoolOutOfMemory =
    "Neo.TransientError.General.MemoryPoolOutOfMemoryError";

// Waits for the writer lock of `target` as every autocommit front end does (see writer_wait.h),
// giving up once the connection's client has gone.
template <class Acquired, class TimedOut>
awaitable<BoltResponse> with_writer_lock(BoltConnection& c, registry::DatabaseHandle& target,
                                         std::optional<Clock::time_point> deadline,
                                         Acquired acquired, TimedOut timed_out) {
  return statement::with_writer_lock<BoltResponse>(
      target.graph(), deadline, c.client_gone, std::move(acquired), std::move(timed_out),
      [&c] { return c.fail(kTransientDatabaseError, cypher::eval::kQueryCancelledMessage); });
}

awaitable<BoltResponse> run_pending_write(BoltConnection& c, PendingWrite& w) {
  return with_writer_lock(
      c, *w.target, w.lock_deadline,
      [&c, &w](core::WriteTx tx) { return complete_autocommit_write(c, w, std::move(tx)); },
      [&c, &w] { return autocommit_write_timed_out(c, w); });
}

// Waits for a reader slot of `b.target` as every front end does (see reader_wait.h).
awaitable<BoltResponse> with_reader_slot(BoltConnection& c, PendingBegin& b) {
  return statement::with_reader_slot<BoltResponse>(
      b.target->graph(), b.lock_deadline, c.client_gone, reader_caller(c),
      [&c, &b](core::ReadTx read) { return complete_read_begin(c, b, std::move(read)); },
      [&c] { return read_begin_timed_out(c); },
      [&c](const std::string& text) { return read_refused(c, text); },
      [&c] { return c.fail(kTransientDatabaseError, cypher::eval::kQueryCancelledMessage); });
}

awaitable<BoltResponse> run_pending_begin(BoltConnection& c, PendingBegin& b) {
  return with_reader_slot(c, b);
}

awaitable<BoltResponse> run_first_write(BoltConnection& c, PendingFirstWrite& w) {
  return with_writer_lock(
      c, *w.target, w.lock_deadline,
      [&c, &w](core::WriteTx tx) { return complete_first_write(c, w, std::move(tx)); },
      [&c, &w] { return first_write_timed_out(c, w); });
}

// Ends the open transaction when its time limit passes while the connection waits for its next
// request, so a silent client holds the writer lock no longer than the limit. Armed only between
// requests (a request in progress checks the limit itself); runs on the connection's executor.
class TransactionTimer {
 public:
  TransactionTimer(asio::any_io_executor executor, BoltConnection& c)
      : c_(&c), bound_(executor, [c = &c] { expire(*c); }) {}

  void arm() {
    disarm();
    if (!c_->transaction || c_->transaction->timed_out_after) return;
    const std::optional<Clock::time_point> deadline = c_->transaction->deadline();
    if (deadline) bound_.arm(*deadline);
  }
  void disarm() { bound_.disarm(); }

 private:
  static void expire(BoltConnection& c) {
    std::optional<core::WriteTx> tx = expire_transaction(c);
    if (!tx) return;
    log_event(LogLevel::Info, kConnectionTarget,
              "transaction time limit passed, rolling back (" + c.connection_id + ")");
    // A large undo runs on the blocking pool, not on an I/O thread.
    detail::blocking_task_started();
    asio::post(blocking_pool(), [tx = std::move(*tx), db = c.transaction->database]() mutable {
      tx.rollback();
      detail::blocking_task_finished();
    });
  }

  BoltConnection* c_;
  LazyDeadline bound_;
};

// Closes the connection's open results that stay without a PULL for the idle limit while the
// connection waits for its next request, so a silent client's streams give their reader slots
// back. Armed only between requests; runs on the connection's executor.
class IdleResultTimer {
 public:
  IdleResultTimer(asio::any_io_executor executor, BoltConnection& c)
      : c_(&c), bound_(executor, [this] { expire(); }) {}

  void arm() {
    disarm();
    if (const std::optional<Clock::time_point> at = c_->next_idle_close()) bound_.arm(*at);
  }
  void disarm() { bound_.disarm(); }

 private:
  void expire() {
    c_->close_idle_results(Clock::now());
    arm();  // the next result to reach the limit
  }

  BoltConnection* c_;
  LazyDeadline bound_;
};

// Whether `bytes`, whole chunks from a message's start on, hold a complete RESET.
bool holds_reset(std::span<const std::uint8_t> bytes) {
  std::size_t p = 0;
  for (;;) {
    std::uint8_t head[2] = {0, 0};
    std::size_t got = 0;
    for (;;) {
      if (bytes.size() - p < 2) return false;
      const std::size_t n = (std::size_t{bytes[p]} << 8) | bytes[p + 1];
      p += 2;
      if (n == 0) break;
      if (bytes.size() - p < n) return false;
      for (std::size_t i = 0; i < n && got < 2; ++i) head[got++] = bytes[p + i];
      p += n;
    }
    // RESET has no fields: a struct marker of size 0 and its tag.
    if (got == 2 && head[0] == 0xB0 && head[1] == kResetTag) return true;
  }
}

// Watches the client while its request runs: once the client has closed its side, or has sent a
// RESET (the protocol's interrupt), the connection's running statement is cancelled (a write
// rolls back and frees the writer lock at once instead of running on and committing for nobody
// or against the client's wish). Over a plain socket the bytes received behind the request are
// peeked at; under TLS, where they cannot be, the connection reads them ahead (BoltIo::read_ahead)
// and the request loop takes them from there. Armed while a request is served; runs on the
// connection's executor.
template <class Stream>
class ClientWatch {
 public:
  static constexpr std::chrono::milliseconds kEvery{20};

  ClientWatch(asio::any_io_executor executor, tcp::socket& socket, BoltIo<Stream>& io,
              BoltConnection& c)
      : socket_(&socket), io_(&io), c_(&c), bound_(executor, [this] { look(); }) {}

  // `ahead`: what the connection has read past the request, from a message's start on; it stays
  // in place until disarm().
  void arm(std::span<const std::uint8_t> ahead) {
    ahead_ = ahead;
    scanned_ = 0;
    arm();
  }
  void disarm() {
    bound_.disarm();
    ahead_ = {};
    io_->stop_reading_ahead();
  }

  // A RESET was seen behind the request in progress: every request before it is answered
  // IGNORED, and the RESET itself ends the interrupt.
  bool interrupted() const { return interrupted_; }
  void end_interrupt() {
    interrupted_ = false;
    c_->reset_cancel.store(false, std::memory_order_relaxed);
    // The statements after the RESET run as usual, unless the client has gone meanwhile.
    if (!platform::peer_hung_up(socket_->native_handle())) {
      c_->client_gone->store(false, std::memory_order_relaxed);
    }
  }

 private:
  void arm() { bound_.arm(Clock::now() + kEvery); }

  void look() {
    if (c_->client_gone->load(std::memory_order_relaxed)) return;
    if (platform::peer_hung_up(socket_->native_handle())) {
      c_->client_gone->store(true, std::memory_order_relaxed);
      log_event(LogLevel::Info, kConnectionTarget,
                "client went away, cancelling its running statement (" + c_->connection_id + ")");
      return;
    }
    if (!interrupted_ && reset_waiting()) {
      interrupted_ = true;
      // Told before the cancel: the statement's failure says that the client reset it.
      c_->reset_cancel.store(true, std::memory_order_relaxed);
      c_->client_gone->store(true, std::memory_order_release);
      log_event(LogLevel::Info, kConnectionTarget,
                "RESET received, cancelling the running statement (" + c_->connection_id + ")");
      return;
    }
    arm();
  }

  bool reset_waiting() {
    if (ahead_.size() >= kLookAheadBytes) return holds_reset(ahead_.first(kLookAheadBytes));
    buffer_.resize(kLookAheadBytes);
    std::memcpy(buffer_.data(), ahead_.data(), ahead_.size());
    std::size_t size = ahead_.size();
    if constexpr (BoltIo<Stream>::kReadsAhead) {
      // From the first look on (a request that lasts), what the client sends is read ahead.
      io_->read_ahead();
      const std::span<const std::uint8_t> read = io_->read_ahead_bytes();
      const std::size_t n = std::min(read.size(), kLookAheadBytes - size);
      std::memcpy(buffer_.data() + size, read.data(), n);
      size += n;
    } else {
      size += platform::peek_received(socket_->native_handle(), buffer_.data() + size,
                                      kLookAheadBytes - size);
    }
    // Nothing new since the last look: nothing to find.
    if (size == scanned_) return false;
    scanned_ = size;
    return holds_reset(std::span<const std::uint8_t>(buffer_.data(), size));
  }

  tcp::socket* socket_;
  BoltIo<Stream>* io_;
  BoltConnection* c_;
  std::span<const std::uint8_t> ahead_;
  std::size_t scanned_ = 0;
  bool interrupted_ = false;
  std::vector<std::uint8_t> buffer_;
  LazyDeadline bound_;
};

// Keeps a client's driver from giving up on a request the engine works on for long (drivers give
// the connection up after HELLO's recv_timeout_seconds without a byte): once a wait for the engine
// has lasted the interval, and every interval after, the output so far goes out with an empty
// chunk behind it, which the protocol reads as a keep-alive. Runs on the connection's executor.
template <class Stream>
class KeepAlive {
 public:
  KeepAlive(asio::any_io_executor executor, BoltIo<Stream>& io, std::chrono::milliseconds every)
      : io_(io), every_(every), wake_(executor), bound_(executor, [this] { fire(); }) {
    io_.gate()->on_written = [this] { written(); };
  }
  ~KeepAlive() {
    io_.gate()->alive = false;
    io_.gate()->on_written = nullptr;
  }
  KeepAlive(const KeepAlive&) = delete;
  KeepAlive& operator=(const KeepAlive&) = delete;

  // Before a wait for the engine (a trip to the blocking pool, a wait for a lock).
  void start() {
    waiting_ = true;
    io_.open_gate();
    bound_.arm(Clock::now() + every_);
  }

  // After it: lets a keep-alive write under way end (bounded as every write is), then gives the
  // output back to the loop. Throws the error of a keep-alive write that failed.
  awaitable<void> stop(Watchdog& dog) {
    waiting_ = false;
    bound_.disarm();
    if (io_.keep_alive_running()) {
      dog.arm(dog.write_timeout, Watchdog::Step::Write);
      while (io_.keep_alive_running()) {
        wake_.expires_at(Clock::time_point::max());
        boost::system::error_code ignored;
        co_await wake_.async_wait(asio::redirect_error(use_awaitable, ignored));
      }
      dog.disarm();
    }
    io_.close_gate();
    if (const boost::system::error_code failed = std::exchange(io_.gate()->failed, {})) {
      throw boost::system::system_error(failed);
    }
  }

 private:
  void fire() {
    if (!waiting_) return;
    // The pool is sending right now: the client hears from the connection anyway.
    if (!io_.start_keep_alive()) bound_.arm(Clock::now() + every_);
  }
  void written() {
    wake_.cancel();
    if (waiting_ && !io_.gate()->failed) bound_.arm(Clock::now() + every_);
  }

  BoltIo<Stream>& io_;
  const std::chrono::milliseconds every_;
  bool waiting_ = false;
  asio::steady_timer wake_;
  LazyDeadline bound_;
};

// Pauses a PULL whose result waits for a reader slot before its next attempt.
awaitable<void> pause_for_slot(asio::steady_timer& pause) {
  pause.expires_after(std::chrono::milliseconds(1));
  co_await pause.async_wait(use_awaitable);
}

template <class Stream>
awaitable<void> write_guarded(BoltIo<Stream>& io, Watchdog& dog, std::span<const std::uint8_t> b) {
  if (b.empty()) co_return;
  dog.arm(dog.write_timeout, Watchdog::Step::Write);
  co_await io.write(b);
  dog.disarm();
}

template <class Stream>
awaitable<void> flush_guarded(BoltIo<Stream>& io, Watchdog& dog) {
  if (!io.unflushed()) co_return;
  dog.arm(dog.write_timeout, Watchdog::Step::Write);
  co_await io.flush();
  dog.disarm();
}

// How many bytes of records one trip of a PULL to the blocking pool hands to the socket at most
// before it gives the pool thread back (a fast client otherwise keeps it for a whole large result).
constexpr std::size_t kPoolTripBytes = std::size_t{4} << 20;

// Serves the rest of a started PULL until it is done: the records come from the blocking pool in
// batches of kHandOverBytes. On a plain socket the pool thread hands each batch to the socket
// itself while the socket takes it at once, so a large result goes out without a hop between
// threads per batch; only a full socket (a client reading slower than the engine) brings the
// connection's loop back to wait for room. `out` is the batch buffer of the other streams.
template <class Stream>
awaitable<void> serve_rest_of_pull(BoltIo<Stream>& io, Watchdog& dog, BoltConnection& c,
                                   PullJob& job, std::vector<std::uint8_t>& out,
                                   asio::steady_timer& slot_pause, KeepAlive<Stream>& keep_alive) {
  while (!job.done) {
    out.clear();
    keep_alive.start();
    // An administrator's result goes on beside a busy pool, as its statement started.
    const Lane lane = statement_lane(administers(c), false);
    if constexpr (std::is_same_v<Stream, tcp::socket>) {
      // Each batch is made apart from the output, which stays free for a keep-alive meanwhile.
      co_await run_on_lane(lane, [&c, &job, &io, &out] {
        std::size_t handed = 0;
        for (;;) {
          continue_pull(c, job, out);
          if (job.waiting_for_slot) return;
          const std::size_t batch = out.size();
          if (!io.hand_over(out, !job.done)) return;
          if (job.done) return;
          handed += batch;
          if (io.unflushed() || handed >= kPoolTripBytes) return;
        }
      });
    } else {
      co_await run_on_lane(lane, [&c, &job, &out] { continue_pull(c, job, out); });
    }
    co_await keep_alive.stop(dog);
    const Clock::time_point t_write = Clock::now();
    // What the pool could not hand over (all of it on TLS) is written here.
    co_await write_guarded(io, dog, out);
    if (job.waiting_for_slot) {
      co_await pause_for_slot(slot_pause);
      continue;
    }
    if constexpr (std::is_same_v<Stream, tcp::socket>) {
      // What the socket did not take waits for room here; the summary goes with the last flush.
      if (!job.done) co_await flush_guarded(io, dog);
    }
    job.write += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t_write);
  }
}

// A connection that ends on the server's word reads (and drops) what the client still sends
// until it closes, for a short while: closing a socket with unread bytes resets it, and the
// client could lose the last answer.
template <class Stream>
awaitable<void> drain_until_closed(BoltIo<Stream>& io, Watchdog& dog) {
  dog.arm(std::chrono::seconds(1));
  try {
    for (;;) (void)co_await read_message(io);
  } catch (const std::exception&) {
  }
  dog.disarm();
}

// The Bolt handshake; throws ServerError.
template <class Stream>
awaitable<void> bolt_handshake(BoltIo<Stream>& io, BoltConnection& c) {
  std::array<std::uint8_t, 4> magic{};
  try {
    co_await io.read_exact(magic.data(), 4);
  } catch (const boost::system::system_error& e) {
    if (is_end_of_stream(e.code())) throw ServerError::connection_closed();
    throw ServerError::handshake("failed to read magic: " + e.code().message());
  }
  if (magic != kBoltMagic) throw ServerError::handshake(invalid_magic_text(magic));
  std::array<std::uint8_t, 16> proposals{};
  try {
    co_await io.read_exact(proposals.data(), 16);
  } catch (const boost::system::system_error& e) {
    throw ServerError::handshake("failed to read version proposal: " + e.code().message());
  }
  const std::optional<BoltVersion> version = choose_bolt_version(proposals);
  const std::array<std::uint8_t, 4> answer = handshake_answer(version);
  try {
    co_await io.write(answer);
    co_await io.flush();
  } catch (const boost::system::system_error& e) {
    if (is_peer_gone(e.code())) throw ServerError::connection_closed();
    throw ServerError::io(e.code());
  }
  if (!version) throw ServerError::handshake("no supported Bolt version found");
  c.bolt_major = version->major;
  c.bolt_minor = version->minor;
  log_event(LogLevel::Info, kConnectionTarget,
            "Bolt " + std::to_string(version->major) + "." + std::to_string(version->minor) +
                " negotiated");
}

// The message loop after the handshake. Ends without error on idle time-out, end of stream and
// read or decode failures (each logged); write failures throw.
template <class Stream>
awaitable<void> message_loop(BoltIo<Stream>& io, tcp::socket& socket, BoltConnection& c,
                             Watchdog& dog) {
  const bool trace = perf_trace_enabled();
  TransactionTimer tx_timer(co_await asio::this_coro::executor, c);
  IdleResultTimer idle_results(co_await asio::this_coro::executor, c);
  ClientWatch<Stream> client_watch(co_await asio::this_coro::executor, socket, io, c);
  asio::steady_timer slot_pause(co_await asio::this_coro::executor);
  KeepAlive<Stream> keep_alive(co_await asio::this_coro::executor, io,
                               c.settings->keep_alive_interval());
  // What the message in hand holds until its statement has started: its bytes, its decoded
  // values and the parameters made of them. A result the message opens keeps the part for its
  // values.
  RequestCharge& held = c.request_charge;
  // A dropped user's sessions (or one whose password changed) are ended from the thread that
  // changed the catalogue: the running statement stops at its next check, and the socket is shut
  // on the connection's own thread, which ends the loop (an open transaction rolls back as the
  // connection goes).
  auto reachable = std::make_shared<tcp::socket*>(&socket);
  // (No co_await in the captures: g++ 12 miscompiles it there and frees the frame early.)
  c.end_session = [executor = socket.get_executor(), weak = std::weak_ptr<tcp::socket*>(reachable),
                   gone = c.client_gone, peer = c.peer_address] {
    gone->store(true);
    asio::post(executor, [weak, peer] {
      const std::shared_ptr<tcp::socket*> s = weak.lock();
      if (!s) return;
      log_event(LogLevel::Info, kConnectionTarget,
                "the user was dropped or its password changed, closing connection from " + peer);
      boost::system::error_code ignored;
      (*s)->shutdown(tcp::socket::shutdown_both, ignored);
      (*s)->cancel(ignored);
    });
  };
  for (;;) {
    std::vector<std::uint8_t> bytes;
    held.release_unkept();
    MessageCharge message_charge{held, dog};
    client_watch.disarm();
    if (c.counted_as_client || c.log_on_deadline == Clock::time_point::max()) {
      dog.arm(c.settings->idle_timeout);
    } else {
      // A connection that has not logged on is bounded by its log-on deadline as well.
      dog.arm(std::min<Clock::duration>(c.settings->idle_timeout, c.log_on_deadline - Clock::now()),
              Watchdog::Step::LogOn);
    }
    tx_timer.arm();
    idle_results.arm();
    try {
      bytes = co_await read_message(io, &message_charge);
      tx_timer.disarm();
      idle_results.disarm();
      dog.disarm();
      // Whatever reached the idle limit by now is closed, whether or not the timer came first.
      if (!c.open_results.empty()) c.close_idle_results(Clock::now());
      client_watch.arm(io.unread());
    } catch (const ServerError& e) {
      dog.disarm();
      if (e.kind() == ServerError::Kind::ConnectionClosed) {
        log_event(LogLevel::Debug, kConnectionTarget, "client disconnected");
      } else {
        log_client_fault(kConnectionTarget, c.peer_address, std::string("read error: ") + e.what());
      }
      co_return;
    } catch (const boost::system::system_error& e) {
      const bool idle = dog.fired();
      dog.disarm();
      if (idle && dog.step() == Watchdog::Step::LogOn) {
        log_event(LogLevel::Info, kConnectionTarget,
                  "no log-on within the handshake timeout (" +
                      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                         c.settings->handshake_timeout)
                                         .count()) +
                      "s), closing connection");
      } else if (idle) {
        log_event(LogLevel::Info, kConnectionTarget,
                  "idle timeout (" +
                      std::to_string(
                          std::chrono::duration_cast<std::chrono::seconds>(c.settings->idle_timeout)
                              .count()) +
                      "s), closing connection");
      } else {
        if (is_peer_gone(e.code())) {
          log_event(LogLevel::Debug, kConnectionTarget, "client disconnected");
        } else {
          log_client_fault(kConnectionTarget, c.peer_address,
                           std::string("read error: ") + ServerError::io(e.code()).what());
        }
      }
      co_return;
    }
    if (bytes.empty()) continue;  // keep-alive

    const std::int64_t t_pack = trace ? platform::monotonic_ns() : 0;
    PackStreamValue value;
    ChargedDecode decode_charge(held);
    std::optional<std::string> refused_values;
    try {
      value = packstream::decode_value(bytes,
                                       bytes.size() > kFreeMessageBytes ? &decode_charge : nullptr);
    } catch (const packstream::DecodeRefused&) {
      refused_values = values_refused_text(decode_charge.wanted(), held.limit());
    } catch (const packstream::DecodeError& e) {
      log_client_fault(kConnectionTarget, c.peer_address,
                       std::string("PackStream decode error: ") + e.what());
      co_return;
    }
    if (refused_values) {
      // Refused before it was built: the client hears why, and may go on after a RESET.
      log_client_fault(kConnectionTarget, c.peer_address, *refused_values);
      std::vector<std::uint8_t>().swap(bytes);
      held.release_unkept();
      c.encode_buffer.clear();
      append_response(c.encode_buffer, c.fail(kMemoryPoolOutOfMemory, *refused_values));
      co_await write_guarded(io, dog, c.encode_buffer);
      if (io.buffered() == 0) co_await flush_guarded(io, dog);
      continue;
    }
    const std::int64_t t_msg = trace ? platform::monotonic_ns() : 0;
    BoltRequest request;
    try {
      request = decode_client_message(std::move(value));
    } catch (const ServerError& e) {
      log_client_fault(kConnectionTarget, c.peer_address,
                       std::string("message decode error: ") + e.what());
      co_return;
    }
    if (trace) {
      const std::int64_t t_end = platform::monotonic_ns();
      write_perf_line(std::string("[perf] ") + trace_kind_name(request) + " decode: pack=" +
                      std::to_string(t_msg - t_pack) + "ns msg=" + std::to_string(t_end - t_msg) +
                      "ns bytes=" + std::to_string(bytes.size()));
    }
    const std::size_t request_bytes = bytes.size();
    if (message_charge.bytes > 0) {
      // The bytes are read into values now; only those stay charged.
      std::vector<std::uint8_t>().swap(bytes);
      held.shrink(message_charge.bytes);
      message_charge.bytes = 0;
    }
    if (log_enabled(LogLevel::Debug)) {
      log_event(LogLevel::Debug, kConnectionTarget, "received: " + debug_text(request));
    }
    if (std::holds_alternative<Goodbye>(request)) {
      log_event(LogLevel::Debug, kConnectionTarget, "client sent Goodbye");
      co_return;
    }
    if (client_watch.interrupted()) {
      if (std::holds_alternative<Reset>(request)) {
        client_watch.end_interrupt();
      } else {
        // Sent before the RESET that interrupted the statement in progress: not served.
        c.encode_buffer.clear();
        append_response(c.encode_buffer, BoltResponse::ignored());
        co_await write_guarded(io, dog, c.encode_buffer);
        if (io.buffered() == 0) co_await flush_guarded(io, dog);
        continue;
      }
    }
    const Clock::time_point send_start =
        log_enabled(LogLevel::Debug) ? Clock::now() : Clock::time_point{};
    if (std::holds_alternative<Pull>(request)) {
      if (auto refused = refuse_remote_without_users(c)) {
        c.encode_buffer.clear();
        append_response(c.encode_buffer, *refused);
        co_await write_guarded(io, dog, c.encode_buffer);
      }
    }
    if (c.closing) {
    } else if (auto* pull = std::get_if<Pull>(&request)) {
      c.encode_buffer.clear();
      PullJob job = start_pull(c, pull->extra, c.encode_buffer);
      co_await write_guarded(io, dog, c.encode_buffer);
      std::vector<std::uint8_t> out = std::move(c.stream_buffer);
      if (out.capacity() < kWriteBufferSize) out.reserve(kWriteBufferSize);
      co_await serve_rest_of_pull(io, dog, c, job, out, slot_pause, keep_alive);
      c.note_result_used(job.qid);
      out.clear();
      keep_small(out);
      c.stream_buffer = std::move(out);
      co_await flush_guarded(io, dog);
    } else {
      // A PULL the client sent right behind this request is started in the same trip to the
      // blocking pool (RUN+PULL is the common pair), and so are the RUN, BEGIN, COMMIT and
      // ROLLBACK requests already waiting behind a finished answer (a transaction's whole
      // BEGIN, RUN, PULL, COMMIT sequence takes one trip); anything else waits for the loop.
      // A cheap read with a cached plan is answered here on the I/O thread instead (the two
      // hand-offs to the pool and back cost more than the statement), with the PULL behind it
      // and nothing else; what outlasts its budget goes on in the pool below. So is the COMMIT
      // or ROLLBACK of a read transaction with nothing left open, which only ends its snapshot.
      const bool on_io_thread = std::holds_alternative<Run>(request)
                                    ? runs_inline(c, std::get<Run>(request), request_bytes)
                                    : (std::holds_alternative<Commit>(request) ||
                                       std::holds_alternative<Rollback>(request)) &&
                                          ends_only_a_snapshot(c);
      // A log-on, and the other requests that run no statement (a RESET with no writer
      // transaction to roll back, which drivers send whenever a connection goes back to their
      // pool), run on the control lane, so that statements filling the blocking pool never keep
      // a client (an administrator come to stop them) from logging on; nothing is chained behind
      // them there.
      // An administrator's SHOW and TERMINATE TRANSACTIONS outside a writing transaction, and
      // any other request of theirs while the pool is busy, run on the administrators' lane with
      // the PULL behind them: an administrator sees and stops the statements that fill the pool.
      // Other users' SHOW TRANSACTIONS are statements like any other.
      const bool controls_statements =
          std::holds_alternative<Run>(request) &&
          statement::controls_running_statements(std::get<Run>(request).query) &&
          !(c.transaction && c.transaction->write);
      const bool session_work =
          std::holds_alternative<Hello>(request) || std::holds_alternative<Logon>(request) ||
          std::holds_alternative<Logoff>(request) || std::holds_alternative<Route>(request) ||
          std::holds_alternative<Telemetry>(request) ||
          (std::holds_alternative<Reset>(request) && !(c.transaction && c.transaction->write));
      const Lane lane = session_work
                            ? (hashes_for_another_user(c, request) ? Lane::Control : Lane::Admin)
                            : statement_lane(administers(c), controls_statements);
      const bool control = lane != Lane::Statements;
      // A new statement or transaction finds the pool and its queue full: refused at once. The
      // statements of a transaction that holds the writer lock never are: it must be able to end.
      const bool refused =
          !on_io_thread && !control &&
          (std::holds_alternative<Run>(request) || std::holds_alternative<Begin>(request)) &&
          c.state != ConnectionState::FAILED && !(c.transaction && c.transaction->write) &&
          statement_refused();
      // A new statement or transaction of a logged-on user past its share of the pool is refused
      // at once, as a full pool refuses everyone's; the place is held until its answers are out.
      ShareHold statement_share;
      bool over_share = false;
      if (!refused && !on_io_thread && !control && c.user &&
          (std::holds_alternative<Run>(request) || std::holds_alternative<Begin>(request)) &&
          c.state != ConnectionState::FAILED && !(c.transaction && c.transaction->write)) {
        std::optional<ShareHold> taken = statement_shares().try_take(*c.user, administers(c));
        if (taken) {
          statement_share = std::move(*taken);
        } else {
          over_share = true;
        }
      }
      std::optional<PullJob> next_pull;
      std::vector<std::uint8_t> pulled = std::move(c.stream_buffer);
      pulled.clear();
      // The complete answers of the trip's earlier requests, written first.
      std::vector<std::uint8_t> earlier;
      auto serve_batch = [&] {
        // A user who changes its own password keeps this connection.
        LiveSessions::Acting acting(c.live_session);
        DispatchResult r = dispatch_bolt_request(c, std::move(request));
        for (;;) {
          if (c.closing) return r;
          if (on_io_thread && (r.write || r.first_write || next_pull)) return r;
          if (r.write) {
            // The writer lock is usually free: the write runs in this trip, and a PULL behind it
            // joins.
            std::optional<core::WriteTx> tx =
                r.write->target->graph().begin_write_until(Clock::now());
            if (!tx) return r;
            r.responses.push_back(complete_autocommit_write(c, *r.write, std::move(*tx)));
            r.write.reset();
          }
          if (r.first_write) {
            std::optional<core::WriteTx> tx =
                r.first_write->target->graph().begin_write_until(Clock::now());
            if (!tx) return r;
            r.responses.push_back(complete_first_write(c, *r.first_write, std::move(*tx)));
            r.first_write.reset();
          }
          if (r.begin) return r;
          std::size_t framed = 0;
          std::optional<std::vector<std::uint8_t>> ahead = io.peek_message(framed);
          if (!ahead || ahead->size() < 2) return r;
          const std::uint8_t tag = (*ahead)[1];
          const bool pull = tag == kPullTag && !next_pull;
          if (control && !(lane == Lane::Admin && pull)) return r;
          const bool chained = !on_io_thread && (tag == kRunTag || tag == kBeginTag ||
                                                 tag == kCommitTag || tag == kRollbackTag);
          if (!pull && !chained) return r;
          if (chained && next_pull && !next_pull->done) return r;
          std::optional<BoltRequest> next;
          try {
            next = decode_client_message(packstream::decode_value(*ahead));
          } catch (const packstream::DecodeError&) {
            return r;  // the loop reads it again and reports the error
          } catch (const ServerError&) {
            return r;
          }
          io.consume(framed);
          if (log_enabled(LogLevel::Debug)) {
            log_event(LogLevel::Debug, kConnectionTarget, "received: " + debug_text(*next));
          }
          if (trace) {
            write_perf_line(std::string("[perf] ") + trace_kind_name(*next) +
                            " decode: pack=0ns msg=0ns bytes=" + std::to_string(ahead->size()));
          }
          if (pull) {
            for (const BoltResponse& answer : r.responses) append_response(pulled, answer);
            r.responses.clear();
            next_pull = start_pull(c, std::get<Pull>(*next).extra, pulled);
            if (on_io_thread) {
              continue_pull_inline(c, *next_pull, pulled);
            } else {
              continue_pull(c, *next_pull, pulled);
            }
            continue;
          }
          for (const BoltResponse& answer : r.responses) append_response(earlier, answer);
          earlier.insert(earlier.end(), pulled.begin(), pulled.end());
          pulled.clear();
          next_pull.reset();
          r = dispatch_bolt_request(c, std::move(*next));
        }
      };
      auto answer_batch = [&] {
        DispatchResult r = serve_batch();
        // A finished batch with nothing more to read is answered from here (unless a keep-alive
        // holds the output: then the loop writes the answers).
        if (!r.write && !r.first_write && !r.begin && (!next_pull || next_pull->done) &&
            io.buffered() == 0 && io.take_output()) {
          std::vector<std::uint8_t>& out = io.output();
          out.insert(out.end(), earlier.begin(), earlier.end());
          earlier.clear();
          for (const BoltResponse& answer : r.responses) append_response(out, answer);
          r.responses.clear();
          out.insert(out.end(), pulled.begin(), pulled.end());
          pulled.clear();
          io.send_now();
          io.give_output();
        }
        return r;
      };
      DispatchResult result;
      if (refused) {
        result.responses.push_back(c.fail(kResourceExhaustion, kServerBusyMessage));
      } else if (over_share) {
        result.responses.push_back(c.fail(kResourceExhaustion, kShareBusyMessage));
      } else if (on_io_thread) {
        result = answer_batch();
      } else if (control) {
        result = co_await run_on_lane(lane, answer_batch);
      } else {
        keep_alive.start();
        result = co_await run_blocking(answer_batch);
        co_await keep_alive.stop(dog);
      }
      if (!earlier.empty()) co_await write_guarded(io, dog, earlier);
      if (result.write) {
        keep_alive.start();
        BoltResponse answer = co_await run_pending_write(c, *result.write);
        co_await keep_alive.stop(dog);
        result.responses.push_back(std::move(answer));
      }
      if (result.first_write) {
        keep_alive.start();
        BoltResponse answer = co_await run_first_write(c, *result.first_write);
        co_await keep_alive.stop(dog);
        result.responses.push_back(std::move(answer));
      }
      if (result.begin) {
        keep_alive.start();
        BoltResponse answer = co_await run_pending_begin(c, *result.begin);
        co_await keep_alive.stop(dog);
        result.responses.push_back(std::move(answer));
      }
      // The statement has started (or failed): what it holds is its own from here on, but for
      // what an open result keeps.
      held.release_unkept();
      for (const BoltResponse& r : result.responses) {
        c.encode_buffer.clear();
        append_response(c.encode_buffer, r);
        co_await write_guarded(io, dog, c.encode_buffer);
      }
      if (next_pull) {
        co_await write_guarded(io, dog, pulled);
        co_await serve_rest_of_pull(io, dog, c, *next_pull, pulled, slot_pause, keep_alive);
        c.note_result_used(next_pull->qid);
        pulled.clear();
        keep_small(pulled);
        c.stream_buffer = std::move(pulled);
        co_await flush_guarded(io, dog);
        c.answer_charge.reset();
      } else {
        keep_small(pulled);
        c.stream_buffer = std::move(pulled);
        // Pipelined requests get their answers batched: flush only when nothing more is waiting.
        if (io.buffered() == 0) {
          co_await flush_guarded(io, dog);
          c.answer_charge.reset();
        }
      }
    }
    if (c.closing) {
      client_watch.disarm();
      co_await flush_guarded(io, dog);
      co_await drain_until_closed(io, dog);
      co_return;
    }
    if (log_enabled(LogLevel::Debug)) {
      log_event(
          LogLevel::Debug, kConnectionTarget,
          "send send_us=" + std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(
                                               Clock::now() - send_start)
                                               .count()));
    }
  }
}

// `started`: the connection's accept, from which it has the handshake time-out to log on.
std::unique_ptr<BoltConnection> new_connection(BoltServerState& state,
                                               const std::string& listen_address,
                                               const std::string& peer, DoorTicket door,
                                               Clock::time_point started) {
  auto c =
      std::make_unique<BoltConnection>(state.registry, listen_address, state.auth, state.settings);
  c->door = std::move(door);
  c->client_permits = &state.permits;
  c->user_shares = state.user_shares.get();
  c->log_on_deadline = started + state.settings->handshake_timeout;
  c->peer_address = peer;
  c->auth_catalog_path = state.auth_catalog_path;
  if (state.remote_peers) c->remote_peers = state.remote_peers;
  return c;
}

// The handler on a connected stream: handshake under its bound, then the message loop. The
// connection's state is dropped on every way out, discarding whatever was left open.
template <class Stream>
awaitable<void> serve(Stream& stream, tcp::socket& socket, BoltConnection& c, Watchdog& dog) {
  BoltIo<Stream> io(stream);
  try {
    co_await bolt_handshake(io, c);
  } catch (const ServerError&) {
    dog.disarm();
    throw;
  }
  dog.disarm();
  std::exception_ptr failed;
  try {
    co_await message_loop(io, socket, c, dog);
  } catch (const boost::system::system_error& e) {
    dog.disarm();
    failed = std::make_exception_ptr(is_peer_gone(e.code()) ? ServerError::connection_closed()
                                                            : ServerError::io(e.code()));
  } catch (...) {
    failed = std::current_exception();
  }
  if constexpr (BoltIo<Stream>::kReadsAhead) co_await io.settle();
  if (failed) std::rethrow_exception(failed);
}

std::string handshake_timeout_text(const BoltServerState& state) {
  return "handshake timeout (" +
         std::to_string(
             std::chrono::duration_cast<std::chrono::seconds>(state.settings->handshake_timeout)
                 .count()) +
         "s), closing connection";
}

// Chosen to make room at the door before it logged on, the connection's socket closes on its own
// loop; the token tells whether the socket is still there by then.
void close_when_evicted(DoorTicket& door, tcp::socket& socket, const std::shared_ptr<char>& alive) {
  door.on_evict([weak = std::weak_ptr<char>(alive), s = &socket, executor = socket.get_executor()] {
    asio::post(executor, [weak, s] {
      if (weak.lock()) {
        boost::system::error_code ignored;
        s->close(ignored);
      }
    });
  });
}

void log_closed(const std::string& peer) {
  log_event(LogLevel::Info, kServerTarget, "connection closed: " + peer);
}

// How a connection task ended by an exception is logged: a client that went away needs only the
// closing line; a client that broke the handshake, the protocol or a time bound is a warning; any
// other failure is the server's own and an error.
std::string write_timeout_text(const BoltServerState& state) {
  return "write timeout (" +
         std::to_string(
             std::chrono::duration_cast<std::chrono::seconds>(state.settings->write_timeout)
                 .count()) +
         "s: the client stopped reading), closing connection";
}

void log_connection_failure(const std::string& peer, const BoltServerState& state,
                            const Watchdog& dog, const std::exception& e) {
  const bool timed_out = dog.fired();
  const auto* server_error = dynamic_cast<const ServerError*>(&e);
  if (server_error && server_error->kind() == ServerError::Kind::ConnectionClosed && !timed_out) {
    return;
  }
  std::string text;
  if (!timed_out) {
    text = e.what();
  } else if (dog.step() == Watchdog::Step::Write) {
    text = write_timeout_text(state);
  } else if (dog.step() == Watchdog::Step::Handshake) {
    text = handshake_timeout_text(state);
  } else {
    text = std::string("timed out: ") + e.what();
  }
  const bool client_side = timed_out || (server_error != nullptr);
  log_event(client_side ? LogLevel::Warn : LogLevel::Error, kServerTarget,
            "connection error from " + peer + ": " + text);
}

// The first message of a refused connection, read only to be answered: at most
// kRefusedMessageBytes of it are taken in, never kept.
constexpr std::size_t kRefusedMessageBytes = 64 * 1024;

template <class Stream>
awaitable<void> skip_first_message(BoltIo<Stream>& io) {
  std::array<std::uint8_t, 1024> sink{};
  std::size_t taken = 0;
  for (;;) {
    std::uint8_t header[2];
    co_await io.read_exact(header, 2);
    const std::size_t length = (std::size_t{header[0]} << 8) | header[1];
    if (length == 0) co_return;
    taken += length;
    if (taken > kRefusedMessageBytes) {
      throw ServerError::protocol("message exceeds maximum size of " +
                                  std::to_string(kRefusedMessageBytes) + " bytes");
    }
    for (std::size_t left = length; left > 0;) {
      const std::size_t n = std::min(left, sink.size());
      co_await io.read_exact(sink.data(), n);
      left -= n;
    }
  }
}

// The handshake and the first message answered with the refusal; then the connection's own
// sending ends, and whatever the client still sends is read and dropped until it closes, so the
// FAILURE is not lost to a reset.
template <class Stream>
awaitable<void> refuse_on(Stream& stream, tcp::socket& socket, BoltConnection& c) {
  BoltIo<Stream> io(stream);
  co_await bolt_handshake(io, c);
  co_await skip_first_message(io);
  std::vector<std::uint8_t> out;
  append_response(out, c.failure(kTransientDatabaseError, kDoorBusyMessage));
  co_await io.write(out);
  co_await io.flush();
  if constexpr (BoltIo<Stream>::kReadsAhead) co_await io.settle();
  boost::system::error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  std::array<std::uint8_t, 1024> sink{};
  while (!ec) {
    co_await socket.async_read_some(asio::buffer(sink), asio::redirect_error(use_awaitable, ec));
  }
}

}  // namespace

awaitable<void> refuse_bolt_connection(tcp::socket socket, std::string peer,
                                       std::string listen_address,
                                       std::shared_ptr<BoltServerState> state) {
  Watchdog dog(socket.get_executor(), socket, state->settings->write_timeout);
  dog.arm(std::min<Clock::duration>(kBoltRefusalTimeout, state->settings->handshake_timeout),
          Watchdog::Step::Handshake);
  {
    std::unique_ptr<BoltConnection> c =
        new_connection(*state, listen_address, peer, DoorTicket{}, Clock::now());
    try {
      if (state->tls) {
        asio::ssl::stream<tcp::socket&> tls(socket, *state->tls);
        co_await tls.async_handshake(asio::ssl::stream_base::server, use_awaitable);
        co_await refuse_on(tls, socket, *c);
      } else {
        co_await refuse_on(socket, socket, *c);
      }
    } catch (const std::exception&) {
      // The client went, broke the handshake or ran out of time: it was told what it let us.
    }
    dog.disarm();
  }
  boost::system::error_code ignored;
  socket.close(ignored);
}

awaitable<void> handle_bolt_connection(tcp::socket socket, std::string peer,
                                       std::string listen_address,
                                       std::shared_ptr<BoltServerState> state, DoorTicket door) {
  const Clock::time_point started = Clock::now();
  Watchdog dog(socket.get_executor(), socket, state->settings->write_timeout);
  const auto alive = std::make_shared<char>(0);
  close_when_evicted(door, socket, alive);
  {
    std::unique_ptr<BoltConnection> c =
        new_connection(*state, listen_address, peer, std::move(door), started);
    dog.arm(state->settings->handshake_timeout, Watchdog::Step::Handshake);
    try {
      co_await serve(socket, socket, *c, dog);
    } catch (const std::exception& e) {
      log_connection_failure(peer, *state, dog, e);
    }
    dog.disarm();
  }
  log_closed(peer);
}

awaitable<void> handle_bolt_connection_tls(tcp::socket socket, std::string peer,
                                           std::string listen_address,
                                           std::shared_ptr<BoltServerState> state,
                                           DoorTicket door) {
  const Clock::time_point started = Clock::now();
  Watchdog dog(socket.get_executor(), socket, state->settings->write_timeout);
  const auto alive = std::make_shared<char>(0);
  close_when_evicted(door, socket, alive);
  dog.arm(state->settings->handshake_timeout, Watchdog::Step::Handshake);
  std::optional<asio::ssl::stream<tcp::socket&>> tls;
  try {
    tls.emplace(socket, *state->tls);
    co_await tls->async_handshake(asio::ssl::stream_base::server, use_awaitable);
  } catch (const boost::system::system_error& e) {
    const std::string text = dog.fired() ? handshake_timeout_text(*state) : e.code().message();
    dog.disarm();
    if (dog.fired() || !is_peer_gone(e.code())) {
      log_event(LogLevel::Warn, kServerTarget, "TLS handshake failed from " + peer + ": " + text);
    }
    log_closed(peer);
    co_return;
  }
  {
    std::unique_ptr<BoltConnection> c =
        new_connection(*state, listen_address, peer, std::move(door), started);
    try {
      co_await serve(*tls, socket, *c, dog);
    } catch (const std::exception& e) {
      log_connection_failure(peer, *state, dog, e);
    }
    dog.disarm();
  }
  log_closed(peer);
}

}  // namespace lumivale::server::bolt
