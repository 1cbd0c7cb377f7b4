#include "cypher/settings/settings.h"

#include <algorithm>
#include <mutex>

namespace lumivale::cypher::settings {
namespace {

// Registration order; names are unique. Never shrinks.
struct Registry {
  std::mutex mutex;
  std::vector<SettingRecord> records;
};

Registry& registry() {
  static Registry* r = new Registry();
  return *r;
}

bool has_name(const std::vector<SettingRecord>& records, std::string_view name) {
  return std::any_of(records.begin(), records.end(),
                     [name](const SettingRecord& r) { return r.name == name; });
}

}  // namespace

void register_setting(std::string name, std::string value, std::string default_value,
                      std::string description) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  for (SettingRecord& rec : r.records) {
    if (rec.name == name) {
      rec.value = std::move(value);
      rec.default_value = std::move(default_value);
      rec.description = std::move(description);
      rec.is_dynamic = false;
      return;
    }
  }
  r.records.push_back(
      {std::move(name), std::move(value), std::move(default_value), std::move(description), false});
}

std::vector<SettingRecord> all_settings() {
  std::vector<SettingRecord> out;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    out = r.records;
  }
  if (!has_name(out, "internal.cypher.dialect")) {
    out.push_back({"internal.cypher.dialect", "opencypher+cypher25", "opencypher+cypher25",
                   "Query dialects accepted by this engine (openCypher with Cypher 25 extensions; "
                   "ISO GQL via the GQL endpoint).",
                   false});
  }
  if (!has_name(out, "internal.engine.version")) {
    out.push_back({"internal.engine.version", "0.8.2", "0.8.2", "Lumivale engine version.", false});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const SettingRecord& a, const SettingRecord& b) { return a.name < b.name; });
  return out;
}

}  // namespace lumivale::cypher::settings
