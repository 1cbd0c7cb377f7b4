// The virtual nodes the procedures of the running statement handed out, by id, so that startNode
// and endNode of a virtual relationship give the node itself: a reference to a virtual id has
// nothing behind it in the store. The table is the statement's, whichever thread pulls it (a
// thread's own outside any statement). Virtual ids are never reused, so a kept entry is never
// wrong; the table is dropped at the end of each statement and emptied whenever it outgrows its
// bound (then only the later nodes are found).
#pragma once

#include <cstdint>
#include <optional>

#include "cypher/cypher_value.h"

namespace lumivale::cypher::eval {

// Keeps a copy of the node, which must carry a virtual id (from 2^62).
void remember_virtual_node(const NodeValue& node);

// The kept node of that id as a full node value, none when none is kept.
std::optional<CypherValue> find_virtual_node(std::uint64_t id);

// Drops every kept node of the running statement and of this thread.
void forget_virtual_nodes();

}  // namespace lumivale::cypher::eval
