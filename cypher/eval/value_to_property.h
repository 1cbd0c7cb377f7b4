// Runtime values turned into stored property values: the one conversion every Cypher writer
// (CREATE, MERGE, SET) goes through, so all of them accept and refuse exactly the same values.
#pragma once

#include <cstdint>
#include <optional>

#include "core/graph/property_value.h"
#include "cypher/cypher_value.h"

namespace lumivale::cypher::eval {

// The stored form of a value, none when it has none: nodes, relationships, their references and
// paths (anywhere inside a list or map too). Temporal values become their text behind the kind's
// prefix. A map with FLOAT x and y, INTEGER srid and only point keys becomes a point (Point3D
// with a FLOAT z); other maps stay maps. Never fails.
std::optional<core::PropertyValue> value_to_property(const CypherValue& value);

// Whether a writer may store the value: every value with a stored form, except that a map (also
// inside a list) is only accepted when it converts to a point.
bool is_storable_property_value(const CypherValue& value);

// Which values a property map may hold: the Cypher writers (CREATE, MERGE, SET) store maps only
// as points; procedures store any map as a map.
enum class PropertyMapMode : std::uint8_t { Writer, Procedure };

// The properties of a creation: a Map without its null entries, or a copy of a full node's or
// relationship's properties. Throws Type "expected map for properties, got T" for anything else,
// "graph types not supported as property values" for an entry holding a graph value, and (writers
// only) "InvalidPropertyType" for any other entry that cannot be stored.
core::PropertyMap value_to_property_map(const CypherValue& value,
                                        PropertyMapMode mode = PropertyMapMode::Writer);

// The entry's stored form for a writer, or the Type error a writer reports for it (the two texts
// of value_to_property_map).
core::PropertyValue checked_property_value(const CypherValue& value);

}  // namespace lumivale::cypher::eval
