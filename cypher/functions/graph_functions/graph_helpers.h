// What the graph-aware functions share: reading arguments as nodes, relationships and property
// maps, the texts of values, relationship filters and counts, fingerprints, JSON of values, and
// the ids of virtual nodes. Nothing here raises an error: a wrong argument or an entity that does
// not exist is an empty answer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/cypher_value.h"
#include "cypher/functions/json.h"

namespace lumivale::core {
class GraphAccess;
struct EdgeRecord;
}  // namespace lumivale::core

namespace lumivale::cypher::functions::graph_functions {

// The argument at `i`, or nullptr when the call has fewer.
inline const CypherValue* arg(std::span<const CypherValue> args, std::size_t i) {
  return i < args.size() ? &args[i] : nullptr;
}
inline bool is_kind(const CypherValue* v, ValueKind kind) { return v != nullptr && v->is(kind); }

// A Node or NodeRef's id, or a non-negative Integer taken as one; none otherwise.
std::optional<std::uint64_t> node_id_of(const CypherValue* value);
// An Edge or EdgeRef's id; none otherwise (integers included).
std::optional<std::uint64_t> relationship_id_of(const CypherValue* value);

// A Map itself, a Node or Edge value's own properties, a reference's stored properties; none for
// other values and for a reference to nothing.
std::optional<CypherValue::Map> entity_properties(const core::GraphAccess& graph,
                                                  const CypherValue* value);

// A String's own text, any other value its display text.
std::string value_to_string(const CypherValue& value);
// value_to_string of each element of a List; empty for anything else.
std::vector<std::string> values_to_strings(const CypherValue* list);

// A relationship filter: a type (any when none) and a direction code (0 incoming, 1 outgoing,
// 2 outgoing then incoming, each asked separately).
struct DirectionFilter {
  std::optional<std::string> type;
  std::uint8_t direction = 2;
};
// "KNOWS>" outgoing, "<KNOWS" incoming (">" tested first), "KNOWS" both, after trimming; an empty
// text or a non-string any type in both directions.
DirectionFilter parse_direction_filter(const CypherValue* value);
DirectionFilter parse_direction_filter(std::string_view text);
// The pieces of a "|"-separated list, each trimmed and parsed; empty pieces kept (any type).
std::vector<DirectionFilter> split_type_filters(std::string_view text);

// Adjacency entries of the node under the filter; a direction the graph cannot answer adds 0.
std::uint64_t count_adjacent(const core::GraphAccess& graph, std::uint64_t node,
                             const DirectionFilter& filter);
// Distinct type names of the node's relationships, outgoing first, in first-seen order.
std::vector<std::string> node_relationship_types(const core::GraphAccess& graph,
                                                 std::uint64_t node);

// 32 lowercase hex digits of the MD5 digest of the value's content: map entries in key order as
// key then the entry's own fingerprint; stored nodes as sorted label names then key and display
// text of each property; stored relationships as type name then properties; any other value its
// display text. Keys in `excluded` are left out at every depth; entities that do not exist feed
// nothing.
std::string fingerprint_value(const core::GraphAccess& graph, const CypherValue& value,
                              std::span<const std::string> excluded);

// An MD5 digest; its hex text sorts as the bytes do.
using Digest = std::array<unsigned char, 16>;
// Two lower-case hex digits per byte, high nibble first.
std::string digest_hex(std::span<const unsigned char> digest);

// One incremental MD5 digest.
class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;
  void update(std::string_view bytes);
  // The digest; the state is spent.
  Digest finish();

 private:
  void* ctx_;
};

// fingerprint_value as bytes.
Digest fingerprint_digest(const core::GraphAccess& graph, const CypherValue& value,
                          std::span<const std::string> excluded);
// The fingerprint of a stored relationship's record: its type name, then its properties.
Digest edge_record_digest(const core::GraphAccess& graph, const core::EdgeRecord& edge,
                          std::span<const std::string> excluded);

// Reorders `list` stably, descending by each element's key: a node's stored property, a map's
// entry, Null for anything else or anything missing.
void sort_nodes_by_property(CypherValue::List& list, const core::GraphAccess& graph,
                            std::string_view property);

// The next id of a virtual entity: one process-wide counter from 3 * 2^61.
std::uint64_t next_virtual_id();

// The JSON form of a value: numbers, strings, lists and maps as themselves (non-finite floats as
// null), a stored node's display text for a node reference (null when there is none), Base64
// for bytes, the display text for every other kind.
JsonValue value_to_json(const CypherValue& value, const core::GraphAccess& graph);

}  // namespace lumivale::cypher::functions::graph_functions
