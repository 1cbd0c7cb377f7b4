// The WebSocket session. All engine work (the plan, pulling rows, the write and its commit) runs
// on the blocking pool, SHOW and TERMINATE TRANSACTIONS on the administrators' lane (with every
// statement while the pool is busy: the API key holds ADMIN's rights); the connection's own
// coroutine reads messages (parsing those that are not large, to choose the lane) and sends
// replies. A read statement's stream stays open while its rows are sent, a few hundred
// rows pulled and converted at a time, so a long result never sits whole in memory; the next
// pull waits until those rows are out.
#include "server/http/ws_session.h"

#include <array>
#include <atomic>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/graph/graph_error.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "cypher/eval/query_limits.h"
#include "cypher/executor/result_stream.h"
#include "cypher/functions/json.h"
#include "cypher/session/parameterize_literals.h"
#include "platform/socket.h"
#include "server/auth/privilege.h"
#include "server/blocking.h"
#include "server/budget_wait.h"
#include "server/http/answer_hold.h"
#include "server/http/extract.h"
#include "server/http/json_values.h"
#include "server/registry/database_handle.h"
#include "server/registry/database_registry.h"
#include "server/request_budget.h"
#include "server/statement/autocommit.h"
#include "server/statement/reader_wait.h"
#include "server/statement/running_statements.h"
#include "server/statement/writer_wait.h"

namespace lumivale::server::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
using asio::awaitable;
using asio::use_awaitable;

namespace {

using cypher::CypherError;
using cypher::functions::JsonObject;
using cypher::functions::write_json_string;
using std::chrono::nanoseconds;
using Clock = std::chrono::steady_clock;

// Follows a client's frames through the bytes read from it: where each frame header ends and how
// much payload follows, and whether a close frame went by.
class FrameTracker {
 public:
  bool saw_close = false;

  template <class Buffers>
  void feed(const Buffers& buffers) {
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers);
         ++it) {
      const asio::const_buffer b = *it;
      feed_bytes(static_cast<const std::uint8_t*>(b.data()), b.size());
    }
  }

 private:
  void feed_bytes(const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
      if (skip_ > 0) {
        const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, n));
        skip_ -= k;
        p += k;
        n -= k;
        continue;
      }
      head_[have_++] = *p++;
      --n;
      if (have_ < 2) continue;
      const std::size_t length7 = head_[1] & 0x7F;
      const std::size_t extended = length7 == 126 ? 2 : length7 == 127 ? 8 : 0;
      const std::size_t mask = (head_[1] & 0x80) ? 4 : 0;
      if (have_ < 2 + extended + mask) continue;
      std::uint64_t length = length7;
      if (extended > 0) {
        length = 0;
        for (std::size_t i = 0; i < extended; ++i) length = (length << 8) | head_[2 + i];
      }
      if ((head_[0] & 0x0F) == 0x8) saw_close = true;
      skip_ = length;
      have_ = 0;
    }
  }

  std::array<std::uint8_t, 14> head_{};
  std::size_t have_ = 0;
  std::uint64_t skip_ = 0;
};

// The connection as the WebSocket layer sees it after the HTTP server's 101. Reads first take
// the bytes the client sent behind its handshake. The layer's own handshake answer (it is given
// a request only to enter its open state) is dropped, since the 101 is already out. Every frame
// written after that is appended to one outgoing buffer that a single write at a time carries
// to the socket: the session's replies are written synchronously into it and flushed in batches
// (one socket write for many small messages), and the layer's own control frames join the same
// queue, so frames never interleave.
//
// The client's frames are followed through every byte read, so that while a statement waits for
// the writer lock (the session reads nothing then) the connection can read ahead into the early
// buffer and tell a close frame among those bytes: a client that closes politely has gone too.
template <class Next>
class HandedOver {
 public:
  using executor_type = typename Next::executor_type;

  // Each write to the socket must be done within `send_limit`.
  HandedOver(Next& next, beast::flat_buffer& early, std::chrono::steady_clock::duration send_limit)
      : next_(next),
        early_(early),
        send_limit_(send_limit),
        send_timer_(next.get_executor()),
        drained_(next.get_executor()),
        watched_(next.get_executor()) {
    frames_.feed(early_.data());
  }

  executor_type get_executor() noexcept { return next_.get_executor(); }
  // Whether a watch has read to the end of the connection (or failed reading).
  bool read_ended() const { return static_cast<bool>(read_end_); }
  Next& next_layer() noexcept { return next_; }
  const Next& next_layer() const noexcept { return next_; }
  void open() { accepting_ = false; }

  // Bytes written but not yet handed to the socket.
  std::size_t pending() const { return out_.size(); }

  // Waits until every byte written so far is on the socket (or the connection failed).
  awaitable<boost::system::error_code> flush() {
    pump();
    while (pumping_) {
      drained_.expires_at(std::chrono::steady_clock::time_point::max());
      boost::system::error_code ignored;
      co_await drained_.async_wait(asio::redirect_error(use_awaitable, ignored));
    }
    co_return write_error_;
  }

  template <class Buffers, class Handler>
  auto async_read_some(const Buffers& buffers, Handler&& handler) {
    return asio::async_initiate<Handler, void(boost::system::error_code, std::size_t)>(
        [this](auto h, const Buffers& b) {
          if (early_.size() > 0) {
            const std::size_t n = asio::buffer_copy(b, early_.data());
            early_.consume(n);
            asio::post(next_.get_executor(),
                       beast::bind_front_handler(std::move(h), boost::system::error_code{}, n));
            return;
          }
          // The socket is not read again once a watch has met its end: after the end of the
          // stream the reactor waits for readiness that never comes again.
          if (read_end_) {
            asio::post(next_.get_executor(),
                       beast::bind_front_handler(std::move(h), read_end_, std::size_t{0}));
            return;
          }
          const auto executor = asio::get_associated_executor(h, next_.get_executor());
          next_.async_read_some(b, asio::bind_executor(executor, [this, b, h = std::move(h)](
                                                                     boost::system::error_code ec,
                                                                     std::size_t n) mutable {
                                  frames_.feed(beast::buffers_prefix(n, b));
                                  std::move(h)(ec, n);
                                }));
        },
        handler, buffers);
  }

  // Reads what the client sends into the early buffer (where the WebSocket layer finds it next)
  // until the connection ends or a close frame arrives, either of which sets `gone`, or until
  // stop_watch(). Only while nothing else reads: a statement waiting for the writer lock.
  void start_watch(std::shared_ptr<std::atomic<bool>> gone) {
    watching_ = true;
    watch_reading_ = true;
    frames_.saw_close = false;
    watch_read(std::move(gone));
  }

  // Ends the watch and waits until its read is over, so the layer may read again.
  awaitable<void> stop_watch() {
    watching_ = false;
    if (watch_reading_) {
      boost::system::error_code ignored;
      beast::get_lowest_layer(next_).socket().cancel(ignored);
    }
    while (watch_reading_) {
      watched_.expires_at(std::chrono::steady_clock::time_point::max());
      boost::system::error_code ignored;
      co_await watched_.async_wait(asio::redirect_error(use_awaitable, ignored));
    }
  }

  template <class Buffers, class Handler>
  auto async_write_some(const Buffers& buffers, Handler&& handler) {
    return asio::async_initiate<Handler, void(boost::system::error_code, std::size_t)>(
        [this](auto h, const Buffers& b) {
          boost::system::error_code ec;
          std::size_t n = asio::buffer_size(b);
          if (!accepting_) {
            n = write_some(b, ec);
            pump();
          }
          asio::post(next_.get_executor(), beast::bind_front_handler(std::move(h), ec, n));
        },
        handler, buffers);
  }

  template <class Buffers>
  std::size_t write_some(const Buffers& buffers, boost::system::error_code& ec) {
    ec = write_error_;
    if (ec) return 0;
    const std::size_t n = asio::buffer_size(buffers);
    const std::size_t at = out_.size();
    out_.resize(at + n);
    asio::buffer_copy(asio::buffer(out_.data() + at, n), buffers);
    return n;
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers) {
    boost::system::error_code ec;
    const std::size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
  // The WebSocket layer asks for a synchronous stream; only its writes are used.
  template <class Buffers>
  std::size_t read_some(const Buffers&, boost::system::error_code& ec) {
    ec = asio::error::operation_not_supported;
    return 0;
  }
  template <class Buffers>
  std::size_t read_some(const Buffers&) {
    throw boost::system::system_error(asio::error::operation_not_supported);
  }

 private:
  // How much a watch reads ahead at most; a client that sends more waits for the session.
  static constexpr std::size_t kWatchBytes = std::size_t{1} << 20;

  void watch_read(std::shared_ptr<std::atomic<bool>> gone) {
    if (!watching_ || early_.size() >= kWatchBytes) {
      watch_ended();
      return;
    }
    next_.async_read_some(early_.prepare(16 * 1024), [this, gone = std::move(gone)](
                                                         boost::system::error_code ec,
                                                         std::size_t n) mutable {
      early_.commit(n);
      const asio::const_buffer data = early_.data();
      frames_.feed(asio::const_buffer(static_cast<const char*>(data.data()) + data.size() - n, n));
      // The end of the connection (not the watch's own cancel) or a close frame: the client left.
      if ((ec && (watching_ || ec != asio::error::operation_aborted)) || frames_.saw_close) {
        if (ec) read_end_ = ec;
        gone->store(true, std::memory_order_relaxed);
        watch_ended();
        return;
      }
      if (ec) {
        watch_ended();
        return;
      }
      watch_read(std::move(gone));
    });
  }

  void watch_ended() {
    watch_reading_ = false;
    watched_.cancel();
  }

  // Starts carrying the buffer to the socket unless a write is on its way; each write must
  // finish within the send limit, else the connection is reset (closing it would leave the
  // unsent bytes waiting in the socket for a window that stays shut).
  void pump() {
    if (pumping_ || out_.empty() || write_error_) return;
    pumping_ = true;
    sending_.swap(out_);
    out_.clear();
    send_timer_.expires_after(send_limit_);
    // A wait that fired as its write completed must not cut off the next write.
    send_timer_.async_wait([this, generation = ++pumps_](const boost::system::error_code& ec) {
      if (ec || !pumping_ || generation != pumps_) return;
      auto& socket = beast::get_lowest_layer(next_).socket();
      boost::system::error_code ignored;
      socket.set_option(asio::socket_base::linger(true, 0), ignored);
      socket.close(ignored);
    });
    asio::async_write(next_, asio::buffer(sending_),
                      [this](boost::system::error_code ec, std::size_t) {
                        send_timer_.cancel();
                        pumping_ = false;
                        sending_.clear();
                        if (ec) write_error_ = ec;
                        if (!out_.empty() && !write_error_) {
                          pump();
                        } else {
                          drained_.cancel();
                        }
                      });
  }

  Next& next_;
  beast::flat_buffer& early_;
  // A write the client does not take within this ends the connection (answer_stall_limit).
  std::chrono::steady_clock::duration send_limit_;
  asio::steady_timer send_timer_;
  std::uint64_t pumps_ = 0;
  bool accepting_ = true;
  std::vector<char> out_;
  std::vector<char> sending_;
  bool pumping_ = false;
  boost::system::error_code write_error_;
  asio::steady_timer drained_;
  FrameTracker frames_;
  bool watching_ = false;
  bool watch_reading_ = false;
  boost::system::error_code read_end_;
  asio::steady_timer watched_;
};

// Ends the connection after the close frame: what is still buffered goes out, the sending side
// is shut (over TLS it cannot be half-closed, so only the reading goes on), then whatever the
// client still sends is read and dropped until it ends its side, so that closing the socket
// never discards unread bytes (which would reset the connection and could lose the close frame
// on its way to the client). A client that never ends its side is cut off after a while.
template <class Next>
awaitable<boost::system::error_code> flush_and_teardown(HandedOver<Next>& s) {
  if (boost::system::error_code ec = co_await s.flush()) co_return ec;
  auto& lowest = beast::get_lowest_layer(s.next_layer());
  boost::system::error_code ec;
  if constexpr (std::is_same_v<Next, PlainStream>) {
    lowest.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  }
  if (s.read_ended()) ec = asio::error::eof;
  lowest.expires_after(std::chrono::seconds(30));
  std::size_t dropped = 0;
  std::vector<char> scratch(16 * 1024);
  while (!ec && dropped < (std::size_t{256} << 20)) {
    dropped += co_await s.next_layer().async_read_some(asio::buffer(scratch),
                                                       asio::redirect_error(use_awaitable, ec));
  }
  lowest.expires_never();
  lowest.close();
  co_return boost::system::error_code{};
}

template <class Next>
void teardown(beast::role_type role, HandedOver<Next>& s, boost::system::error_code& ec) {
  using beast::websocket::teardown;
  teardown(role, s.next_layer(), ec);
}

template <class Next, class Handler>
void async_teardown(beast::role_type role, HandedOver<Next>& s, Handler&& handler) {
  (void)role;
  asio::co_spawn(
      s.get_executor(), flush_and_teardown(s),
      [h = std::forward<Handler>(handler)](
          std::exception_ptr, boost::system::error_code ec) mutable { std::move(h)(ec); });
}

// A batch of result messages ends when it holds this many rows or bytes, or when rows have been
// waited for this long, so that a slow statement's first rows are not held back.
constexpr std::size_t kBatchRows = 512;
constexpr std::size_t kBatchBytes = std::size_t{256} << 10;
constexpr nanoseconds kBatchWait = std::chrono::milliseconds(5);

nanoseconds since(Clock::time_point t0) {
  const auto d = std::chrono::duration_cast<nanoseconds>(Clock::now() - t0);
  return d.count() < 0 ? nanoseconds{0} : d;
}

const JsonValue* member(const JsonValue& value, std::string_view name) {
  const auto* object = std::get_if<JsonObject>(&value.data);
  if (!object) return nullptr;
  auto it = object->find(name);
  return it == object->end() ? nullptr : &it->second;
}

const std::string* string_member(const JsonValue& value, std::string_view name) {
  const JsonValue* v = member(value, name);
  return v ? std::get_if<std::string>(&v->data) : nullptr;
}

// {"id":…,"message":…,"type":"error"}; without id for a message that is not JSON.
std::string error_reply(const std::string* id, std::string_view message) {
  std::string out = "{";
  if (id) {
    out += "\"id\":";
    write_json_string(out, *id);
    out += ',';
  }
  out += "\"message\":";
  write_json_string(out, message);
  out += ",\"type\":\"error\"}";
  return out;
}

std::string complete_reply(const std::string& id, std::uint64_t rows, nanoseconds elapsed) {
  std::string out = "{\"id\":";
  write_json_string(out, id);
  out += ",\"stats\":{\"rows\":";
  out += std::to_string(rows);
  out += ",\"time_ms\":";
  cypher::functions::write_json_float(out, static_cast<double>(elapsed.count()) / 1e6);
  out += "},\"type\":\"complete\"}";
  return out;
}

// What the connection sends next: result messages, then (when the request is over) its last
// reply; or nothing yet because the statement waits for the writer lock or a reader slot.
struct Batch {
  std::vector<std::string> results;
  std::optional<std::string> last;
  bool needs_writer = false;
  bool needs_reader = false;
};

// One request's working state, kept across the hops between the pool and the connection and
// dropped before the next message is read.
struct Request {
  std::shared_ptr<registry::DatabaseHandle> handle;
  std::shared_ptr<const ServerSettings> settings;
  std::string id;
  std::string database;
  std::string resolved;  // behind an alias: the graph catalog and the session are keyed by it
  std::optional<statement::Statement> statement;
  Clock::time_point t0;
  std::optional<nanoseconds> limit;
  // Set once the client has gone while its write waited for the writer lock.
  statement::GoneFlag gone;
  // Who its reads are for: its address's share of the reader slots, and the administrators'
  // reserve while the address is not crowded (answer_hold.h).
  statement::ReaderCaller reader = statement::api_key_reader();
  // The read transaction outlives the stream pulled on it.
  std::optional<core::ReadTx> read;
  std::optional<cypher::executor::ResultStream> stream;
  std::optional<cypher::session::QueryResult> materialised;
  std::size_t next_record = 0;
  // `{"columns":[…],"id":…,"row":`, the same in every result message.
  std::string result_prefix;
  std::uint64_t rows = 0;

  std::optional<std::int64_t> deadline_ns() const {
    if (!limit) return std::nullopt;
    return statement::deadline_after(*limit - since(t0));
  }

  // Everything that holds the database: the stream, the reader slot, the handle.
  void release() {
    stream.reset();
    read.reset();
    materialised.reset();
    handle.reset();
  }

  Batch error(std::string_view message) {
    release();
    Batch b;
    b.last = error_reply(&id, message);
    return b;
  }

  void set_columns(const std::vector<std::string>& columns) {
    const cypher::session::ParameterizedQuery* normalized = statement->normalized.get();
    result_prefix = "{\"columns\":[";
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (i) result_prefix += ',';
      write_json_string(result_prefix, statement::client_column(columns[i], normalized));
    }
    result_prefix += "],\"id\":";
    write_json_string(result_prefix, id);
    result_prefix += ",\"row\":";
  }

  std::string result_reply(const cypher::executor::Record& record) const {
    std::string out = result_prefix;
    out += '[';
    for (std::size_t i = 0; i < record.size(); ++i) {
      if (i) out += ',';
      write_value_json(out, record[i]);
    }
    out += "],\"type\":\"result\"}";
    return out;
  }

  // The next result messages, and the complete message after the last row. On a pool thread.
  Batch fill() {
    Batch b;
    std::size_t bytes = 0;
    const Clock::time_point started = Clock::now();
    try {
      for (;;) {
        if (b.results.size() >= kBatchRows || bytes >= kBatchBytes) return b;
        if (!b.results.empty() && b.results.size() % 16 == 0 && since(started) >= kBatchWait) {
          return b;
        }
        std::optional<cypher::executor::Record> record;
        if (stream) {
          record = stream->next_output_record(*read);
        } else if (materialised && next_record < materialised->records.size()) {
          record = std::move(materialised->records[next_record++]);
        }
        if (!record) break;
        b.results.push_back(result_reply(*record));
        bytes += b.results.back().size();
        ++rows;
      }
      if (stream) stream->finish();
    } catch (const CypherError& e) {
      Batch failed = error(e.what());
      failed.results = std::move(b.results);
      return failed;
    }
    release();
    b.last = complete_reply(id, rows, since(t0));
    return b;
  }

  // The answer to a message that finds every worker of the blocking pool taken and its queue
  // full: the server-busy error under the message's id. On the I/O thread: nothing is run.
  Batch busy(const cypher::functions::JsonParse& parsed, std::string_view message) {
    if (parsed.value) {
      if (const std::string* given = string_member(*parsed.value, "id")) id = *given;
    }
    return error(message);
  }

  // Runs one parsed text message up to its first rows; a write stops before the writer lock. On
  // a pool thread (the administrators' lane's for SHOW and TERMINATE TRANSACTIONS).
  Batch begin(const HttpState& state, const cypher::functions::JsonParse& parsed) {
    if (!parsed.value) {
      Batch b;
      b.last = error_reply(nullptr, "invalid JSON: " + parsed.error.text());
      return b;
    }
    const JsonValue& message = *parsed.value;
    const std::string* type = string_member(message, "type");
    if (const std::string* given = string_member(message, "id")) id = *given;
    if (!type || *type != "query") {
      return error("unknown message type: '" + (type ? *type : std::string()) + "'");
    }
    const std::string* query = string_member(message, "query");
    if (!query) return error("missing 'query'");
    const std::string* named = string_member(message, "database");
    database = named ? *named : state.registry->default_name();
    const JsonValue* parameters = member(message, "parameters");
    cypher::eval::ParameterMap params =
        parameters ? json_object_to_params(*parameters) : cypher::eval::ParameterMap{};
    handle = state.registry->get(database);
    resolved = state.registry->resolve_alias(database);
    if (!handle) return error("database '" + database + "' not found");
    settings = state.settings;
    try {
      statement = statement::prepare_statement(handle->graph(), *query, std::move(params),
                                               auth::api_key_holder(), false);
    } catch (const CypherError& e) {
      return error(e.what());
    }
    t0 = Clock::now();
    if (settings->query_timeout) limit = *settings->query_timeout;
    if (statement->writes()) {
      if (handle->read_only()) return error("database '" + database + "' is read-only");
      Batch b;
      b.needs_writer = true;
      return b;
    }
    if (statement::reads_running_statements_only(*statement->prepared)) {
      try {
        materialised = statement::run_on_running_statements(
            handle->graph(), statement->prepared, statement->merged_parameters,
            auth::api_key_holder(), deadline_ns(), nullptr, resolved, statement->text);
      } catch (const CypherError& e) {
        return error(e.what());
      }
      set_columns(materialised->columns);
      return fill();
    }
    // The reader table is usually not full: a slot taken here spares the wait a trip. A crowded
    // address's stream leaves the administrators' reserve of slots, so that a crowd of clients
    // that stopped reading never holds it.
    std::optional<core::ReadTx> slot =
        statement::begin_read_for(handle->graph(), Clock::now(), reader).read;
    if (!slot) {
      Batch b;
      b.needs_reader = true;
      return b;
    }
    return open(std::move(*slot));
  }

  // Opens the read on the transaction of its reader slot and gives the first rows. On a pool
  // thread.
  Batch open(core::ReadTx tx) {
    read.emplace(std::move(tx));
    try {
      cypher::session::PreparedStream opened = statement::open_read(
          *read, *statement, auth::api_key_holder(), deadline_ns(), nullptr, resolved);
      if (auto* done = std::get_if<cypher::session::QueryResult>(&opened)) {
        materialised = std::move(*done);
        read.reset();
        set_columns(materialised->columns);
      } else {
        stream.emplace(std::move(std::get<cypher::executor::ResultStream>(opened)));
        set_columns(stream->columns());
      }
    } catch (const CypherError& e) {
      return error(e.what());
    }
    return fill();
  }

  // Runs the write on the transaction whose lock it was given, commits, and gives the first
  // rows. On a pool thread.
  Batch write(core::WriteTx tx) {
    std::optional<std::string> failed;
    try {
      statement::WriteOutcome outcome =
          statement::run_write(*handle, std::move(tx), *statement, auth::api_key_holder(),
                               deadline_ns(), gone, false, resolved);
      materialised = std::move(outcome.result);
    } catch (const CypherError& e) {
      failed = e.what();
    } catch (const statement::CommitError& e) {
      failed = CypherError::runtime(std::string("commit failed: ") + e.what()).what();
    } catch (const std::exception& e) {
      // A hook of the write path (a trigger's or a procedure's own error type).
      failed = CypherError::runtime(e.what()).what();
    }
    if (failed) return error(*failed);
    set_columns(materialised->columns);
    return fill();
  }
};

// Replies are written into the connection's buffer, which goes to the socket once it holds this
// much, and at the end of every batch.
constexpr std::size_t kFlushBytes = std::size_t{64} << 10;

// Writes `text` into the connection's buffer and lets it go (its bytes are the buffer's now, and
// a client that does not read must not hold them twice), flushing past kFlushBytes.
template <class WebSocket>
awaitable<bool> send(WebSocket& ws, std::string& text) {
  boost::system::error_code ec;
  ws.write(asio::buffer(text), ec);
  std::string().swap(text);
  if (!ec && ws.next_layer().pending() >= kFlushBytes) ec = co_await ws.next_layer().flush();
  co_return !ec;
}

// Messages up to this size are parsed on the connection's thread, before any trip to a pool, so
// that SHOW and TERMINATE TRANSACTIONS among them take the administrators' lane; a longer one (its
// parameters are large) is parsed on the blocking pool.
constexpr std::size_t kParseFirstBytes = std::size_t{64} << 10;

// Whether the parsed message is a query that sees or stops the running statements.
bool controls_statements(const cypher::functions::JsonParse& parsed) {
  if (!parsed.value) return false;
  const std::string* type = string_member(*parsed.value, "type");
  const std::string* query = string_member(*parsed.value, "query");
  return type && *type == "query" && query && statement::controls_running_statements(*query);
}

// Serves one text message. False when the session must end (a result message was not taken).
// What its values hold is charged to `charge`, beside its text, until it is served.
template <class WebSocket>
awaitable<bool> serve_message(WebSocket& ws, const HttpState& state, std::string text,
                              RequestCharge& charge, std::string_view peer_host) {
  // What the statement holds until its last reply is out: its place in its address's share, the
  // replies waiting for the socket in the answer budget.
  AnswerHold hold(peer_host);
  Request request;
  Batch batch;
  ChargedJson allowance(charge);
  const auto parse = [&] { return cypher::functions::parse_json(text, &allowance); };
  const auto refused = [&] {
    Batch b;
    b.last = error_reply(
        nullptr,
        "memory limit exceeded: " +
            request_budget_refusal("the message's values", allowance.wanted(), allowance.limit()));
    return b;
  };
  std::optional<cypher::functions::JsonParse> parsed;
  if (text.size() <= kParseFirstBytes) parsed = parse();
  // The holder of the API key has ADMIN's rights: SHOW and TERMINATE TRANSACTIONS, and any other
  // statement of an address with few in flight while the pool is busy, run on the
  // administrators' lane, which other users' statements never fill (answer_hold.h).
  const AnswerHold::Admission admitted = hold.admit(parsed && controls_statements(*parsed));
  const Lane control = admitted.lane;
  request.reader = admitted.reader;
  if (parsed && parsed->refused) {
    batch = refused();
  } else if (admitted.refusal || admitted.pool_full) {
    if (!parsed) parsed = parse();
    batch = parsed->refused
                ? refused()
                : request.busy(*parsed, admitted.refusal.value_or(std::string(kServerBusyMessage)));
  } else if (parsed) {
    batch = co_await run_on_lane(control, [&] { return request.begin(state, *parsed); });
  } else {
    batch = co_await run_blocking([&] {
      const cypher::functions::JsonParse whole = parse();
      return whole.refused ? refused() : request.begin(state, whole);
    });
  }
  parsed.reset();
  // The rows of a statement that changed the data go whatever the budget holds.
  if (batch.needs_writer) hold.answers_a_write();
  if (batch.needs_writer || batch.needs_reader) {
    std::optional<Clock::time_point> own_deadline;
    if (request.limit) own_deadline = request.t0 + *request.limit;
    // Nothing is read from the client while its statement waits (every earlier reply has gone
    // out): a watch reads ahead and tells when the client has closed the connection or sent its
    // close frame, and the statement then never runs.
    auto gone = std::make_shared<std::atomic<bool>>(false);
    request.gone = gone;
    ws.next_layer().start_watch(gone);
    const auto left = [&request] {
      return request.error(CypherError::runtime(cypher::eval::kQueryCancelledMessage).what());
    };
    // The watch's read ends before anything else happens to the connection, failure or not.
    std::exception_ptr failed;
    try {
      if (batch.needs_reader) {
        batch = co_await statement::with_reader_slot<Batch>(
            request.handle->graph(),
            statement::reader_wait_deadline(request.t0, own_deadline, *request.settings),
            request.gone, request.reader,
            [&request](core::ReadTx tx) { return request.open(std::move(tx)); },
            [&request] { return request.error(statement::too_many_readers_text()); },
            [&request](const std::string& text) { return request.error(text); }, left);
      } else {
        batch = co_await statement::with_writer_lock<Batch>(
            request.handle->graph(), own_deadline, request.gone,
            [&request](core::WriteTx tx) { return request.write(std::move(tx)); },
            [&request] {
              return request.error(CypherError::runtime(cypher::kQueryTimedOutMessage).what());
            },
            left);
      }
    } catch (...) {
      failed = std::current_exception();
    }
    co_await ws.next_layer().stop_watch();
    if (failed) std::rethrow_exception(failed);
  }
  for (;;) {
    // The batch counts in the answer budget until it is on the socket.
    std::uint64_t bytes = batch.last ? batch.last->size() : 0;
    for (const std::string& result : batch.results) bytes += result.size();
    if (!hold.charge(bytes)) {
      // The budget cannot hold these rows beside the answers others have not taken: the
      // statement ends with the busy refusal, and its rows go.
      hold.discharge();
      batch =
          co_await run_on_lane(control, [&request] { return request.error(kShareBusyMessage); });
      continue;
    }
    bool sent = true;
    for (std::string& result : batch.results) {
      if (!(sent = co_await send(ws, result))) break;
    }
    // The last batch goes out with its complete or error message in one write.
    if (sent && !batch.results.empty() && !batch.last) sent = !co_await ws.next_layer().flush();
    if (!batch.last) hold.discharge();
    if (!sent) {
      // The stream and its reader slot go back on the pool, as everything else of the engine.
      co_await run_on_lane(control, [&request] { request.release(); });
      co_return false;
    }
    if (batch.last) {
      // A failed write here is the next read's failure to find, unless results went with it.
      const bool last_sent = co_await send(ws, *batch.last);
      const bool flushed = last_sent && !co_await ws.next_layer().flush();
      if (!flushed && !batch.results.empty()) {
        co_await run_on_lane(control, [&request] { request.release(); });
        co_return false;
      }
      co_return true;
    }
    batch = co_await run_on_lane(control, [&request] { return request.fill(); });
  }
}

// A message being read holds this much before it is charged to the request budget, so a client's
// ordinary messages are read even while the budget is spent by others; beyond it each piece is
// charged before it is read.
constexpr std::size_t kFreeMessageBytes = std::size_t{64} << 10;
constexpr std::size_t kReadPiece = std::size_t{64} << 10;

// Reads one whole message into `in`, each piece charged to `charge` first. False when the
// connection failed or the message can never fit the connection's share (the connection is then
// closed as "message too big"), and when the budget stayed spent past the bound of a body read
// whole on HTTP/1.1 (the body time limit, and more for a large message at a steady pace) or the
// client left or the connection was closed meanwhile (to make room at the door, at shutdown):
// the session then ends.
template <class WebSocket>
awaitable<bool> read_charged(WebSocket& ws, beast::flat_buffer& in, RequestCharge& charge,
                             const HttpLimits& limits) {
  // Set the first time the budget is spent: a message waits at most this long in all.
  std::optional<Clock::time_point> budget_end;
  auto& socket = beast::get_lowest_layer(ws.next_layer().next_layer()).socket();
  do {
    const std::size_t want = in.size() + kReadPiece;
    if (want > kFreeMessageBytes + charge.held()) {
      const std::uint64_t more = want - kFreeMessageBytes - charge.held();
      if (charge.held() + more > charge.limit()) {
        boost::system::error_code ignored;
        co_await ws.async_close(websocket::close_code::too_big,
                                asio::redirect_error(use_awaitable, ignored));
        co_return false;
      }
      // While the server's budget is spent the socket is not read; the read goes on as soon as
      // another client gives bytes back.
      const bool room = co_await wait_for_room(
          charge.budget(), [&charge, more] { return charge.grow(more); },
          [&budget_end, &socket, &limits, want] {
            if (!budget_end) budget_end = body_deadline(limits, want);
            return Clock::now() >= *budget_end || !socket.is_open() ||
                   platform::peer_hung_up(socket.native_handle());
          });
      if (!room) co_return false;
    }
    boost::system::error_code ec;
    co_await ws.async_read_some(in, kReadPiece, asio::redirect_error(use_awaitable, ec));
    if (ec) co_return false;
  } while (!ws.is_message_done());
  co_return true;
}

// Reads messages until the client closes, the connection fails or a result cannot be sent.
// Nothing is sent before the first request. Binary messages are dropped; pings are answered and
// pongs dropped by the WebSocket layer.
template <class WebSocket>
awaitable<void> websocket_session(WebSocket& ws, HttpState state, const SessionContext& context) {
  // The idle watch runs only while a message is awaited: a client that takes a long result is
  // busy, not idle, even though nothing is read from it meanwhile.
  websocket::stream_base::timeout waiting;
  waiting.handshake_timeout = std::chrono::seconds(30);
  waiting.idle_timeout = 2 * kWebSocketIdlePing;
  waiting.keep_alive_pings = true;
  websocket::stream_base::timeout serving = waiting;
  serving.idle_timeout = websocket::stream_base::none();
  serving.keep_alive_pings = false;
  for (;;) {
    beast::flat_buffer in;
    // What the message holds, as bytes and as text, until its statement is served.
    RequestCharge charge;
    ws.set_option(waiting);
    const bool read = co_await read_charged(ws, in, charge, context.limits);
    ws.set_option(serving);
    if (!read) co_return;
    if (!ws.got_text()) continue;
    std::string text = beast::buffers_to_string(in.data());
    in = beast::flat_buffer();
    if (!co_await serve_message(ws, state, std::move(text), charge, context.peer_host)) {
      co_return;
    }
  }
}

}  // namespace

template <class Stream>
awaitable<void> run_websocket(Stream& connection, beast::flat_buffer& early, HttpState state,
                              const SessionContext& context) {
  // From here on the WebSocket layer keeps the time: idle pings, and a limit per send.
  beast::get_lowest_layer(connection).expires_never();
  const std::chrono::milliseconds send_limit = answer_stall_limit(
      *state.settings, std::chrono::duration_cast<std::chrono::milliseconds>(kWebSocketSendLimit));
  websocket::stream<HandedOver<Stream>, false> ws(connection, early, send_limit);
  ws.read_message_max(kWebSocketMessageLimit);
  ws.write_buffer_bytes(128 * 1024);
  // The layer enters its open state through a handshake of its own; the real one was checked and
  // answered by the route, and what this one writes is dropped.
  bhttp::request<bhttp::empty_body> handshake{bhttp::verb::get, "/ws", 11};
  handshake.set(bhttp::field::host, "localhost");
  handshake.set(bhttp::field::connection, "upgrade");
  handshake.set(bhttp::field::upgrade, "websocket");
  handshake.set(bhttp::field::sec_websocket_key, "AAAAAAAAAAAAAAAAAAAAAA==");
  handshake.set(bhttp::field::sec_websocket_version, "13");
  boost::system::error_code ec;
  co_await ws.async_accept(handshake, asio::redirect_error(use_awaitable, ec));
  if (ec) co_return;
  ws.next_layer().open();
  ws.text(true);
  co_await websocket_session(ws, std::move(state), context);
  // Nothing of the connection's buffer may be on its way when the connection goes.
  co_await ws.next_layer().flush();
}

template awaitable<void> run_websocket<PlainStream>(PlainStream&, beast::flat_buffer&, HttpState,
                                                    const SessionContext&);
template awaitable<void> run_websocket<TlsStream>(TlsStream&, beast::flat_buffer&, HttpState,
                                                  const SessionContext&);

}  // namespace lumivale::server::http
