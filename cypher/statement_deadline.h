// The running statement's deadline as the compile steps below the evaluator see it: the parser
// and the checks cannot reach the query context, so its guard lends them the deadline here.
#pragma once

#include <cstdint>
#include <optional>

namespace lumivale::cypher {

inline constexpr char kQueryTimedOutMessage[] = "query timed out (exceeded LUMIVALE_QUERY_TIMEOUT)";

// Points this thread at the deadline of the statement it runs (nullptr: none) and returns the
// previous pointer for the caller to put back. The deadline must outlive the installation; it is
// read where it lives, so a deadline set after installing counts.
const std::optional<std::int64_t>* install_statement_deadline(
    const std::optional<std::int64_t>* deadline);

// Throws the Runtime time-out error when the installed deadline is at or before now.
void check_statement_deadline();

inline constexpr char kServerShuttingDownMessage[] = "query cancelled: the server is shutting down";

// Ends every statement of the process at its next deadline check (shutdown calls it, so a
// statement without a time-out cannot hold the process up for ever); there is no way back.
void cancel_all_statements();
bool all_statements_cancelled();

}  // namespace lumivale::cypher
