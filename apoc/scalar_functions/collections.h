// What the collection functions share (and the procedures that reuse them).
#pragma once

#include "cypher/cypher_value.h"

namespace lumivale::apoc::functions {

using cypher::CypherValue;

// Whether some element of `list` equals `v` (values_equal).
bool contains_value(const CypherValue::List& list, const CypherValue& v);
// The first occurrences of `list` under values_equal, in order, as copies.
CypherValue::List distinct_values(const CypherValue::List& list);

}  // namespace lumivale::apoc::functions
