// Small graph edits the updating apoc.* procedures share, each counted in the statement's
// statistics the way the procedures report it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/graph/property_value.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::apoc {

// Adds the label unless the node already carries one of that name (byte for byte); returns
// whether it added it. A node that cannot be read is given the label all the same, so the store's
// own error for a missing node is the one reported.
bool add_label_if_missing(core::GraphAccess& graph, std::uint64_t node, std::string_view label);

// add_label_if_missing, adding one to labels_added when it added the label.
bool add_label_counted(core::GraphAccess& graph, std::uint64_t node, std::string_view label);

// Every property of the relationship by name, ascending (a later entry of a name replacing an
// earlier one); empty for a relationship the view does not have.
core::PropertyMap relationship_property_map(const core::GraphAccess& graph, std::uint64_t edge);

// What recreate_relationship changes; an unset field keeps the old relationship's.
struct RelationshipChange {
  std::optional<std::string_view> type;
  std::optional<std::uint64_t> start;
  std::optional<std::uint64_t> end;
};

// The one way the refactoring procedures change a relationship's type or endpoints: a new
// relationship with the changed fields and a copy of the old one's properties, then the old one
// deleted. Always a new id, also when nothing changes. Counts one relationship created and one
// deleted only when both writes succeeded; a store error propagates (a relationship made before a
// failed delete stays in the caller's transaction).
std::uint64_t recreate_relationship(core::GraphAccess& graph, std::uint64_t edge,
                                    const RelationshipChange& change);

// A copy of the node: its labels in the node's order and its properties but those named in
// `skip`; with relationships, a copy of each outgoing relationship from the copy, then of each
// incoming one to it (a loop thus gives two). The original is untouched. Counts what it creates;
// store errors propagate. Returns the copy's id.
std::uint64_t clone_node(core::GraphAccess& graph, std::uint64_t node, bool with_relationships,
                         std::span<const std::string> skip);

// detach_delete_node, counting the node and each relationship removed with it as deleted. Store
// errors propagate.
void detach_delete_counted(core::GraphAccess& graph, std::uint64_t node);

}  // namespace lumivale::apoc
