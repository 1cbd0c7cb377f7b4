// Small graph edits the updating apoc.* procedures share, each counted in the statement's
// statistics the way the procedures report it.
#pragma once

#include <cstdint>
#include <string_view>

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::apoc_procedures {

// Adds the label unless the node already carries one of that name (byte for byte); returns
// whether it added it. A node that cannot be read is given the label all the same, so the store's
// own error for a missing node is the one reported.
bool add_label_if_missing(core::GraphAccess& graph, std::uint64_t node, std::string_view label);

// add_label_if_missing, adding one to labels_added when it added the label.
bool add_label_counted(core::GraphAccess& graph, std::uint64_t node, std::string_view label);

}  // namespace lumivale::cypher::apoc_procedures
