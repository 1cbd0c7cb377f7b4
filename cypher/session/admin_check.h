// Whether the user a statement runs as may change what runs on the server's behalf (triggers), or
// write outside the graph.
// A front end with users fills the slot once; checking at the procedure itself also covers
// statements that reach it through nested Cypher (apoc.cypher.doIt, a job, a trigger), which the
// front end's gate on the outer plan cannot see.
#pragma once

#include <functional>

#include "cypher/session/principal.h"

namespace lumivale::cypher::session {

// True when `caller` may administer; callable from any thread.
using AdminCheck = std::function<bool(const Principal& caller)>;

// Fills the slot when it is empty; otherwise keeps the first.
void set_admin_check(AdminCheck check);

// Throws CypherError Semantic "admin privilege required" unless the running statement's caller (its
// session user, and whether it came by the API key) may administer. Everyone may while the slot is
// empty (a process without users).
void require_admin_privilege();

// Whether the running statement's caller may administer (true while the slot is empty), without
// throwing: for a procedure that keeps what an administrator made out of other users' reach.
bool caller_may_administer();

// Whether `who` may administer now (true while the slot is empty): for work that finishes away
// from the statement that began it (a training job storing its model), which must not act on a
// right its caller lost meanwhile.
bool principal_may_administer(const Principal& who);

// The running statement's caller: its session user (none without one) and whether it came by the
// API key. What a caller makes for later statements (a projected graph, a pipeline) records it as
// its owner.
Principal statement_principal();

// Whether the running statement's caller may change or drop what `owner` made: the owner itself
// (the same user, by the same way in) or a caller that may administer.
bool caller_may_change(const Principal& owner);

// The same for writing outside the graph: files an export writes, the process-wide values and
// jobs. Those are no graph writes, so the front end's gate on the plan lets them pass; the check
// is made where the change happens. True for a caller that may write the graph.
using WriteCheck = std::function<bool(const Principal& caller)>;
void set_write_check(WriteCheck check);
// Throws CypherError Semantic "write privilege required" unless the running statement's caller
// may write. Everyone may while the slot is empty.
void require_write_privilege();

// Test hooks: fill the slot whatever it holds (an empty function empties it).
void replace_admin_check_for_testing(AdminCheck check);
void replace_write_check_for_testing(WriteCheck check);

}  // namespace lumivale::cypher::session
