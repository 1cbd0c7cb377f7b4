// The engine's quoted-text and float forms for diagnostics, and the debug text of runtime values:
// token texts in syntax errors, the one-line AST rendering and the values named in error messages
// share them, so the same value always reads the same way.
#pragma once

#include <string>
#include <string_view>

namespace lumivale::cypher {

class CypherValue;

// Appends `text` in double quotes. Backslash and double quote get a backslash; NUL, tab, CR and
// LF are \0 \t \r \n; non-printable and grapheme-extend characters are \u{hex}; a byte that is
// not valid UTF-8 is \x{hex}, so different texts never render alike.
void append_debug_string(std::string& out, std::string_view text);

// As append_debug_string, but in single quotes with the single quote escaped instead of the
// double quote (the form of one character).
void append_debug_char(std::string& out, char32_t code_point);

// Appends the shortest text that reads back as `value`: plain decimal with at least one digit
// after the point when 1e-4 <= |value| < 1e16 or value is zero (1.0, -0.0, 0.0001), scientific
// otherwise (1e16, 1.5e-5); NaN, inf and -inf for the special values.
void append_debug_float(std::string& out, double value);

// Appends "NaN", "inf" or "-inf" and answers true for those values; false (nothing written) for
// finite ones. Every text form of the engine spells them alike.
bool append_nonfinite_float(std::string& out, double value);

// The value's debug text, naming the kind of it and of everything inside it: Null, Integer(-7),
// Float(2.0), String("a"), List([...]), Map({"k": ...}) in key order, records such as
// NodeRef(NodeId(3)) or Node { id: NodeId(3), labels: ["L"], properties: {"k": Int(1)} } with
// stored properties in their own debug text, Date(CypherDate { date: 2024-02-29, cycles: 0 }).
std::string fmt_debug_cypher_value(const CypherValue& value);
void append_debug_value(std::string& out, const CypherValue& value);

}  // namespace lumivale::cypher
