// RUN: reads the extras, re-reads the user's role, converts the parameters, prepares the statement
// through the database's plan cache (literals normalised into $__spN parameters) and lets the
// compiled plan decide the road: a read is left for PULL, anything that writes runs at once as
// an auto-commit write transaction once its database's writer lock is free.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "cypher/eval/query_context.h"
#include "server/bolt/connection.h"
#include "server/bolt/messages.h"
#include "server/bolt/perf_trace.h"
#include "server/bolt/transaction.h"
#include "server/statement/autocommit.h"

namespace lumivale::core {
class WriteTx;
}

namespace lumivale::server::bolt {

// An auto-commit write prepared by RUN, waiting for the writer lock of `target`. The caller waits
// for the lock in short slices (never parking a thread of the blocking pool for long) until
// `lock_deadline`, then calls complete_autocommit_write or autocommit_write_timed_out.
struct PendingWrite {
  std::shared_ptr<registry::DatabaseHandle> target;
  // The target's name: the statement runs as a statement of this database (its triggers, the
  // database of the jobs it submits).
  std::string database;
  // The compiled statement; its plan is none when it was prepared against another database.
  statement::Statement statement;
  Clock::time_point t0;
  // The statement's time limit, measured from t0; the lock wait ends there too.
  std::optional<std::chrono::nanoseconds> limit;
  std::optional<Clock::time_point> lock_deadline;
};

using RunStep = std::variant<BoltResponse, PendingWrite, PendingFirstWrite>;

// Handles one RUN (statement, parameters, extras consumed).
RunStep handle_bolt_run(BoltConnection& connection, std::string query, PackStreamMap parameters,
                        PackStreamMap extra);

// Whether the RUN (its framed request `request_bytes` long) is an autocommit read to answer on
// the I/O thread: the connection is READY, the statement runs on the database already selected,
// and the plan cache holds a cheap plan for it (statement/inline_read.h). Compiles nothing.
bool runs_inline(const BoltConnection& connection, const Run& run, std::size_t request_bytes);

// Runs and commits the write on the transaction the caller began on `write.target`.
BoltResponse complete_autocommit_write(BoltConnection& connection, PendingWrite& write,
                                       core::WriteTx tx);

// Keeps a statement's complete result for PULL under a new query id and answers RUN's SUCCESS
// (STREAMING, or TX_STREAMING inside a transaction); `normalized` restores literal column names.
BoltResponse materialized_result(BoltConnection& connection, cypher::executor::QueryResult result,
                                 Clock::time_point t0, std::chrono::nanoseconds elapsed,
                                 const cypher::session::ParameterizedQuery* normalized);

// The same for a statement left open as a stream (a read in an explicit read transaction): its
// rows are pulled only as the client asks for them.
BoltResponse streamed_result(BoltConnection& connection, std::unique_ptr<LiveStream> live,
                             Clock::time_point t0, std::chrono::nanoseconds elapsed,
                             const cypher::session::ParameterizedQuery* normalized);

// The answer when the writer lock stayed taken until the statement's deadline.
BoltResponse autocommit_write_timed_out(BoltConnection& connection, const PendingWrite& write);

// The "db" extra of RUN and BEGIN: selects the named database or alias; the FAILURE answer when
// it names none (FAILED entered), none otherwise.
std::optional<BoltResponse> apply_db_extra(BoltConnection& connection,
                                           const packstream::PackStreamValue& value);

// Makes the registry's default database the selected one (RUN outside a transaction and BEGIN
// start from it; their "db" extra may then select another).
void select_default_database(BoltConnection& connection);

// The debug-line texts of the extras RUN and BEGIN share.
struct ExtraTexts {
  std::string_view mode, severity, categories, unknown;
};
inline constexpr ExtraTexts kRunExtras{
    "auto-commit access mode: ", "per-query notification min severity: ",
    "per-query disabled notification categories: ", "ignoring unknown RUN extra: "};
inline constexpr ExtraTexts kBeginExtras{
    "transaction mode: ", "per-tx notification min severity: ",
    "per-tx disabled notification categories: ", "ignoring unknown BEGIN extra: "};

// Applies the extras of RUN or BEGIN in order: "db" (the FAILURE answer when it names no
// database; later entries are then not read), "mode" and "tx_timeout" (in READY only), the
// bookmarks, the per-statement notification settings; the rest is logged.
std::optional<BoltResponse> apply_request_extras(BoltConnection& connection,
                                                 const PackStreamMap& extra,
                                                 const ExtraTexts& texts);

// Logs what a client's bookmark says; bookmarks never delay or fail a request.
void check_bookmark(const BoltConnection& connection, const std::string& bookmark);

// The FAILURE (FAILED entered) for a statement that writes where it may not: a read-mode
// transaction or query, a READER, a non-ADMIN role for a statement that calls an admin procedure
// (`admin`), a read-only database; none when it may.
std::optional<BoltResponse> refuse_write(BoltConnection& connection,
                                         const std::shared_ptr<registry::DatabaseHandle>& target,
                                         bool admin);

// The WARN line of a statement slower than the server's threshold (passwords masked).
void warn_if_slow(const BoltConnection& connection, std::chrono::nanoseconds elapsed,
                  std::string_view text);

// The database name of a leading USE clause (after CYPHER options, EXPLAIN and PROFILE), or none.
std::optional<std::string> find_use_clause(std::string_view text);

// The runner's pieces under the names the Bolt files use.
using statement::deadline_after;
using statement::merge_literals;
using statement::normalize_literals;
using statement::StatementThreadGuard;

}  // namespace lumivale::server::bolt
