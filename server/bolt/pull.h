// PULL and DISCARD of the results RUN left open. A deferred read opens at its first PULL on a
// fresh snapshot: PULL {n: -1} streams every record in one answer, PULL {n: k} writes at most k
// records and keeps the open stream and its snapshot for the next PULL (so a driver's fetch size
// never makes the server hold a whole large result). Records are encoded straight from the
// engine's rows into one buffer of framed messages, handed to the socket every 60,000 bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "server/bolt/connection.h"
#include "server/bolt/messages.h"
#include "server/bolt/perf_trace.h"
#include "server/statement/reader_wait.h"

namespace lumivale::server::bolt {

// The buffer is handed to the writer once it holds this many bytes.
inline constexpr std::size_t kHandOverBytes = 60000;
// A finished result of this many rows gives freed memory back to the system.
inline constexpr std::uint64_t kPurgeRows = 10000;

// "n" (negative: all) and "qid" (-1 or absent: the last RUN's) of a PULL or DISCARD.
std::pair<std::int64_t, std::int64_t> read_n_and_qid(const BoltConnection& connection,
                                                     const PackStreamMap& extra);

// One PULL in progress.
struct PullJob {
  std::int64_t n = -1;
  std::int64_t qid = -1;
  bool done = false;
  // Records this PULL wrote.
  std::uint64_t records = 0;
  bool opened_here = false;
  std::chrono::nanoseconds open_duration{0};
  std::optional<PerfStages> trace;
  std::chrono::nanoseconds encode{0}, write{0};
  Clock::time_point loop_start;
  // Set by continue_pull when the result could not open for a full reader table yet: nothing
  // was written, and the caller pauses a moment before calling again.
  bool waiting_for_slot = false;
  // While continue_pull_inline runs: the end of the job's time on the I/O thread.
  std::optional<Clock::time_point> inline_until;
  // The read as RUN left it, while an inline attempt may still start it again on the pool.
  std::optional<Deferred> inline_origin;
};

// One attempt of a waiting read to claim a reader slot lasts at most this long.
inline constexpr std::chrono::milliseconds kSlotWaitSlice = statement::kReaderSlotSlice;

// Checks the state and reads the arguments; an answer that needs no engine (IGNORED, "unexpected
// PULL") is appended to `out` at once and the job is done.
PullJob start_pull(BoltConnection& connection, const PackStreamMap& extra,
                   std::vector<std::uint8_t>& out);

// Appends the next part of the answer to `out` as framed messages: records until `out` holds
// kHandOverBytes or the batch ends, then the final SUCCESS or FAILURE (done); or nothing, with
// `waiting_for_slot` set, while every reader slot is taken and the read may still wait. Runs the
// engine, so the caller runs it off the I/O threads; `out` is written to the client between calls.
void continue_pull(BoltConnection& connection, PullJob& job, std::vector<std::uint8_t>& out);

// continue_pull on an I/O thread, for a read whose plan is cheap (statement/inline_read.h): the
// reader slot is only tried, never waited for, and the work stops once the connection's inline
// budget has passed or kInlineRecords records are written. The job is then left not done, with
// what was written in `out`, for continue_pull on the blocking pool; when the engine itself ran
// out of the budget nothing is written and the read starts again there from the beginning.
void continue_pull_inline(BoltConnection& connection, PullJob& job, std::vector<std::uint8_t>& out);

// Reads of this process that PULL began on an I/O thread, and those of them started again on the
// blocking pool because their engine work outlasted the inline budget (for tests).
struct InlineReadCounts {
  std::uint64_t started = 0;
  std::uint64_t restarted = 0;
};
InlineReadCounts inline_read_counts();

// DISCARD's use of a deferred result: opens it (as PULL does) so rows can be skipped. A failure
// answer removes the result; a refused snapshot leaves the state, a query error enters FAILED.
std::optional<BoltResponse> open_deferred_for_discard(BoltConnection& connection, std::int64_t qid);

// Skips up to `n` rows of an open stream; true while rows remain, or the failure answer (FAILED
// entered, the result removed).
std::variant<bool, BoltResponse> skip_stream_rows(BoltConnection& connection, std::int64_t qid,
                                                  std::uint64_t n);

// Rows PULL and DISCARD have taken from live result streams in this process (for tests: a
// bounded PULL must not drain its stream).
std::uint64_t stream_rows_pulled();

// Appends one response as a framed message.
void append_response(std::vector<std::uint8_t>& out, const BoltResponse& response);

}  // namespace lumivale::server::bolt
