#include "cypher/settings/settings.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace lumivale::cypher::settings {
namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string, SettingRecord> records;
};

Registry& registry() {
  static Registry* r = new Registry();
  return *r;
}

}  // namespace

void register_setting(std::string name, std::string value, std::string default_value,
                      std::string description) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  SettingRecord rec{name, std::move(value), std::move(default_value), std::move(description),
                    false};
  r.records.insert_or_assign(std::move(name), std::move(rec));
}

std::vector<SettingRecord> all_settings() {
  std::vector<SettingRecord> out;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    for (const auto& [name, rec] : r.records) out.push_back(rec);
  }
  out.push_back(
      {"internal.cypher.dialect", "cypher5", "cypher5", "Cypher dialect of the engine.", false});
  out.push_back(
      {"internal.engine.version", "0.8.2", "0.8.2", "Version of the query engine.", false});
  std::sort(out.begin(), out.end(),
            [](const SettingRecord& a, const SettingRecord& b) { return a.name < b.name; });
  return out;
}

}  // namespace lumivale::cypher::settings
