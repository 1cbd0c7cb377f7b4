#include "cypher/session/write_query_hook.h"

#include <atomic>
#include <memory>

namespace lumivale::cypher::session {
namespace {

// Filled once and never emptied: the hook lives as long as the process, so job threads may call
// it without holding anything.
std::atomic<const WriteQueryHook*> hook_slot{nullptr};

}  // namespace

void set_write_query_hook(WriteQueryHook hook) {
  auto owned = std::make_unique<const WriteQueryHook>(std::move(hook));
  const WriteQueryHook* expected = nullptr;
  if (hook_slot.compare_exchange_strong(expected, owned.get(), std::memory_order_acq_rel)) {
    owned.release();  // NOLINT(bugprone-unused-return-value): kept for the process's lifetime
  }
}

bool write_query_hook_installed() { return hook_slot.load(std::memory_order_acquire) != nullptr; }

std::optional<std::string> run_write_query_hook(const WriteQueryRequest& request) {
  const WriteQueryHook* hook = hook_slot.load(std::memory_order_acquire);
  if (hook == nullptr) return std::string("no write-query hook is installed");
  return (*hook)(request);
}

void replace_write_query_hook_for_testing(WriteQueryHook hook) {
  if (!hook) {
    hook_slot.store(nullptr, std::memory_order_release);
    return;
  }
  hook_slot.store(new const WriteQueryHook(std::move(hook)), std::memory_order_release);
}

}  // namespace lumivale::cypher::session
