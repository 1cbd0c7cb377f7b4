// Building full graph values from stored records: property decoding by key name, and the
// materialised Node and Edge values that results, procedures and functions work with.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "core/graph/compact_props.h"
#include "core/graph/records.h"
#include "core/interner.h"
#include "cypher/cypher_value.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::eval {

// One walk over a record's compact property bytes. Borrows the bytes and the interner.
struct PropertyCursor {
  PropertyCursor(const core::CompactProps& props, const core::Interner& interner)
      : iter(props.iter()), interner(&interner) {}
  core::CompactPropsIter iter;
  const core::Interner* interner;
};

// The next (key name, value); none at the end, after the record's count, at a malformed entry or
// at a key id the interner does not hold.
std::optional<std::pair<std::string, core::PropertyValue>> decode_next_property(
    PropertyCursor& cursor);

// The record's properties by name; when a key occurs twice the entry decoded last wins.
core::PropertyMap materialize_properties(const core::CompactProps& props,
                                         const core::Interner& interner);

// A Node from a record's parts; label ids are resolved in stored order.
CypherValue materialize_node_parts(std::uint64_t id, std::span<const std::uint32_t> label_ids,
                                   const core::CompactProps& props, const core::Interner& interner);

// An Edge from a record's parts.
CypherValue materialize_edge_parts(std::uint64_t id, std::uint32_t type_id, std::uint64_t source,
                                   std::uint64_t target, const core::CompactProps& props,
                                   const core::Interner& interner);

// A Node with the record's id, its label names in stored order and its properties by name.
CypherValue materialize_node(const core::NodeRecord& record, const core::GraphAccess& graph);
// An Edge with the record's ids, its type name and its properties by name.
CypherValue materialize_edge(const core::EdgeRecord& record, const core::GraphAccess& graph);

}  // namespace lumivale::cypher::eval

namespace lumivale::cypher::eval {

// Consumes the value; every reference in it, inside lists, maps and paths too, becomes a full
// Node or Edge. Never fails: a node that cannot be read (deleted earlier in the statement, or not
// visible) becomes null; a relationship that cannot be read keeps its ids and type and has no
// properties. (Defined in materialize_value.cpp.)
CypherValue materialize_value(CypherValue value, const core::GraphAccess& graph);

}  // namespace lumivale::cypher::eval
