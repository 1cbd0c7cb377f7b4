// The debug form of a store error: the kind's name and its payload as declared, for diagnosis
// (the server program prints it when start-up fails on a storage error). Clients are always
// answered with the message text, never with this form.
#pragma once

#include <cstdint>
#include <ostream>

#include "core/graph/graph_error.h"

namespace lumivale::core {

// Appends NodeNotFound(NodeId(42)), SlotTombstoned { page_id: 12, slot_idx: 4 },
// HeaderChecksumMismatch, …: texts and paths quoted with \" \\ \n \r \t \0 and \u{…} escapes.
// Returns false when the sink failed; writing stops at the first failure.
bool fmt_graph_error_debug(std::ostream& sink, const GraphError& error);

// NodeId(7) and EdgeId(7).
bool fmt_node_id_debug(std::ostream& sink, std::uint64_t node_id);
bool fmt_edge_id_debug(std::ostream& sink, std::uint64_t edge_id);

// The debug form as a string.
std::string graph_error_debug_text(const GraphError& error);

}  // namespace lumivale::core
