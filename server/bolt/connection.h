// The state of one Bolt connection: who is logged on, the selected database, the request state,
// the results RUN left open for PULL and DISCARD, and the notification settings. A connection is
// owned by its task and touched by one request at a time, so nothing here is locked; what it
// shares with other connections (registry, databases, user catalogue) locks itself.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "cypher/cypher_value.h"
#include "cypher/eval/query_context.h"
#include "cypher/executor/plan_execution.h"
#include "cypher/executor/result_stream.h"
#include "cypher/frame/row.h"
#include "server/bolt/messages.h"
#include "server/door_admission.h"
#include "server/notification/notification.h"
#include "server/request_budget.h"
#include "server/server_settings.h"
#include "server/user_shares.h"

namespace lumivale::core {
class ReadTx;
}
namespace lumivale::cypher::session {
struct PreparedQuery;
}
namespace lumivale::server::registry {
class DatabaseRegistry;
class DatabaseHandle;
}  // namespace lumivale::server::registry
namespace lumivale::server::auth {
class SharedAuthCatalog;
class RemotePeerRule;
}  // namespace lumivale::server::auth

namespace lumivale::server::bolt {

struct ExplicitTransaction;

enum class ConnectionState : std::uint8_t {
  AUTHENTICATION = 0,
  READY = 1,
  STREAMING = 2,
  TX_READY = 3,
  TX_STREAMING = 4,
  FAILED = 5,
};

using notification::Notification;
using notification::NotificationSeverity;

// A severity text from a client (upper-cased first): "INFORMATION", "OFF", anything else WARNING.
NotificationSeverity parse_notification_severity(std::string_view text);

// The string items of a client's category list, upper-cased in ASCII; other items are skipped.
std::vector<std::string> parse_notification_categories(const packstream::PackStreamValue& list);

// ["A", "B"]: a list of names as debug lines show it.
std::string quoted_list_text(const std::vector<std::string>& items);

using Clock = std::chrono::steady_clock;
using PreparedPtr = std::shared_ptr<const cypher::session::PreparedQuery>;

// A read prepared at RUN that has not run yet.
struct Deferred {
  PreparedPtr prepared;
  cypher::eval::ParameterMap parameters;
  std::string text;  // as the client sent it, for the list of running statements
};

// Rows in memory, served from `cursor`.
struct Materialized {
  std::vector<cypher::executor::Record> rows;
  std::size_t cursor = 0;
};

// A result stream opened by a bounded PULL and kept for the next one, with the snapshot it reads
// and what keeps that snapshot's database alive. Members are destroyed bottom-up: the stream
// before the snapshot, the snapshot before the database.
struct LiveStream {
  // The stream's rows come as framed RECORD messages for Bolt `major`.
  LiveStream(std::shared_ptr<registry::DatabaseHandle> database, std::shared_ptr<core::ReadTx> read,
             cypher::executor::ResultStream stream, std::uint8_t major);
  ~LiveStream();
  LiveStream(const LiveStream&) = delete;
  LiveStream& operator=(const LiveStream&) = delete;

  std::shared_ptr<registry::DatabaseHandle> database;
  // Its own snapshot, or that of the explicit read transaction the statement ran in.
  std::shared_ptr<core::ReadTx> read;
  cypher::executor::ResultStream stream;
  // Execution time spent so far; the time limit counts execution only.
  std::chrono::nanoseconds executed{0};
  std::uint64_t rows_sent = 0;
};

struct Streaming {
  std::unique_ptr<LiveStream> live;
};

// A result closed because its client left it without a PULL for `idle`: the next PULL or
// DISCARD of it fails.
struct IdleClosed {
  std::chrono::nanoseconds idle{0};
};

struct PendingResult {
  std::optional<cypher::CypherValue> plan_description;
  Clock::time_point started;
  std::chrono::nanoseconds parsing_time{0};
  std::chrono::nanoseconds planning_time{0};
  std::chrono::nanoseconds plan_execution_time{0};
  std::variant<Deferred, Materialized, Streaming, IdleClosed> body;
  cypher::eval::QueryStatistics statistics;
  std::uint8_t query_type = 0;
  // The end of the last request that used the result (its RUN, PULL or DISCARD): the idle
  // limit counts from here.
  Clock::time_point last_used;
  // How long a deferred read may wait for a reader slot, fixed at its first attempt.
  std::optional<Clock::time_point> slot_deadline;
  // The request budget its RUN's decoded parameters were charged, kept while the result holds
  // them or the values made of them (until the result ends or is closed idle).
  RequestCharge::Kept held;
  // What its RUN's statement earned, reported in its summary.
  std::vector<Notification> notifications;
};

// Server-wide values every connection reads.
// The statement settings shared with the other front ends, and Bolt's own connection bounds.
struct BoltSettings : ServerSettings {
  // Time bounds of a connection: TLS and Bolt handshake together (and, counted from the same
  // start, the first log-on), one whole message read, one write to a client that stopped reading.
  // Tests shorten them.
  std::chrono::milliseconds handshake_timeout{10000};
  std::chrono::milliseconds idle_timeout{120000};
  std::chrono::milliseconds write_timeout{120000};
  // Results one connection may keep open at once.
  std::size_t max_open_results = kMaxOpenResults;
  // How long HELLO's hint tells a driver to wait for an answer before it gives the connection
  // up. A request that keeps the engine busy for longer than keep_alive_interval() is kept alive
  // meanwhile with empty chunks, which a driver counts as an answer.
  std::chrono::seconds recv_timeout_hint{120};
  std::chrono::milliseconds keep_alive_interval() const {
    return std::min<std::chrono::milliseconds>(std::chrono::seconds(5),
                                               std::chrono::milliseconds(recv_timeout_hint) / 4);
  }

  static constexpr std::size_t kMaxOpenResults = 16;
};

// Logged-on clients the server serves at once; connections not logged on yet (past the accept,
// within the handshake time-out) have a larger pool of their own at the listener's door, shared
// per address and per network, so silent sockets never keep clients out.
inline constexpr int kMaxBoltConnections = 256;
inline constexpr int kMaxWaitingBoltConnections = 1024;

class ConnectionPermits;

// One permit taken from a ConnectionPermits, given back when dropped.
class ConnectionPermit {
 public:
  ConnectionPermit() = default;
  explicit ConnectionPermit(ConnectionPermits* from) : from_(from) {}
  ConnectionPermit(ConnectionPermit&& other) noexcept
      : from_(std::exchange(other.from_, nullptr)) {}
  ConnectionPermit& operator=(ConnectionPermit&& other) noexcept;
  ConnectionPermit(const ConnectionPermit&) = delete;
  ConnectionPermit& operator=(const ConnectionPermit&) = delete;
  ~ConnectionPermit() { reset(); }
  void reset();
  bool held() const { return from_ != nullptr; }

 private:
  ConnectionPermits* from_ = nullptr;
};

// A counting semaphore that never waits: a connection gets a permit at once or is refused.
class ConnectionPermits {
 public:
  explicit ConnectionPermits(int count = kMaxBoltConnections) : available_(count) {}
  bool try_acquire();
  // A permit that gives itself back; none when all are taken.
  std::optional<ConnectionPermit> try_take() {
    if (!try_acquire()) return std::nullopt;
    return ConnectionPermit(this);
  }
  void release() { available_.fetch_add(1, std::memory_order_acq_rel); }
  int available() const { return available_.load(std::memory_order_acquire); }

 private:
  std::atomic<int> available_;
};

inline ConnectionPermit& ConnectionPermit::operator=(ConnectionPermit&& other) noexcept {
  if (this != &other) {
    reset();
    from_ = std::exchange(other.from_, nullptr);
  }
  return *this;
}

inline void ConnectionPermit::reset() {
  if (from_ != nullptr) std::exchange(from_, nullptr)->release();
}

class BoltConnection {
 public:
  // A new connection on the registry's default database, with the next process-wide connection
  // id ("lumivale-N"). `auth` is the server's user catalogue.
  BoltConnection(std::shared_ptr<registry::DatabaseRegistry> registry, std::string listen_address,
                 std::shared_ptr<auth::SharedAuthCatalog> auth,
                 std::shared_ptr<const BoltSettings> settings);
  ~BoltConnection();
  BoltConnection(const BoltConnection&) = delete;
  BoltConnection& operator=(const BoltConnection&) = delete;

  // What the request in hand holds of the request budget (its bytes and decoded values), and the
  // parts of it that open results keep: declared first, so that it outlives them.
  RequestCharge request_charge;
  // The records of the PULL batch in hand until they are on the socket: counted in the answer
  // budget and the user's share of it (AnswerCharge).
  AnswerCharge answer_charge;
  std::shared_ptr<registry::DatabaseRegistry> registry;
  std::string database;
  std::shared_ptr<registry::DatabaseHandle> database_handle;
  std::string connection_id;
  std::map<std::int64_t, PendingResult> open_results;
  std::string listen_address;
  // The client's address, for log lines.
  std::string peer_address;
  std::optional<std::string> last_bookmark;
  std::shared_ptr<auth::SharedAuthCatalog> auth_catalog;
  std::optional<std::string> auth_catalog_path;
  // Which peers are served while no user exists (the server's rule; loopback only by default).
  std::shared_ptr<auth::RemotePeerRule> remote_peers;
  // Set by a request that ends the connection (a refused peer): its answers are written, then the
  // connection closes without reading another request.
  bool closing = false;
  std::optional<std::string> user;
  std::vector<std::string> tx_disabled_categories;
  // The notifications of the statement RUN is working on, handed to the result it opens: a
  // statement that opens none (refused, failed, one of the server's own) leaves none behind.
  std::vector<Notification> notifications;
  std::vector<std::string> disabled_categories;
  std::vector<std::uint8_t> encode_buffer;
  std::vector<std::uint8_t> stream_buffer;
  std::chrono::nanoseconds tx_elapsed{0};
  std::optional<std::chrono::nanoseconds> tx_timeout;
  std::int64_t next_qid = 0;
  std::int64_t last_qid = -1;
  std::uint64_t autocommit_writes = 0;
  std::uint8_t bolt_major = 0;
  std::uint8_t bolt_minor = 0;
  bool read_access = false;
  NotificationSeverity tx_min_severity = NotificationSeverity::WARNING;
  NotificationSeverity min_severity = NotificationSeverity::WARNING;
  // 0 READER, 1 EDITOR, 2 ADMIN, 3 no role.
  std::uint8_t role = 3;
  ConnectionState state = ConnectionState::AUTHENTICATION;
  ConnectionState failed_from = ConnectionState::AUTHENTICATION;
  std::shared_ptr<const BoltSettings> settings;
  // The open explicit transaction; dropping it rolls back what it has not committed.
  std::unique_ptr<ExplicitTransaction> transaction;
  // The connection's place at the listener's door, from its accept; among those not logged on
  // until its first log-on.
  DoorTicket door;
  // One of `client_permits` from its first log-on on (kept after a LOGOFF).
  ConnectionPermit permit;
  // Where the permits of logged-on clients come from; none: log-ons are not counted.
  ConnectionPermits* client_permits = nullptr;
  bool counted_as_client = false;
  // The logged-on user's places among the listener's connections (none: not counted, as on a
  // server without users), and the connection in the registry of its user's sessions.
  SharePool* user_shares = nullptr;
  ShareHold user_share;
  LiveSessions::Session live_session;
  // Ends the connection from any thread: what a dropped user's sessions are told. Set by the
  // message loop before the first request.
  std::function<void()> end_session;
  // A connection that has not logged on by then is closed.
  Clock::time_point log_on_deadline = Clock::time_point::max();
  // Set once the client has closed its side while a statement of this connection runs: the
  // statement ends at its next deadline check, and a write rolls back.
  std::shared_ptr<std::atomic<bool>> client_gone = std::make_shared<std::atomic<bool>>(false);
  // Set (before client_gone) when the client's RESET cancels the running statement rather than
  // its leaving: the statement's failure then tells so (kQueryResetMessage).
  std::atomic<bool> reset_cancel{false};

  // Counts the connection among the logged-on clients (at its first log-on; it leaves the door's
  // pool of connections not logged on). False when they are as many as allowed.
  bool count_as_client();
  // failed_from takes the state, the state becomes FAILED; an open transaction is dropped (a
  // failed transaction can only be reset, so its writer lock goes at once).
  void enter_failed();
  // The transaction time limit and elapsed time, read access and the per-transaction
  // notification settings go back to the connection's.
  void reset_transaction_settings();
  // Drops every open result (and the snapshots of their streams).
  void clear_open_results();
  // Closes every open result left unused for the idle limit or longer by `now`: its stream and
  // snapshot go (freeing the reader slot), the entry stays to fail its next PULL or DISCARD.
  void close_idle_results(Clock::time_point now);
  // When the next open result reaches the idle limit; none without a limit or such a result.
  std::optional<Clock::time_point> next_idle_close() const;
  // Marks the result as used now (after a PULL or DISCARD that kept it open).
  void note_result_used(std::int64_t qid);
  // Whether another result may be opened (at most settings->max_open_results at once).
  bool open_results_full() const { return open_results.size() >= settings->max_open_results; }
  std::optional<PendingResult> open_results_insert(std::int64_t qid, PendingResult result);
  // A FAILURE for this connection's protocol version.
  BoltResponse failure(std::string_view code, std::string_view message) const;
  // Enters FAILED and answers FAILURE.
  BoltResponse fail(std::string_view code, std::string_view message);
  // After the last open result finished: TX_STREAMING → TX_READY, else READY with read access off;
  // nothing while other results stay open.
  void result_finished();
  bool in_transaction() const {
    return state == ConnectionState::TX_READY || state == ConnectionState::TX_STREAMING;
  }
};

// Status codes used by the connection layer.
inline constexpr std::string_view kRequestInvalid = "Neo.ClientError.Request.Invalid";
inline constexpr std::string_view kUnauthorized = "Neo.ClientError.Security.Unauthorized";
inline constexpr std::string_view kDatabaseNotFound = "Neo.ClientError.Database.DatabaseNotFound";
inline constexpr std::string_view kTransientDatabaseError =
    "Neo.TransientError.General.DatabaseError";
inline constexpr std::string_view kTransactionTimedOut =
    "Neo.TransientError.Transaction.TransactionTimedOut";
inline constexpr std::string_view kForbidden = "Neo.ClientError.Security.Forbidden";
inline constexpr std::string_view kTransactionCommitFailed =
    "Neo.TransientError.Transaction.TransactionCommitFailed";
inline constexpr std::string_view kResourceExhaustion =
    "Neo.TransientError.Request.ResourceExhaustion";
inline constexpr std::string_view kTransactionOutdated = "Neo.TransientError.Transaction.Outdated";
inline constexpr std::string_view kAccessMode = "Neo.ClientError.Statement.AccessMode";
inline constexpr std::string_view kStatementTypeError = "Neo.ClientError.Statement.TypeError";
inline constexpr std::string_view kForbiddenTransactionType =
    "Neo.ClientError.Transaction.ForbiddenDueToTransactionType";

// "transaction timed out after Xms (limit: Yms)".
std::string timed_out_text(std::chrono::nanoseconds measured, std::chrono::nanoseconds limit);

// "result stream closed after N s without a PULL" (N with one decimal below 10 s).
std::string idle_closed_text(std::chrono::nanoseconds idle);

// "max connections reached (256)".
std::string max_connections_text();

// Whether `c` is logged on with ADMIN's rights (or as anyone on a server without users): its
// statements may take the administrators' lane and the reader slots kept for administrators.
bool administers(const BoltConnection& c);

inline constexpr std::string_view kTooManyOpenResults = "too many open results on this connection";

// The failure of a statement cancelled by its client's RESET.
inline constexpr std::string_view kQueryResetMessage =
    "query cancelled: the client reset the connection";

}  // namespace lumivale::server::bolt
