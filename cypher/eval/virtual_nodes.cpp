#include "cypher/eval/virtual_nodes.h"

#include <unordered_map>

namespace lumivale::cypher::eval {
namespace {

// Enough for the virtual graphs a statement builds by hand; past it the table starts over rather
// than hold a whole generated graph twice.
constexpr std::size_t kMaximumKept = std::size_t{1} << 16;

std::unordered_map<std::uint64_t, NodeValue>& kept() {
  thread_local std::unordered_map<std::uint64_t, NodeValue> table;
  return table;
}

}  // namespace

void remember_virtual_node(const NodeValue& node) {
  auto& table = kept();
  if (table.size() >= kMaximumKept) table.clear();
  table.insert_or_assign(node.id, node);
}

std::optional<CypherValue> find_virtual_node(std::uint64_t id) {
  auto& table = kept();
  if (table.empty()) return std::nullopt;
  const auto it = table.find(id);
  if (it == table.end()) return std::nullopt;
  return CypherValue::node(it->second);
}

void forget_virtual_nodes() {
  auto& table = kept();
  if (!table.empty()) table.clear();
}

}  // namespace lumivale::cypher::eval
