// The statement settings that every front end applies alike (Bolt, HTTP and those to come), set
// once at start-up from the configuration.
#pragma once

#include <chrono>
#include <optional>

namespace lumivale::server {

struct ServerSettings {
  // The process query time limit (db.transaction.timeout).
  std::optional<std::chrono::milliseconds> query_timeout;
  // The slow-query threshold (db.logs.query.threshold).
  std::optional<std::chrono::milliseconds> slow_query_threshold;
  // Whether DROP DATABASE is permitted (server.databases.allow_drop).
  bool allow_drop_database = false;
  // The longest an explicit transaction, read or write, stays open (db.transaction.max_duration):
  // a client's own time limit may shorten it, never lengthen it, since the transaction holds the
  // writer lock or a reader slot that other clients need. None: unbounded.
  std::optional<std::chrono::milliseconds> transaction_timeout = kDefaultTransactionTimeout;
  // A cheap autocommit read whose plan is cached is answered on the I/O thread, for at most this
  // long (statement/inline_read.h); zero still tries it there but sends it to the blocking pool
  // at its first deadline check. None: every statement goes to the blocking pool.
  std::optional<std::chrono::microseconds> inline_read_budget = kDefaultInlineReadBudget;
  // A result stream whose client takes nothing for this long is closed and its reader slot freed:
  // on Bolt no PULL or DISCARD, on gRPC no item read while the statement waits for room. None:
  // streams stay open while their connection lives.
  std::optional<std::chrono::milliseconds> idle_stream_timeout = kDefaultIdleStreamTimeout;

  static constexpr std::chrono::milliseconds kDefaultTransactionTimeout{60000};
  static constexpr std::chrono::milliseconds kDefaultIdleStreamTimeout{60000};
  // How long an inline read may run on the I/O thread; past it the statement goes on (or, when
  // its engine work was cut short, starts again) on the blocking pool.
  static constexpr std::chrono::microseconds kDefaultInlineReadBudget{500};
};

}  // namespace lumivale::server
