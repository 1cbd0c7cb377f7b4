#include "cypher/session/admin_check.h"

#include <atomic>
#include <memory>
#include <string>

#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/running_statements.h"

namespace lumivale::cypher::session {
namespace {

// Whether the statements the thread starts run for the holder of the API key (set with its
// session user); each statement keeps the answer in its context.
thread_local bool t_by_api_key = false;

// Filled once and never emptied (outside tests): statements on any thread may be reading them.
std::atomic<const AdminCheck*> check_slot{nullptr};
std::atomic<const WriteCheck*> write_slot{nullptr};

template <class Check>
void fill_once(std::atomic<const Check*>& slot, Check check) {
  auto owned = std::make_unique<const Check>(std::move(check));
  const Check* expected = nullptr;
  if (slot.compare_exchange_strong(expected, owned.get(), std::memory_order_acq_rel)) {
    owned.release();  // NOLINT(bugprone-unused-return-value): kept for the process's lifetime
  }
}

template <class Check>
void replace(std::atomic<const Check*>& slot, Check check) {
  if (!check) {
    slot.store(nullptr, std::memory_order_release);
    return;
  }
  // The replaced check stays alive: a statement may still be calling it.
  slot.store(new const Check(std::move(check)), std::memory_order_release);
}

// The running statement's caller, as the checks see it.
Principal statement_caller();

// Whether the check in `slot` lets the running statement's caller through; an empty slot does.
template <class Check>
bool passes(const std::atomic<const Check*>& slot) {
  const Check* check = slot.load(std::memory_order_acquire);
  return check == nullptr || (*check)(statement_caller());
}

}  // namespace

void set_session_by_api_key(bool by_api_key) { t_by_api_key = by_api_key; }

bool session_by_api_key() { return t_by_api_key; }

namespace {

Principal statement_caller() {
  const eval::QueryContext* context = eval::current_query_context();
  Principal caller;
  if (context != nullptr && !context->session_user.empty()) caller.user = context->session_user;
  // The statement's own answer: a parallel worker's thread never had the caller's flag set.
  caller.by_api_key = context != nullptr ? context->by_api_key : t_by_api_key;
  return caller;
}

}  // namespace

void set_admin_check(AdminCheck check) {
  fill_once(check_slot, std::move(check));
  // The list of running statements shows an administrator every one of them.
  eval::set_statement_admin_check(&caller_may_administer);
}

void require_admin_privilege() {
  if (!passes(check_slot)) throw CypherError::semantic("admin privilege required");
}

bool caller_may_administer() { return passes(check_slot); }

bool principal_may_administer(const Principal& who) {
  const AdminCheck* check = check_slot.load(std::memory_order_acquire);
  return check == nullptr || (*check)(who);
}

Principal statement_principal() { return statement_caller(); }

bool caller_may_change(const Principal& owner) {
  const Principal caller = statement_caller();
  if (caller.user == owner.user && caller.by_api_key == owner.by_api_key) return true;
  return caller_may_administer();
}

void set_write_check(WriteCheck check) { fill_once(write_slot, std::move(check)); }

void require_write_privilege() {
  if (!passes(write_slot)) throw CypherError::semantic("write privilege required");
}

void replace_admin_check_for_testing(AdminCheck check) {
  replace(check_slot, std::move(check));
  eval::set_statement_admin_check(&caller_may_administer);
}

void replace_write_check_for_testing(WriteCheck check) { replace(write_slot, std::move(check)); }

}  // namespace lumivale::cypher::session
