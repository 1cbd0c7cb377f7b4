#include "cypher/apoc_base/trigger_registry.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <shared_mutex>

namespace lumivale::cypher::apoc_trigger {
namespace {

struct Registry {
  std::shared_mutex lock;
  std::vector<Trigger> triggers;
  // Unpaused triggers over all databases, changed under the write lock: every writing statement
  // asks for active triggers, and most processes have none.
  std::atomic<std::size_t> active{0};
  // The databases with an unpaused trigger, so the question costs one lookup however many
  // triggers other databases have.
  std::map<std::string, std::size_t, std::less<>> active_by_database;
};

Registry& registry() {
  static Registry r;
  return r;
}

// Called with the write lock held after every change.
void recount(Registry& r) {
  r.active_by_database.clear();
  std::size_t active = 0;
  for (const Trigger& t : r.triggers) {
    if (t.paused) continue;
    ++active;
    ++r.active_by_database[t.database];
  }
  r.active.store(active, std::memory_order_release);
}

auto find(std::vector<Trigger>& all, std::string_view database, std::string_view name) {
  return std::find_if(all.begin(), all.end(), [&](const Trigger& t) {
    return t.name == name && t.database == database;
  });
}

}  // namespace

Trigger clone_trigger(const Trigger& t) {
  Trigger out{t.name, t.query, {}, {}, t.paused, t.database};
  for (const auto& [k, v] : t.selector) out.selector.emplace(k, v.clone());
  for (const auto& [k, v] : t.params) out.params.emplace(k, v.clone());
  return out;
}

std::optional<Trigger> add_trigger(Trigger trigger) {
  Registry& r = registry();
  std::optional<Trigger> replaced;
  std::unique_lock lock(r.lock);
  auto it = find(r.triggers, trigger.database, trigger.name);
  if (it != r.triggers.end()) {
    replaced = std::move(*it);
    r.triggers.erase(it);
  }
  r.triggers.push_back(std::move(trigger));
  recount(r);
  return replaced;
}

std::optional<Trigger> remove_trigger(std::string_view database, std::string_view name) {
  Registry& r = registry();
  std::unique_lock lock(r.lock);
  auto it = find(r.triggers, database, name);
  if (it == r.triggers.end()) return std::nullopt;
  std::optional<Trigger> removed = std::move(*it);
  r.triggers.erase(it);
  recount(r);
  return removed;
}

std::vector<Trigger> take_all_triggers(std::string_view database) {
  Registry& r = registry();
  std::vector<Trigger> taken;
  std::unique_lock lock(r.lock);
  std::vector<Trigger> kept;
  for (Trigger& t : r.triggers) {
    (t.database == database ? taken : kept).push_back(std::move(t));
  }
  r.triggers = std::move(kept);
  recount(r);
  return taken;
}

std::optional<Trigger> set_trigger_paused(std::string_view database, std::string_view name,
                                          bool paused) {
  Registry& r = registry();
  std::unique_lock lock(r.lock);
  auto it = find(r.triggers, database, name);
  if (it == r.triggers.end()) return std::nullopt;
  it->paused = paused;
  recount(r);
  return clone_trigger(*it);
}

std::vector<Trigger> list_triggers(std::string_view database) {
  Registry& r = registry();
  std::vector<Trigger> out;
  {
    std::shared_lock lock(r.lock);
    for (const Trigger& t : r.triggers) {
      if (t.database == database) out.push_back(clone_trigger(t));
    }
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Trigger& a, const Trigger& b) { return a.name < b.name; });
  return out;
}

bool any_active_trigger(std::string_view database) {
  Registry& r = registry();
  if (r.active.load(std::memory_order_acquire) == 0) return false;
  std::shared_lock lock(r.lock);
  return r.active_by_database.find(database) != r.active_by_database.end();
}

}  // namespace lumivale::cypher::apoc_trigger
