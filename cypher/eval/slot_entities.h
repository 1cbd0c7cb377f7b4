// Reading graph entities out of row slots: the node a slot holds, whether a slot binds a node, and
// the relationships bound by a set of slots (relationship uniqueness within one pattern).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_set>

#include "cypher/frame/slot_value.h"

namespace lumivale::cypher::eval {

// The node id the slot holds (an id slot, or a boxed Node or NodeRef); anything else is the Type
// error "expected node, got " + the value's type name.
std::uint64_t slot_node_id(const frame::SlotValue& slot);

// The node id when the slot binds a node, none otherwise.
std::optional<std::uint64_t> slot_bound_node(const frame::SlotValue& slot);

// Relationship ids bound in the given slots of the row: relationship references and values, the
// relationship of a one-hop path, and the relationships of lists and paths held there.
void collect_bound_relationship_ids(std::span<const frame::SlotValue> row,
                                    std::span<const std::size_t> slots,
                                    std::unordered_set<std::uint64_t>& out);

}  // namespace lumivale::cypher::eval
