// The JSON form of a value as exports write it: no graph is read, so nodes, relationships, paths,
// references and temporal values are their display texts.
#pragma once

#include "cypher/cypher_value.h"
#include "cypher/functions/json.h"

namespace lumivale::cypher::functions {

// Null, booleans, integers, strings, lists and maps as themselves (map keys in byte order), finite
// floats as numbers and non-finite ones as null, bytes as padded Base64, every other kind as a
// string holding its display text. Never fails.
JsonValue value_to_export_json(const CypherValue& value);

// Appends the compact text of value_to_export_json, with the exports' number form: floats with an
// exponent carry no "+" (1e16, 1.5e20, 1e-6).
void write_export_json(std::string& out, const CypherValue& value);

}  // namespace lumivale::cypher::functions
