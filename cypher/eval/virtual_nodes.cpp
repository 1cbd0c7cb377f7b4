#include "cypher/eval/virtual_nodes.h"

#include <mutex>
#include <unordered_map>

#include "cypher/eval/query_context.h"

namespace lumivale::cypher::eval {

// A statement's (or, outside any statement, a thread's) kept nodes. Guarded, since the workers of
// a statement share their owner's.
struct VirtualNodeTable {
  std::mutex mutex;
  std::unordered_map<std::uint64_t, NodeValue> nodes;
};

namespace {

// Enough for the virtual graphs a statement builds by hand; past it the table starts over rather
// than hold a whole generated graph twice.
constexpr std::size_t kMaximumKept = std::size_t{1} << 16;

}  // namespace

void remember_virtual_node(const NodeValue& node) {
  VirtualNodeTable& table = *statement_table(&QueryContext::virtual_nodes, true);
  const std::lock_guard lock(table.mutex);
  if (table.nodes.size() >= kMaximumKept) table.nodes.clear();
  table.nodes.insert_or_assign(node.id, node);
}

std::optional<CypherValue> find_virtual_node(std::uint64_t id) {
  VirtualNodeTable* table = statement_table(&QueryContext::virtual_nodes, false);
  if (table == nullptr) return std::nullopt;
  const std::lock_guard lock(table->mutex);
  const auto it = table->nodes.find(id);
  if (it == table->nodes.end()) return std::nullopt;
  return CypherValue::node(it->second);
}

void forget_virtual_nodes() {
  // The statement's is dropped, not emptied: workers that share it keep it until they end.
  if (QueryContext* statement = current_query_context()) statement->virtual_nodes.reset();
  VirtualNodeTable& own = thread_table<VirtualNodeTable>();
  if (!own.nodes.empty()) own.nodes.clear();
}

}  // namespace lumivale::cypher::eval
