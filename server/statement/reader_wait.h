// The wait of a read for one of its database's reader slots, the same on every front end. A full
// reader table is waited out rather than refused: slots come free as other reads end, as idle
// result streams are closed and as transactions reach their time limit. The slot is tried in 5 ms
// slices on the blocking pool with a short pause on the caller's executor between them, so a
// waiting read never holds a pool thread for long and never an I/O thread at all. The wait ends
// at the read's own time limit, else at the server's bound on a transaction; then the read fails
// with the error of a full table. A logged-on user's reads, on every front end together, take at
// most its share of a database's slots (user_shares.h): past it a read is refused at once.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "core/graph/graph_error.h"
#include "core/tx/read_tx.h"
#include "core/tx/reader_slots.h"
#include "core/tx/shared_graph.h"
#include "server/asio.h"
#include "server/blocking.h"
#include "server/server_settings.h"
#include "server/statement/writer_wait.h"
#include "server/user_shares.h"

namespace lumivale::server::statement {

inline constexpr std::chrono::milliseconds kReaderSlotSlice{5};

// Reader slots that reads of callers without ADMIN's rights leave free, so that an administrator
// still reads (RETURN 1, SHOW USERS on a snapshot) however many reads the others hold.
inline constexpr std::uint32_t kAdminReaderReserve = 8;

// Who a read is for.
struct ReaderCaller {
  // The logged-on user (on HTTP, WebSocket and MCP the API key's holder); none: the read takes
  // no share.
  std::optional<std::string> user;
  // ADMIN's rights: the read may take the administrators' reserve.
  bool admin = false;
};

// The reads of HTTP, WebSocket and MCP: the API key's holder's, with ADMIN's rights.
ReaderCaller api_key_reader();

// A read transaction, or why none was taken.
struct ReaderClaim {
  std::optional<core::ReadTx> read;
  // Set when the caller's user holds its share of the slots already: the refusal's text.
  std::optional<std::string> refusal;
};

// The share of `graph`'s reader slots each user holds (the reserve for administrators is kept on
// the slots themselves, which the server's own reads take too).
SharePool& reader_shares(const core::SharedGraph& graph);

// "too many reads for user 'x'".
std::string reader_share_refusal(std::string_view user);

// A read transaction on `graph` once a slot is free, trying until `deadline`; no read when every
// slot stayed taken, or (with the refusal) when the caller's user holds its share already. For a
// caller without ADMIN's rights a slot counts as free only while the reads held leave
// kAdminReaderReserve slots: a slot taken past that is given back at once, so reads claimed
// together never take the reserve between them.
ReaderClaim begin_read_for(core::SharedGraph& graph, std::chrono::steady_clock::time_point deadline,
                           const ReaderCaller& caller);

// When a read that began at `start` stops waiting for a slot: at `own_deadline` (its own time
// limit) when it has one, else once the server's transaction bound has passed; none: as long as
// it takes.
inline std::optional<std::chrono::steady_clock::time_point> reader_wait_deadline(
    std::chrono::steady_clock::time_point start,
    std::optional<std::chrono::steady_clock::time_point> own_deadline,
    const ServerSettings& settings) {
  if (own_deadline) return own_deadline;
  if (settings.transaction_timeout) return start + *settings.transaction_timeout;
  return std::nullopt;
}

// One slice of the wait, on a pool thread: begin_read_for trying until the end of the slice or
// `deadline`, whichever comes first.
inline ReaderClaim claim_reader_slice(core::SharedGraph& graph,
                                      std::optional<std::chrono::steady_clock::time_point> deadline,
                                      const ReaderCaller& caller) {
  std::chrono::steady_clock::time_point slice_end =
      std::chrono::steady_clock::now() + kReaderSlotSlice;
  if (deadline && *deadline < slice_end) slice_end = *deadline;
  return begin_read_for(graph, slice_end, caller);
}

// Whether a read that found no slot must give up now.
inline bool reader_wait_over(std::optional<std::chrono::steady_clock::time_point> deadline) {
  return deadline && std::chrono::steady_clock::now() >= *deadline;
}

// The error of a read that waited for a slot until its deadline.
inline std::string too_many_readers_text() {
  return core::GraphError(core::GraphError::TooManyReaders{core::ReaderSlots::kMaxReaders}).what();
}

// `acquired(ReadTx)` runs on a pool thread once a slot is taken for `caller`; `timed_out()`
// answers once `deadline` has passed without one (none: wait as long as it takes), and
// `refused(text)` at once when the caller's user holds its share. Once `gone` is set the wait
// ends with `left()` between two slices: nobody would read the answer.
template <class R, class Acquired, class TimedOut, class Refused, class Left>
boost::asio::awaitable<R> with_reader_slot(
    core::SharedGraph& graph, std::optional<std::chrono::steady_clock::time_point> deadline,
    GoneFlag gone, ReaderCaller caller, Acquired acquired, TimedOut timed_out, Refused refused,
    Left left) {
  boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor);
  for (;;) {
    if (client_has_gone(gone)) co_return left();
    // An administrator's wait goes on beside a busy pool.
    const Lane lane = statement_lane(caller.admin, false);
    std::optional<std::string> refusal;
    std::optional<R> answer = co_await run_on_lane(
        lane, [&graph, &acquired, &gone, &caller, &refusal, deadline]() -> std::optional<R> {
          ReaderClaim claim = claim_reader_slice(graph, deadline, caller);
          if (!claim.read) {
            refusal = std::move(claim.refusal);
            return std::nullopt;
          }
          if (client_has_gone(gone)) return std::nullopt;
          return acquired(std::move(*claim.read));
        });
    if (answer) co_return std::move(*answer);
    if (refusal) co_return refused(std::move(*refusal));
    if (client_has_gone(gone)) co_return left();
    if (reader_wait_over(deadline)) co_return timed_out();
    pause.expires_after(std::chrono::milliseconds(1));
    co_await pause.async_wait(boost::asio::use_awaitable);
  }
}

}  // namespace lumivale::server::statement
