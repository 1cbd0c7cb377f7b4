// The open server-side transactions of the gRPC service, by id: shards of a hash map keyed by the
// exact id bytes (the hash seeded at random per store), each shard under its own lock, which is
// never held while a call waits for a transaction.
//
// Every transaction has a time limit (its own `timeout_ms`, else the server's query time-out, else
// one minute). Once it passes, the store rolls the transaction back at once (a sweep every second,
// or the call that lets go of it), so a silent client never holds the writer lock longer; the
// entry stays for a minute as ended by its limit so that calls naming it hear why.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "core/tx/hybrid_clock.h"
#include "server/grpc/call_status.h"
#include "server/grpc/sessions/grpc_session.h"

namespace lumivale::server::grpc_api {

// Open read transactions per database, shared by the store and the reservations it hands out.
class ReadCounts {
 public:
  bool take(const std::string& database, std::size_t max);
  void give_back(const std::string& database);
  std::size_t open(const std::string& database) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::size_t> counts_;
};

class ReadReservation {
 public:
  ReadReservation(std::shared_ptr<ReadCounts> counts, std::string database)
      : counts_(std::move(counts)), database_(std::move(database)) {}
  ~ReadReservation() { counts_->give_back(database_); }
  ReadReservation(const ReadReservation&) = delete;
  ReadReservation& operator=(const ReadReservation&) = delete;

 private:
  std::shared_ptr<ReadCounts> counts_;
  std::string database_;
};

// A call's hold on a transaction; letting go hands it to the next waiting call.
class SessionTurn {
 public:
  SessionTurn(GrpcSessionStore& store, std::shared_ptr<GrpcSession> session)
      : store_(&store), session_(std::move(session)) {}
  SessionTurn(SessionTurn&& other) noexcept
      : store_(other.store_), session_(std::move(other.session_)) {}
  SessionTurn& operator=(SessionTurn&&) = delete;
  ~SessionTurn();

  GrpcSession& session() const { return *session_; }

 private:
  GrpcSessionStore* store_;
  std::shared_ptr<GrpcSession> session_;
};

// What acquire gives: a failure status, the call queued (its operation runs again when its turn
// comes), or the turn.
struct Acquired {
  Status status;
  bool queued = false;
  std::optional<SessionTurn> turn;
};

class GrpcSessionStore {
 public:
  using Now = std::function<SessionClock::time_point()>;
  using IdBytes = std::array<unsigned char, 16>;
  using RandomSource = std::function<IdBytes()>;

  static constexpr std::chrono::seconds kMaxAge{60};
  // How long an entry ended by its limit still answers why.
  static constexpr std::chrono::seconds kEndedKept{60};
  static constexpr std::chrono::seconds kSweepPeriod{1};
  static constexpr std::size_t kMaxReadTransactions = 32;
  static constexpr std::size_t kShards = 16;

  // `now` and `random` are the monotonic clock and the operating system's random source, unless
  // a test gives its own.
  explicit GrpcSessionStore(Now now = {}, RandomSource random = {});
  ~GrpcSessionStore();
  GrpcSessionStore(const GrpcSessionStore&) = delete;
  GrpcSessionStore& operator=(const GrpcSessionStore&) = delete;

  SessionClock::time_point now() const { return now_(); }

  // `timeout_ms` when above 0, else the server's query time-out when set, else kMaxAge; never
  // longer than `bound` (the server's bound on any transaction) when there is one: a transaction
  // holds the writer lock or a reader slot that other clients need.
  static std::chrono::milliseconds transaction_limit(
      std::int64_t timeout_ms, std::optional<std::chrono::milliseconds> server_timeout,
      std::optional<std::chrono::milliseconds> bound = std::nullopt);

  // A version-4 UUID from 16 random bytes: 36 lower-case characters.
  static std::string format_id(IdBytes bytes);

  // A place among `database`'s open read transactions; none when kMaxReadTransactions are open.
  std::unique_ptr<ReadReservation> reserve_read(const std::string& database);

  // Registers the transaction under a new id and answers the id.
  std::string begin(std::shared_ptr<GrpcSession> session);

  // Removes the transaction and commits it: the bookmark, or NOT_FOUND (unknown id, another
  // user's), ABORTED (other calls hold it: it rolls back after them), DEADLINE_EXCEEDED (ended by
  // its limit), FAILED_PRECONDITION (ended otherwise), INTERNAL (the commit failed, nothing
  // applied). Blocks for the commit: call it on the blocking pool.
  Status commit(const std::string& id, const std::optional<std::string>& caller,
                std::string& bookmark);
  // The same, rolling back; a transaction that already ended rolls back without complaint.
  Status rollback(const std::string& id, const std::optional<std::string>& caller);

  // The one entrance of a call that works in a transaction: NOT_FOUND for an unknown id or
  // another user's; else the call queues behind the others and, once its turn comes (its
  // operation then runs again and calls acquire once more), DEADLINE_EXCEEDED when the limit
  // ended the transaction, FAILED_PRECONDITION when it ended otherwise, or the turn.
  Acquired acquire(const std::string& id, const std::optional<std::string>& caller,
                   const std::shared_ptr<CallTicket>& ticket);

  // A write-mode BEGIN's place in its database's line for the writer lock: kHead (try for the
  // lock now, again and again until it is taken or given up, then leave_writer_line), kQueued
  // (the call runs again when it is head) or kCancelled.
  enum class LinePlace : std::uint8_t { kHead, kQueued, kCancelled };
  LinePlace enter_writer_line(const std::string& database,
                              const std::shared_ptr<CallTicket>& ticket);
  // The head is done waiting: the next in line becomes head and runs again. Nothing for a ticket
  // that is not head.
  static void leave_writer_line(const std::shared_ptr<CallTicket>& ticket);

  // One pass of the sweep at now(): rolls back every free transaction past its limit, and drops
  // the entries that ended more than kEndedKept ago.
  void sweep();
  // Sweeps every kSweepPeriod on a thread of its own until stop_sweeper() (or destruction).
  void start_sweeper();
  void stop_sweeper();

  // Rolls back every open transaction nobody holds (shutdown, once no call runs); their entries
  // stay as ended.
  void end_all();

  // Takes every transaction of `owner` out of the store (a dropped user, or one whose password
  // changed): calls naming them hear NOT_FOUND from now on; one nobody holds rolls back now, a
  // held one after its last call. Answers how many were taken out.
  std::size_t end_owner(const std::string& owner);

  // Entries in the store, ended ones included (tests).
  std::size_t size() const;
  std::size_t open_reads(const std::string& database) const { return reads_->open(database); }

 private:
  friend class SessionTurn;

  struct Shard {
    mutable std::shared_mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<GrpcSession>> entries;
  };

  Shard& shard_of(const std::string& id);
  // Takes the entry out when `caller` owns it.
  std::shared_ptr<GrpcSession> remove(const std::string& id,
                                      const std::optional<std::string>& caller);
  // Lets go of a turn: the next waiting call gets it, or the transaction is free again (rolled
  // back now when it left the store or passed its limit meanwhile).
  void release(const std::shared_ptr<GrpcSession>& session);

  Now now_;
  RandomSource random_;
  std::size_t seed_;
  std::array<Shard, kShards> shards_;
  std::shared_ptr<ReadCounts> reads_ = std::make_shared<ReadCounts>();
  std::mutex lines_mutex_;
  std::map<std::string, std::shared_ptr<WriterLine>> lines_;

  std::mutex sweeper_mutex_;
  std::condition_variable sweeper_wake_;
  bool sweeper_stop_ = false;
  std::thread sweeper_;
};

}  // namespace lumivale::server::grpc_api
