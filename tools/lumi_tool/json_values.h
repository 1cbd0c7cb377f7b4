// Runtime values to and from JSON for the subcommands that evaluate or run Cypher: parameters
// given as one JSON object, and scalars written as JSON (floats always with a point or exponent).
#pragma once

#include <iosfwd>
#include <string>

#include "cypher/cypher_value.h"
#include "cypher/eval/query_context.h"

namespace lumivale::tools {

// The parameters of a --params option: a JSON object of name to value. Malformed JSON or a
// non-object throws Failure with code 2 and the reason.
cypher::eval::ParameterMap parse_params_json(const std::string& text);

// A scalar as JSON: null, booleans, integers, floats with a point, strings; other kinds as their
// debug text in a string. JSON has no number for a float that is not finite: NaN, infinity and
// negative infinity print as {"$float":"NaN"}, {"$float":"Infinity"} and {"$float":"-Infinity"},
// which no string (and no other number) prints as.
void write_json_scalar(std::ostream& out, const cypher::CypherValue& v);

}  // namespace lumivale::tools
