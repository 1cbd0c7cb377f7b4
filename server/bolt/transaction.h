// Explicit transactions: a write-mode transaction takes the selected database's writer lock at
// its first statement that writes, not at BEGIN, and holds it until COMMIT, ROLLBACK, RESET,
// LOGOFF, a failed statement, the transaction's time limit or the end of the connection; so a
// BEGIN left idle, or a transaction of a user who may not write, keeps no writer waiting. Its
// reads before then run on one snapshot, and the writer lock is taken only if no commit came
// after that snapshot (otherwise the statement fails as outdated and the transaction ends, with
// nothing written). Access mode "r" and a read-only database give a read snapshot. Statements
// run on the transaction itself, so they see its own changes.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/tx/read_tx.h"
#include "core/tx/write_tx.h"
#include "server/bolt/connection.h"
#include "server/bolt/messages.h"
#include "server/statement/reader_wait.h"

namespace lumivale::server::bolt {

struct ExplicitTransaction {
  ExplicitTransaction(std::shared_ptr<registry::DatabaseHandle> database,
                      std::optional<std::chrono::nanoseconds> limit);
  ~ExplicitTransaction();
  ExplicitTransaction(const ExplicitTransaction&) = delete;
  ExplicitTransaction& operator=(const ExplicitTransaction&) = delete;

  // Declared first so that it outlives the transactions below, which point into its graph.
  std::shared_ptr<registry::DatabaseHandle> database;
  // A write-mode transaction holds nothing until its first statement, then the snapshot its reads
  // use until the first write, then the write transaction alone. A read transaction holds its
  // snapshot from BEGIN.
  std::optional<core::WriteTx> write;
  // Shared with the result streams its statements leave open, which read the same snapshot.
  std::shared_ptr<core::ReadTx> read;
  // Begun in write mode: its writes take the writer lock when they come.
  bool write_mode = false;
  Clock::time_point began;
  std::optional<std::chrono::nanoseconds> limit;
  // Set once the time limit ended the transaction: how long it had been open then.
  std::optional<std::chrono::nanoseconds> timed_out_after;

  std::optional<Clock::time_point> deadline() const;
  // The graph the transaction's statements read and write; must be live.
  const core::GraphAccess& access() const;
};

// A read-mode BEGIN that found every reader slot taken: the caller waits for a slot in short
// slices until `lock_deadline`, then calls complete_read_begin or read_begin_timed_out.
struct PendingBegin {
  std::shared_ptr<registry::DatabaseHandle> target;
  Clock::time_point t0;
  std::optional<std::chrono::nanoseconds> limit;
  std::optional<Clock::time_point> lock_deadline;
};

using BeginStep = std::variant<BoltResponse, PendingBegin>;

// BEGIN in READY: reads the extras, then opens the transaction (a write-mode one at once, holding
// nothing) or asks for a reader slot.
BeginStep handle_begin(BoltConnection& connection, PackStreamMap extra);
BoltResponse complete_read_begin(BoltConnection& connection, PendingBegin& begin,
                                 core::ReadTx read);
BoltResponse read_begin_timed_out(BoltConnection& connection);
// Who the connection's reads are for: its logged-on user, and whether it administers.
statement::ReaderCaller reader_caller(const BoltConnection& connection);
// The failure of a read refused over its user's share of the reader slots.
BoltResponse read_refused(BoltConnection& connection, const std::string& text);

// Whether COMMIT or ROLLBACK now only ends a snapshot: the connection is in a read-mode
// transaction with no result open, so nothing is written, undone or dropped but the snapshot (the
// I/O thread answers it at once).
bool ends_only_a_snapshot(const BoltConnection& connection);

// COMMIT and ROLLBACK in TX_READY or TX_STREAMING (the dispatcher answers the other states).
BoltResponse handle_commit(BoltConnection& connection);
BoltResponse handle_rollback(BoltConnection& connection);

// The first writing statement of a write-mode transaction, allowed to write, waiting for the
// writer lock of `target`: the caller waits in short slices until `lock_deadline` (the
// transaction's own), then calls complete_first_write or first_write_timed_out.
struct PendingFirstWrite {
  std::shared_ptr<registry::DatabaseHandle> target;
  std::string query;
  cypher::eval::ParameterMap parameters;
  Clock::time_point t0;
  std::optional<Clock::time_point> lock_deadline;
};

using TransactionRunStep = std::variant<BoltResponse, PendingFirstWrite>;

// RUN inside the open transaction, after RUN's extras and role check.
TransactionRunStep run_in_transaction(BoltConnection& connection, std::string query,
                                      cypher::eval::ParameterMap parameters, Clock::time_point t0);
// With the writer lock taken: the transaction becomes the writer and runs the statement, unless
// a commit came after the snapshot its earlier statements read (then it fails as outdated, the
// lock given back unused).
BoltResponse complete_first_write(BoltConnection& connection, PendingFirstWrite& write,
                                  core::WriteTx tx);
BoltResponse first_write_timed_out(BoltConnection& connection, const PendingFirstWrite& write);

// The FAILURE text of a first write that found its transaction's snapshot outdated.
inline constexpr std::string_view kSnapshotOutdated =
    "the transaction read data that another transaction has changed since; retry the "
    "transaction";

// The failure answer (FAILED entered, the transaction dropped) when the open transaction's time
// limit has passed, rolling it back first if it is still live; none otherwise.
std::optional<BoltResponse> transaction_timed_out(BoltConnection& connection);

// Ends a live transaction whose time limit passed while its client was silent. The writer
// transaction comes back for the caller to roll back off the I/O threads; the next request of the
// connection fails with the time-limit answer.
std::optional<core::WriteTx> expire_transaction(BoltConnection& connection);

// Rolls back every explicit transaction still open in the process. Shutdown calls it once the
// connections are no longer served and before it saves, which needs the writer locks.
void end_open_transactions();

}  // namespace lumivale::server::bolt
