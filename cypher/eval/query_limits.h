// The two limits every long-running part of a statement obeys: the statement's deadline (from the
// installed query context) and the server's memory limit (process-wide, set once at start-up).
#pragma once

#include <cstdint>
#include <new>

#include "cypher/statement_deadline.h"

namespace lumivale::cypher {
class CypherError;
}

namespace lumivale::cypher::eval {

using cypher::kQueryTimedOutMessage;
inline constexpr char kMemoryLimitMessage[] =
    "query exceeded server memory limit \u2014 try adding a more selective WHERE clause, a LIMIT, "
    "or rewriting the query so the planner can avoid a full scan";

// The error of a statement ended because nobody waits for it any more.
inline constexpr char kQueryCancelledMessage[] = "query cancelled: its client went away";

// Throws the Runtime time-out error when the installed context's deadline is at or before now,
// and the Runtime cancel error once the installed context's cancel flag is set.
void check_deadline();

struct QueryContext;

// The statement's deadline, cancel flag and termination as the thread running it holds them, for
// the pool's workers to test while it waits for their share of a long phase (a sort, a hand-over,
// the making of records or of groups): a worker holds no context of its own there, or another
// statement's, where check_deadline would find no deadline. Taken on the statement's thread; the
// context must outlive the watch.
class DeadlineWatch {
 public:
  DeadlineWatch();
  // check_deadline against the statement's context, on whichever thread calls it.
  void check() const;
  // check() on every 4096th call with the same counter (one per thread or range).
  void tick(std::uint32_t& counter) const {
    if ((++counter & 4095) == 0) check();
  }

 private:
  const QueryContext* owner_;
};

// The deadline test, then the guard of the process-wide memory limit that start-up sets
// (core::set_memory_limit; 0 turns the test off) over what no statement accounts: the resident set
// is read from the system on the 1st, 257th, 513th ... sampled check of the process (a failed read
// counts as 0) and reused in between; a reading over the limit is confirmed by a fresh one, taken
// after freed pages went back to the system, before the Runtime memory error is thrown.
void check_query_limits();

// The memory guard with the resident set read now (no sample reused); for a part of a statement
// that knows its own memory has grown a lot since the last test.
void check_memory_now();

// Throws the Runtime memory error.
[[noreturn]] void throw_memory_limit_error();

// Whether the error ends the statement whatever route answers it: its deadline passed, it was
// cancelled or its transaction terminated, or the server is shutting down. A route that hands the
// statement to another on an error of its own lets these through.
bool ends_statement(const CypherError& e);

// Runs `step`; an allocation that fails inside it (std::bad_alloc) comes out as the Runtime memory
// error, raised once the step's own memory has been released by the unwinding.
template <class Step>
decltype(auto) out_of_memory_as_error(Step&& step) {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    throw_memory_limit_error();
  }
}

// Restarts the sampled-check count (tests only).
void reset_memory_check_state_for_tests();

}  // namespace lumivale::cypher::eval
