#include "cypher/procedure/registry.h"

#include <array>
#include <string>
#include <unordered_map>

namespace lumivale::cypher::procedure {
namespace {

struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

using Registry = std::unordered_map<std::string, ProcedureEntry, NameHash, std::equal_to<>>;

Registry& thread_registry() {
  thread_local Registry registry;
  return registry;
}

constexpr std::array<std::string_view, 6> kTypeNames = {"STRING", "INTEGER", "FLOAT",
                                                        "NUMBER", "BOOLEAN", "ANY"};

}  // namespace

std::string_view procedure_type_name(ProcedureType type) {
  const auto i = static_cast<std::size_t>(type);
  return i < kTypeNames.size() ? kTypeNames[i] : "ANY";
}

std::optional<ProcedureType> parse_procedure_type(std::string_view text) {
  if (text.ends_with('?')) text.remove_suffix(1);
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (std::size_t i = 0; i < kTypeNames.size(); ++i) {
    if (upper == kTypeNames[i]) return static_cast<ProcedureType>(i);
  }
  return std::nullopt;
}

std::optional<ProcedureEntry> lookup_procedure(std::string_view name) {
  const Registry& registry = thread_registry();
  if (registry.empty()) return std::nullopt;
  const auto it = registry.find(name);
  if (it == registry.end()) return std::nullopt;
  return it->second;
}

void register_procedure(std::string name, ProcedureEntry entry) {
  thread_registry().insert_or_assign(std::move(name), std::move(entry));
}

void clear_procedures() { thread_registry().clear(); }

}  // namespace lumivale::cypher::procedure
