// Two-valued equality of runtime values: the plain yes-or-no answer that functions, MERGE,
// aggregation and the evaluator's "=" on non-null operands share. Null equals null here.
#pragma once

#include "cypher/cypher_value.h"

namespace lumivale::cypher::eval {

// Numbers across Integer and Float by exact value (9007199254740993 differs from
// 9007199254740992.0; 0.0 equals -0.0; NaN equals nothing), nodes with node references by id
// (likewise relationships), temporal values by instant, durations by months, days and total
// nanoseconds; byte arrays never equal anything; unrelated kinds are unequal. Never fails, never
// allocates.
bool values_equal(const CypherValue& a, const CypherValue& b);

// The same answer with a shortcut for null and same-kind scalar pairs.
bool values_equal_fast(const CypherValue& a, const CypherValue& b);

}  // namespace lumivale::cypher::eval
