// One server-side transaction of the gRPC service, and a call's place in its queue.
//
// A write-mode transaction holds its database's one `WriteTx` (and so the writer lock) from its
// first write to its end, and before it the snapshot its reads use, taken at its first read (see
// become_writer); a read transaction holds a `ReadTx` snapshot. Calls that name the transaction
// take turns: one holds it, the others wait in arrival order without a thread, and each is handed
// the transaction when the one before it lets go.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/tx/read_tx.h"
#include "core/tx/write_tx.h"

namespace lumivale::server::registry {
class DatabaseHandle;
}

namespace lumivale::server::grpc_api {

using SessionClock = std::chrono::steady_clock;

class GrpcSession;
class GrpcSessionStore;
class ReadReservation;

class CallTicket;

// The write-mode BEGINs of one database waiting for its writer lock: the head waits on a pool
// thread (woken the moment the lock is let go), the others wait their turn without one.
struct WriterLine {
  std::mutex mutex;
  const CallTicket* head = nullptr;
  std::deque<std::shared_ptr<CallTicket>> waiting;
};

// A call's claim on the transaction it names. The dispatcher makes one per call, with the way to
// run the call's operation again; the store queues it behind the calls already there and runs the
// operation again once the transaction is its, or once the call went away while waiting.
class CallTicket {
 public:
  explicit CallTicket(std::function<void()> resume) : resume_(std::move(resume)) {}
  CallTicket(const CallTicket&) = delete;
  CallTicket& operator=(const CallTicket&) = delete;

  // The call went away: a waiting ticket leaves its queue, and the operation runs once more to
  // end the call. Safe from any thread, at any time.
  void cancel();
  bool cancelled() const;

 private:
  friend class GrpcSessionStore;
  friend std::shared_ptr<CallTicket> next_head(WriterLine& line,
                                               std::vector<std::shared_ptr<CallTicket>>& gone);
  std::function<void()> resume_;
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  // The transaction the ticket waits for, then the one handed to it (until the call takes it).
  std::shared_ptr<GrpcSession> waiting_on_;
  std::shared_ptr<GrpcSession> granted_;
  // The writer line the ticket stands in, as head or waiting.
  std::shared_ptr<WriterLine> line_;
};

// How a transaction ended while its entry stays in the store.
enum class SessionEnd : std::uint8_t {
  kOpen,
  kLimit,     // rolled back when its time limit passed
  kFinished,  // ended otherwise (shutdown, a transaction the engine finished)
};

class GrpcSession {
 public:
  GrpcSession(std::shared_ptr<registry::DatabaseHandle> database, std::string database_name,
              std::optional<std::string> owner, SessionClock::time_point began_at,
              std::chrono::milliseconds limit, bool read_mode);
  ~GrpcSession();
  GrpcSession(const GrpcSession&) = delete;
  GrpcSession& operator=(const GrpcSession&) = delete;

  // Declared first so that it outlives the transactions below, which point into its graph.
  const std::shared_ptr<registry::DatabaseHandle> database;
  const std::string database_name;  // canonical
  // The user who began it; none while authentication is off.
  const std::optional<std::string> owner;
  const SessionClock::time_point began_at;
  const std::chrono::milliseconds limit;
  // Asked for in access mode "r"; a read transaction without it is one on a read-only database.
  const bool read_mode;

  // At most one is held while the transaction is open (a write-mode one holds none until its first
  // statement). Only the holder of the turn (or the store, while nobody holds it) touches them.
  std::optional<core::WriteTx> write;
  std::optional<core::ReadTx> read;
  // Begun in write mode on a writable database: the writer lock is taken at the first write.
  bool write_mode = false;
  // The read transaction's place among its database's open ones.
  std::unique_ptr<ReadReservation> reservation;

  // When the time limit ends the transaction.
  SessionClock::time_point end_point() const { return began_at + limit; }
  // Exactly the limit still passes.
  bool past_limit(SessionClock::time_point now) const { return now - began_at > limit; }

 private:
  friend class GrpcSessionStore;
  friend class CallTicket;
  std::mutex mutex_;
  bool held_ = false;
  std::deque<std::shared_ptr<CallTicket>> waiting_;
  SessionEnd end_ = SessionEnd::kOpen;
  SessionClock::time_point ended_at_{};
  // Left the store (COMMIT or ROLLBACK while calls held it): rolled back after the last of them.
  bool removed_ = false;
};

}  // namespace lumivale::server::grpc_api
