// The one autocommit runner of every front end (Bolt's RUN outside a transaction, the HTTP query
// route, and those to come): a statement is compiled first, through the process's plan cache with
// its literals lifted into parameters, and the compiled plan alone decides whether it reads or
// writes. Reads are opened as a stream on a read transaction; writes run and commit on the
// database's write transaction. The front end owns the waiting (writer lock, reader slot) and the
// protocol answer; the statement's deadline and session user live only while it works on a thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/tx/hybrid_clock.h"
#include "cypher/eval/query_context.h"
#include "cypher/session/principal.h"
#include "cypher/session/session.h"
#include "server/server_settings.h"

namespace lumivale::core {
class ReadTx;
class SharedGraph;
class WriteTx;
}  // namespace lumivale::core
namespace lumivale::cypher::session {
struct ParameterizedQuery;
}
namespace lumivale::server::registry {
class DatabaseHandle;
}

namespace lumivale::server::statement {

using Clock = std::chrono::steady_clock;
using PreparedPtr = std::shared_ptr<const cypher::session::PreparedQuery>;

// The monotonic nanoseconds (platform clock) `d` from now, saturating.
std::int64_t deadline_after(std::chrono::nanoseconds d);

// Installs a statement's deadline, its caller (session user, and whether it came by the API key),
// its cancel flag (set once the client has gone) and the name of its database on the calling
// thread for the guard's lifetime, and clears them after. Given the text of a statement it starts,
// the guard lists the statement among the running ones (SHOW TRANSACTIONS) until the statement,
// and the stream it opens, have ended; the guards of later pulls of that stream give none.
class StatementThreadGuard {
 public:
  StatementThreadGuard(const cypher::session::Principal& caller,
                       std::optional<std::int64_t> deadline_ns,
                       std::shared_ptr<const std::atomic<bool>> cancelled = nullptr,
                       std::string_view database = {}, std::string_view listed_query = {});
  ~StatementThreadGuard();
  StatementThreadGuard(const StatementThreadGuard&) = delete;
  StatementThreadGuard& operator=(const StatementThreadGuard&) = delete;

 private:
  cypher::eval::QueryContext context_;
  std::optional<cypher::eval::QueryContextGuard> guard_;
};

// The statement with its literals lifted into generated parameters, so statements that differ
// only in their literals share one plan; null when the text does not lex (the parser, given the
// text as written, then reports the error).
std::shared_ptr<const cypher::session::ParameterizedQuery> normalize_literals(
    std::string_view query);

// A result column's name as the client wrote it: the literals lifted into $__spN are put back
// ("RETURN 1" answers the column "1"). Every front end names its columns through these two.
std::string client_column(const std::string& column,
                          const cypher::session::ParameterizedQuery* normalized);
std::vector<std::string> client_columns(std::vector<std::string> columns,
                                        const cypher::session::ParameterizedQuery* normalized);

// The client's parameters with the statement's literals added under their generated names.
cypher::eval::ParameterMap merge_literals(const cypher::eval::ParameterMap& client,
                                          const cypher::session::ParameterizedQuery* normalized);

// Parameter lists holding this many values in all make a statement part of a bulk load.
inline constexpr std::size_t kBulkParameterValues = 10000;

// For a statement that brings a bulk load's data in its parameters (lists of
// kBulkParameterValues values and more): pages freed while it runs, and for a while after (its
// parameters and the front end's buffers go when it has answered), go back to the system at once.
// The threads that free them may go idle right after, and pages left to the allocator's delay
// on an idle thread stay resident for good: loaded in batches, the server would keep a multiple
// of what its graph needs. Every front end calls it for every statement it runs
// (prepare_statement does for autocommit ones).
void release_pages_for_bulk(const cypher::eval::ParameterMap& parameters);

// One compiled autocommit statement.
struct Statement {
  std::string text;  // as the client sent it
  // The normalised statement; none when the text did not lex.
  std::shared_ptr<const cypher::session::ParameterizedQuery> normalized;
  cypher::eval::ParameterMap client_parameters;
  cypher::eval::ParameterMap merged_parameters;
  PreparedPtr prepared;
  // The schema generation the plan was compiled under.
  std::uint64_t schema_generation = 0;
  bool use_cache = true;
  // Zero when the plan came from the cache.
  std::chrono::nanoseconds parsing_time{0};
  std::chrono::nanoseconds planning_time{0};

  // The text the plan is compiled from (the normalised one when there is one).
  std::string_view prepare_text() const;
  // Whether the plan may change the graph or its schema: such a statement needs the write
  // transaction and the right to write.
  bool writes() const { return prepared->kind != cypher::session::QueryKind::Read; }
};

// Called between the steps of prepare_statement with the step's name, for the performance trace.
using StageHook = std::function<void(std::string_view)>;

// Compiles `text` for `graph` through the process's plan cache, `caller` installed while compiling.
// With `trace`, a compile writes its plan-trace line. Throws the compile's CypherError.
Statement prepare_statement(core::SharedGraph& graph, std::string text,
                            cypher::eval::ParameterMap client,
                            const cypher::session::Principal& caller, bool trace,
                            const StageHook& stage = {});

// A commit that failed; what() is the store error's own text. Nothing of the write stayed.
class CommitError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct WriteOutcome {
  cypher::session::QueryResult result;
  core::HybridTimestamp committed;
};

// Runs `s` on `tx` (the caller took the writer lock of `target`) and commits; compiles again when
// the schema moved since prepare_statement. Sets `target`'s modified flag after the commit.
// Throws the statement's CypherError (or a ServerError of a hook) with the transaction rolled
// back, or CommitError.
WriteOutcome run_write(registry::DatabaseHandle& target, core::WriteTx tx, Statement& s,
                       const cypher::session::Principal& caller,
                       std::optional<std::int64_t> deadline_ns,
                       std::shared_ptr<const std::atomic<bool>> cancelled, bool trace,
                       std::string_view database = {});

// Opens `s` for pulling on `read` (which must outlive the stream); statements that return no rows
// come back materialised. Throws the statement's CypherError.
cypher::session::PreparedStream open_read(core::ReadTx& read, const Statement& s,
                                          const cypher::session::Principal& caller,
                                          std::optional<std::int64_t> deadline_ns,
                                          std::shared_ptr<const std::atomic<bool>> cancelled,
                                          std::string_view database = {});

// What a slow statement's warning shows: the text with its passwords masked, cut to at most 200
// bytes at a character boundary.
struct SlowQuery {
  std::int64_t elapsed_ms = 0;
  std::string shown;
  bool cut = false;  // the text was longer than what is shown
};

// Whether `text` is SHOW TRANSACTIONS or TERMINATE TRANSACTIONS (TRANSACTION, TX): statements an
// administrator runs to see and stop the others, so a front end runs them on the control lane,
// which the others never fill. Looks at the leading words only.
bool controls_running_statements(std::string_view text);

// The slow-query record of a statement that took `elapsed`, when that is over the threshold.
std::optional<SlowQuery> slow_query(const ServerSettings& settings,
                                    std::chrono::nanoseconds elapsed, std::string_view text);

}  // namespace lumivale::server::statement
