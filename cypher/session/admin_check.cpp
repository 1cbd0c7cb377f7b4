#include "cypher/session/admin_check.h"

#include <atomic>
#include <memory>
#include <string>

#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"

namespace lumivale::cypher::session {
namespace {

// Whether the statements the thread starts run for the holder of the API key (set with its
// session user); each statement keeps the answer in its context.
thread_local bool t_by_api_key = false;

// Filled once and never emptied (outside tests): statements on any thread may be reading it.
std::atomic<const AdminCheck*> check_slot{nullptr};

}  // namespace

void set_session_by_api_key(bool by_api_key) { t_by_api_key = by_api_key; }

bool session_by_api_key() { return t_by_api_key; }

void set_admin_check(AdminCheck check) {
  auto owned = std::make_unique<const AdminCheck>(std::move(check));
  const AdminCheck* expected = nullptr;
  if (check_slot.compare_exchange_strong(expected, owned.get(), std::memory_order_acq_rel)) {
    owned.release();  // NOLINT(bugprone-unused-return-value): kept for the process's lifetime
  }
}

void require_admin_privilege() {
  const AdminCheck* check = check_slot.load(std::memory_order_acquire);
  if (check == nullptr) return;
  const eval::QueryContext* context = eval::current_query_context();
  Principal caller;
  if (context != nullptr && !context->session_user.empty()) caller.user = context->session_user;
  // The statement's own answer: a parallel worker's thread never had the caller's flag set.
  caller.by_api_key = context != nullptr ? context->by_api_key : t_by_api_key;
  if (!(*check)(caller)) throw CypherError::semantic("admin privilege required");
}

void replace_admin_check_for_testing(AdminCheck check) {
  if (!check) {
    check_slot.store(nullptr, std::memory_order_release);
    return;
  }
  // The replaced check stays alive: a statement may still be calling it.
  check_slot.store(new const AdminCheck(std::move(check)), std::memory_order_release);
}

}  // namespace lumivale::cypher::session
