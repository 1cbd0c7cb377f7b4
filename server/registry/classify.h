// Questions every front end asks of a statement text before it runs it, answered from the raw
// text without parsing: may it write, is it a server administration command, may its plan be
// cached. ASCII letters compare without regard to case; the answers never fail. They steer how a
// statement is run, never whether a user may run it (that is decided from the compiled plan).
#pragma once

#include <cstddef>
#include <string_view>

#include "cypher/session/plan_cache.h"

namespace lumivale::server::registry {

// True when the statement may write: a write keyword as a whole word (string literals and comments
// included), a writing procedure family of apoc, or a ".write(" procedure of the algorithm
// namespaces. Answers are cached by exact text, per thread and process-wide.
bool is_write_query(std::string_view text);

// True when the trimmed statement begins with a user, database or alias administration command.
bool is_admin_command(std::string_view text);

// The plan cache's own rule (the cache lives with the session API).
using cypher::session::should_bypass_plan_cache;

// Both write-decision caches are emptied whole when they hold this many texts and one more is
// to be stored.
inline constexpr std::size_t kWriteDecisionCacheCapacity = 2048;

// Entries of the calling thread's and of the shared write-decision cache (for tests).
std::size_t thread_write_cache_size();
std::size_t shared_write_cache_size();

}  // namespace lumivale::server::registry
