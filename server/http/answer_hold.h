// What an HTTP-side statement (the query route, MCP's tools, a WebSocket message) holds from its
// admission until its answer has gone to the socket, the same for HTTP/1.1, HTTP/2, WebSocket and
// MCP: a place in its holder's share of the statement pool, and the answer's bytes in the answer
// budget. The connection keeps the hold while it writes the answer and drops it once the answer
// is out, or once the client has taken nothing of it for the idle-stream time-out (the
// connection, or the HTTP/2 stream, is closed then): a client that does not read holds its place
// and its bytes that long at the latest, never a pool thread, and past its share its next
// statements are refused at once.
//
// The API key is one credential every HTTP client shares, so its holder's share is kept per peer
// address, in a pool of places of its own as large as the statement pool's threads and queue
// (api_key_shares): a crowd from one address takes at most its share (3/4 of the places by
// default), a client from a clean address is served beside it, and the logged-on users of Bolt
// and gRPC keep their own shares (statement_shares) whatever the HTTP clients hold. Its reads
// take their address's share of each database's reader slots likewise. An address with
// few statements in flight is served as the administrator the key stands for (its statements take
// the administrators' lane while the pool is busy and may read in the administrators' reserve of
// reader slots); a crowded one as any other user, so that its crowd never fills that lane or
// that reserve.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/blocking.h"
#include "server/request_budget.h"
#include "server/server_settings.h"
#include "server/statement/reader_wait.h"
#include "server/user_shares.h"

namespace lumivale::server::http {

// Statements an address may hold in flight (running or answered and not yet taken) and still be
// served as the administrator.
inline constexpr std::size_t kAdministratorStatements = 4;

// The name under which the API key's holder at `peer_host` takes its places ("the API key at
// 127.0.0.1"), as refusals show it.
std::string api_key_share_name(std::string_view peer_host);

// The places of the API key's holders, shared out per address (see above).
SharePool& api_key_shares();

// How long a client may take nothing of its answer before it loses it: the idle-stream time-out
// when the server has one, at most `write_limit` (the connection's own bound on a stalled write).
std::chrono::milliseconds answer_stall_limit(const ServerSettings& settings,
                                             std::chrono::milliseconds write_limit);

// What one HTTP-side statement holds. Not thread-safe: one owner (the connection's strand), though
// it may be dropped on any thread.
class AnswerHold {
 public:
  explicit AnswerHold(std::string_view peer_host);
  AnswerHold(const AnswerHold&) = delete;
  AnswerHold& operator=(const AnswerHold&) = delete;

  // How a statement is to run, decided by admit().
  struct Admission {
    // Past its address's share: refused with this text (kShareBusyMessage).
    std::optional<std::string> refusal;
    // It would wait in a full pool and queue: refused with kServerBusyMessage unless it is
    // answered without the pool.
    bool pool_full = false;
    Lane lane = Lane::Statements;
    // Who its reads are for: its address's share of each database's reader slots, with ADMIN's
    // rights (the reserve) while the address is not crowded.
    statement::ReaderCaller reader;
  };

  // Admits a statement: one that sees or stops the running statements (`controls`) runs on the
  // administrators' lane and takes no place; any other takes a place of its address's share,
  // held until this hold is dropped or admitted again.
  Admission admit(bool controls);

  // Counts `bytes` more of the answer (AnswerCharge): false when the caller must drop it and
  // send the busy refusal instead. An address served as the administrator is bound by the
  // budget alone.
  bool charge(std::uint64_t bytes) {
    if (!must_send_) return answers_.charge(bytes, administrator_);
    answers_.count(bytes);
    return true;
  }
  // The statement changed the data: its answer goes whatever the budget holds (a refusal would
  // tell the client its write failed), and is only counted.
  void answers_a_write() { must_send_ = true; }
  // Gives back what is counted of the answer (the bytes went to the socket, or were dropped).
  void discharge() { answers_.reset(); }
  std::uint64_t charged() const { return answers_.held(); }

 private:
  std::string name_;
  std::optional<ShareHold> place_;
  // Whether admit() served the statement as the administrator (its address had few in flight).
  bool administrator_ = true;
  bool must_send_ = false;
  AnswerCharge answers_{name_};
};

}  // namespace lumivale::server::http
