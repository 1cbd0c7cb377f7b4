// The two limits every long-running part of a statement obeys: the statement's deadline (from the
// installed query context) and the server's memory limit (process-wide, set once at start-up).
#pragma once

#include <cstdint>

namespace lumivale::cypher::eval {

inline constexpr char kQueryTimedOutMessage[] = "query timed out (exceeded LUMIVALE_QUERY_TIMEOUT)";
inline constexpr char kMemoryLimitMessage[] =
    "query exceeded server memory limit \u2014 try adding a more selective WHERE clause, a LIMIT, "
    "or rewriting the query so the planner can avoid a full scan";

// Sets the process-wide memory limit in bytes; 0 turns the check off. Called before queries run.
void set_memory_limit_bytes(std::uint64_t bytes);
std::uint64_t memory_limit_bytes();

// Throws the Runtime time-out error when the installed context's deadline is at or before now.
void check_deadline();

// The deadline test, then the memory test: the resident set is read from the system on the 1st,
// 257th, 513th ... check of the process (a failed read counts as 0) and reused in between; more
// than the limit throws the Runtime memory error.
void check_query_limits();

// Forgets the cached resident set and restarts the check count (tests only).
void reset_memory_check_state_for_tests();

}  // namespace lumivale::cypher::eval
