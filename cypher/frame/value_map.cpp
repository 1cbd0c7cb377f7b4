// Row <-> named value map conversions and binding look-ups.
#include "cypher/frame/value_map.h"

#include "core/interner.h"
#include "cypher/cypher_error.h"

namespace lumivale::cypher::frame {

NamedValueMap row_to_value_map(const Row& row, std::span<const std::string> names) {
  NamedValueMap map;
  for (std::size_t i = 0; i < names.size() && i < row.size(); ++i) {
    if (row[i].is_null()) continue;
    map.insert_or_assign(names[i], slot_to_value(row[i]));
  }
  return map;
}

Row row_from_value_map(const NamedValueMap& map, const FrameLayout& layout) {
  Row row = acquire_row(layout.size());
  for (const auto& [name, value] : map) {
    if (auto slot = layout.slot_of(name)) row[*slot] = slot_from_value(value.clone());
  }
  return row;
}

Row row_from_value_map_draining(NamedValueMap& map, const FrameLayout& layout) {
  Row row = acquire_row(layout.size());
  for (auto& [name, value] : map) {
    if (auto slot = layout.slot_of(name)) row[*slot] = slot_from_value(std::move(value));
  }
  map.clear();
  return row;
}

std::uint64_t lookup_node_variable(const NamedValueMap& map, std::string_view name) {
  auto it = map.find(name);
  if (it == map.end()) {
    throw CypherError::semantic("variable '" + std::string(name) + "' not found");
  }
  const CypherValue& v = it->second;
  if (v.is(ValueKind::NodeRef)) return v.as_node_ref().id;
  if (v.is(ValueKind::Node)) return v.as_node().id;
  throw CypherError::type("expected node for variable '" + std::string(name) + "', got " +
                          std::string(v.type_name()));
}

std::optional<std::unordered_set<std::uint32_t>> relationship_type_id_filter(
    const core::Interner& interner, std::span<const std::string> type_names) {
  if (type_names.empty()) return std::nullopt;
  std::unordered_set<std::uint32_t> ids;
  for (const auto& name : type_names) {
    if (auto id = interner.lookup(name)) ids.insert(*id);
  }
  return ids;
}

}  // namespace lumivale::cypher::frame
