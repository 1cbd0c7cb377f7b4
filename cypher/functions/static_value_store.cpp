#include "cypher/functions/static_value_store.h"

#include <map>
#include <mutex>
#include <shared_mutex>

namespace lumivale::cypher::functions {
namespace {

struct Store {
  std::shared_mutex lock;
  std::map<std::string, CypherValue, std::less<>> values;
};

Store& store() {
  static Store s;
  return s;
}

}  // namespace

std::optional<CypherValue> static_store_get(std::string_view key) {
  Store& s = store();
  std::shared_lock guard(s.lock);
  const auto it = s.values.find(key);
  if (it == s.values.end()) return std::nullopt;
  return it->second;
}

std::optional<CypherValue> static_store_set(std::string_view key, const CypherValue& value) {
  Store& s = store();
  std::unique_lock guard(s.lock);
  std::optional<CypherValue> previous;
  const auto it = s.values.find(key);
  if (it != s.values.end()) {
    previous = std::move(it->second);
    if (value.is_null()) {
      s.values.erase(it);
    } else {
      it->second = value;
    }
  } else if (!value.is_null()) {
    s.values.emplace(std::string(key), value);
  }
  return previous;
}

std::vector<std::pair<std::string, CypherValue>> static_store_with_prefix(std::string_view prefix) {
  Store& s = store();
  std::shared_lock guard(s.lock);
  std::vector<std::pair<std::string, CypherValue>> out;
  for (auto it = s.values.lower_bound(prefix); it != s.values.end(); ++it) {
    if (!std::string_view(it->first).starts_with(prefix)) break;
    out.emplace_back(it->first, it->second);
  }
  return out;
}

}  // namespace lumivale::cypher::functions
