// Entity reads from slots.
#include "cypher/eval/slot_entities.h"

#include <string>

#include "cypher/cypher_error.h"

namespace lumivale::cypher::eval {
namespace {

void collect_value_relationships(const CypherValue& v, std::unordered_set<std::uint64_t>& out) {
  switch (v.kind()) {
    case ValueKind::Edge:
      out.insert(v.as_edge().id);
      break;
    case ValueKind::EdgeRef:
      out.insert(v.as_edge_ref().id);
      break;
    case ValueKind::List:
      for (const CypherValue& e : v.as_list()) collect_value_relationships(e, out);
      break;
    case ValueKind::Path:
      for (const CypherValue& e : v.as_path().edges) collect_value_relationships(e, out);
      break;
    default:
      break;
  }
}

}  // namespace

std::optional<std::uint64_t> slot_bound_node(const frame::SlotValue& slot) {
  if (slot.tag() == frame::SlotTag::NodeRef) return slot.node_id();
  if (slot.tag() == frame::SlotTag::Boxed) {
    const CypherValue& v = slot.boxed_value();
    if (v.is(ValueKind::Node)) return v.as_node().id;
    if (v.is(ValueKind::NodeRef)) return v.as_node_ref().id;
  }
  return std::nullopt;
}

std::uint64_t slot_node_id(const frame::SlotValue& slot) {
  if (auto id = slot_bound_node(slot)) return *id;
  const CypherValue value = frame::slot_to_value(slot);
  throw CypherError::type("expected node, got " + std::string(value.type_name()));
}

void collect_bound_relationship_ids(std::span<const frame::SlotValue> row,
                                    std::span<const std::size_t> slots,
                                    std::unordered_set<std::uint64_t>& out) {
  out.clear();
  for (std::size_t s : slots) {
    if (s >= row.size()) continue;
    const frame::SlotValue& slot = row[s];
    switch (slot.tag()) {
      case frame::SlotTag::EdgeRef:
        out.insert(slot.edge_ref().id);
        break;
      case frame::SlotTag::SingleHop:
        out.insert(slot.hop_edge_id());
        break;
      case frame::SlotTag::Boxed:
        collect_value_relationships(slot.boxed_value(), out);
        break;
      default:
        break;
    }
  }
}

}  // namespace lumivale::cypher::eval
