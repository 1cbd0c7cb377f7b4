// Unary floating-point functions, the two vector similarities with their list readers, and the
// type description of a value.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/cypher_value.h"
#include "cypher/functions/builtin_table.h"

namespace lumivale::cypher::functions {

// Null gives null, an integer counts as a float, other kinds fail naming their type.
CypherValue unary_float(std::string_view name, UnaryOp op, const CypherValue& arg);

// The similarity of two lists of numbers (op 0 cosine, 1 euclidean); null when either is null.
CypherValue vector_similarity(std::string_view name, std::uint8_t op, const CypherValue& a,
                              const CypherValue& b);

// A LIST of numbers as floats; anything else fails with "{name}() requires a vector, got {TYPE}".
std::vector<double> read_vector_argument(std::string_view name, const CypherValue& value);

// "INTEGER NOT NULL", "LIST<STRING NOT NULL> NOT NULL", "NULL", ...
std::string value_type_description(const CypherValue& value);

}  // namespace lumivale::cypher::functions
