// PostgreSQL cells in the server's text output form turned into runtime values by the column's
// type number: numbers, booleans, texts, bytes, the date and time types, json and arrays of them.
#pragma once

#include <cstdint>
#include <string_view>

#include "cypher/cypher_value.h"

namespace lumivale::cypher::apoc_procedures::jdbc {

// The session settings the readers below rely on, as a libpq "options" value: ISO dates, floats
// in their exact shortest form, bytea as hex.
inline constexpr char kPostgresOutputOptions[] =
    "-c DateStyle=ISO -c extra_float_digits=3 -c bytea_output=hex";

// The value of one non-null cell of type `type` (the catalogue's type number) written as `text`.
// numeric gives a Float when the double reads back as the same decimal number, else its text;
// a type without a conversion, or a text its reader does not take (an infinite date, 24:00 as a
// time), gives the text as a String; null only when the text is not valid UTF-8.
CypherValue postgres_cell(std::uint32_t type, std::string_view text);

}  // namespace lumivale::cypher::apoc_procedures::jdbc
