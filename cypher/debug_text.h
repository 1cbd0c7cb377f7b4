// The engine's quoted-text and float forms for diagnostics, and the debug text of runtime values:
// token texts in syntax errors, the one-line AST rendering and the values named in error messages
// share them, so the same value always reads the same way.
#pragma once

#include <string>
#include <string_view>

#include "platform/text_escape.h"

namespace lumivale::cypher {

class CypherValue;

// The quoted-text and float forms live on the lowest floor, shared with the wire codec.
using platform::append_debug_char;
using platform::append_debug_float;
using platform::append_debug_string;
using platform::append_nonfinite_float;

// The value's debug text, naming the kind of it and of everything inside it: Null, Integer(-7),
// Float(2.0), String("a"), List([...]), Map({"k": ...}) in key order, records such as
// NodeRef(NodeId(3)) or Node { id: NodeId(3), labels: ["L"], properties: {"k": Int(1)} } with
// stored properties in their own debug text, Date(CypherDate { date: 2024-02-29, cycles: 0 }).
std::string fmt_debug_cypher_value(const CypherValue& value);
void append_debug_value(std::string& out, const CypherValue& value);

}  // namespace lumivale::cypher
