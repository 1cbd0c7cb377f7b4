// PostgreSQL cells in the server's text output form turned into runtime values by the column's
// type number: numbers, booleans, texts, bytes, the date and time types, json and arrays of them.
#pragma once

#include <cstdint>
#include <string_view>

#include "cypher/cypher_value.h"

namespace lumivale::apoc::jdbc {

using cypher::CypherValue;

// The value of one non-null cell of type `type` (the catalogue's type number) written as `text`
// by a session with DateStyle ISO and floats in their exact form (bytea in either output form).
// numeric gives a Float when the double reads back as the same decimal number, else its text;
// a type without a conversion, or a text its reader does not take (an infinite date, 24:00 as a
// time), gives the text as a String; null only when the text is not valid UTF-8.
CypherValue postgres_cell(std::uint32_t type, std::string_view text);

}  // namespace lumivale::apoc::jdbc
