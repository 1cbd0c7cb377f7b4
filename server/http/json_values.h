// Engine values as JSON, the one conversion of every HTTP answer that carries query results (the
// query route, the WebSocket channel, the MCP tools): kinds stay apart (2.0 stays a float, big
// integers stay exact), nodes, relationships and paths carry "_type", temporal values and bytes
// travel as their text. All of it is pure: no state, no locks, no graph reads, no failure.
#pragma once

#include <string>

#include "core/graph/property_value.h"
#include "cypher/cypher_value.h"
#include "cypher/eval/query_context.h"
#include "cypher/functions/json.h"

namespace lumivale::server::http {

using cypher::functions::JsonValue;

// One result cell. Node and relationship references become {"_type": "node_ref"|"edge_ref",
// "id"}: a caller that wants whole nodes materialises the value through the graph first.
JsonValue value_to_json(const cypher::CypherValue& value);

// A stored property map: one member per property, each by property_to_json.
JsonValue property_map_to_json(const core::PropertyMap& properties);

// One stored property: bytes as arrays of numbers, stored date-times and durations as
// {"datetime_ms"}/{"duration_ms"}, points as {"srid", "x", "y"[, "z"]}, vectors as numbers.
// A string that carries a temporal prefix and decodes is written as the value's text form, as in
// a result cell; one that does not decode is written as stored.
JsonValue property_to_json(const core::PropertyValue& value);

// Append the compact text of value_to_json(value), resp. property_to_json(value), without
// building the tree: the answers of large results are written this way.
void write_value_json(std::string& out, const cypher::CypherValue& value);
void write_property_json(std::string& out, const core::PropertyValue& value);

// A request's JSON value as an engine value: integers above 2^63 - 1 become floats, strings stay
// strings.
cypher::CypherValue json_to_value(const JsonValue& json);

// A request's parameters: one per member of an object; anything else gives none.
cypher::eval::ParameterMap json_object_to_params(const JsonValue& json);

}  // namespace lumivale::server::http
