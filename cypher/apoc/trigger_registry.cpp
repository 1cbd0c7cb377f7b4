#include "cypher/apoc/trigger_registry.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

namespace lumivale::cypher::apoc_trigger {
namespace {

std::shared_mutex& registry_lock() {
  static std::shared_mutex lock;
  return lock;
}

std::vector<Trigger>& registry() {
  static std::vector<Trigger> triggers;
  return triggers;
}

Trigger copy_of(const Trigger& t) {
  Trigger out{t.name, t.query, {}, {}, t.paused};
  for (const auto& [k, v] : t.selector) out.selector.emplace(k, v.clone());
  for (const auto& [k, v] : t.params) out.params.emplace(k, v.clone());
  return out;
}

}  // namespace

void install_trigger(Trigger trigger) {
  std::unique_lock lock(registry_lock());
  auto& all = registry();
  auto it = std::find_if(all.begin(), all.end(),
                         [&](const Trigger& t) { return t.name == trigger.name; });
  if (it != all.end()) {
    *it = std::move(trigger);
  } else {
    all.push_back(std::move(trigger));
  }
}

bool remove_trigger(std::string_view name) {
  std::unique_lock lock(registry_lock());
  auto& all = registry();
  const auto before = all.size();
  std::erase_if(all, [&](const Trigger& t) { return t.name == name; });
  return all.size() != before;
}

void remove_all_triggers() {
  std::unique_lock lock(registry_lock());
  registry().clear();
}

std::vector<Trigger> list_triggers() {
  std::vector<Trigger> out;
  {
    std::shared_lock lock(registry_lock());
    for (const Trigger& t : registry()) out.push_back(copy_of(t));
  }
  std::sort(out.begin(), out.end(),
            [](const Trigger& a, const Trigger& b) { return a.name < b.name; });
  return out;
}

bool any_active_trigger() {
  std::shared_lock lock(registry_lock());
  const auto& all = registry();
  return std::any_of(all.begin(), all.end(), [](const Trigger& t) { return !t.paused; });
}

}  // namespace lumivale::cypher::apoc_trigger
