// Engine values as the Bolt structures that drivers read (nodes, relationships, paths, points,
// vectors, temporal values), and RUN parameters back into engine values. Pure functions: no graph
// access, no shared state.
#pragma once

#include <cstdint>

#include "core/graph/property_value.h"
#include "cypher/cypher_value.h"
#include "server/packstream/encode.h"
#include "server/packstream/value.h"

namespace lumivale::server::bolt {

using packstream::PackStreamValue;

// Structure tags of graph and temporal values.
inline constexpr std::uint8_t kNodeTag = 'N';
inline constexpr std::uint8_t kRelationshipTag = 'R';
inline constexpr std::uint8_t kUnboundRelationshipTag = 'r';
inline constexpr std::uint8_t kPathTag = 'P';
inline constexpr std::uint8_t kDateTag = 'D';
inline constexpr std::uint8_t kLocalTimeTag = 't';
inline constexpr std::uint8_t kTimeTag = 'T';
inline constexpr std::uint8_t kLocalDateTimeTag = 'd';
inline constexpr std::uint8_t kDateTimeTag = 'I';
inline constexpr std::uint8_t kDateTimeZoneIdTag = 'i';
inline constexpr std::uint8_t kDurationTag = 'E';
inline constexpr std::uint8_t kPoint2DTag = 'X';
inline constexpr std::uint8_t kPoint3DTag = 'Y';
inline constexpr std::uint8_t kVectorTag = 'V';
// The element type marker of a stored (32-bit float) vector on Bolt 6.
inline constexpr std::uint8_t kVectorFloat32 = 0xC6;

// The value as sent to a client of Bolt `major` (5 and lower, or 6 and higher: node and
// relationship ids and vectors differ). Requires a value without NodeRef or EdgeRef (materialise
// first); one that has them throws ServerError (Query) naming the caller's bug. Date-times go out
// as UTC seconds with the offset ('I') or the zone name ('i').
PackStreamValue to_packstream(const cypher::CypherValue& value, std::uint8_t major);

// Appends the bytes of to_packstream(value, major) without building the intermediate tree (nodes,
// relationships, lists, maps and scalars are written directly). Same requirements and errors.
void encode_bolt_value(const cypher::CypherValue& value, std::uint8_t major,
                       packstream::ByteBuffer& out);

// A stored property value as sent to a client of Bolt `major`. Never fails.
PackStreamValue property_to_packstream(const core::PropertyValue& value, std::uint8_t major);

// Appends the bytes of property_to_packstream(value, major).
void encode_property_value(const core::PropertyValue& value, std::uint8_t major,
                           packstream::ByteBuffer& out);

// A stored property map as a PackStream map in key order.
PackStreamValue property_map_to_packstream(const core::PropertyMap& map, std::uint8_t major);

// A parameter value as an engine value. Throws ServerError (Protocol) with a fixed text for a
// malformed or unsupported structure anywhere inside; nothing of the value survives a failure.
cypher::CypherValue from_packstream(const PackStreamValue& value);

// A value inside a decoded node's or relationship's properties as a stored value; structures
// become their debug text. Never fails.
core::PropertyValue packstream_to_property(const PackStreamValue& value);

// Every entry of a Map through packstream_to_property (a repeated key keeps its last value);
// anything that is not a Map gives an empty map.
core::PropertyMap packstream_to_property_map(const PackStreamValue& value);

}  // namespace lumivale::server::bolt
