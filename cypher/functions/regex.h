// string.regexReplace: every match of a pattern replaced by an expanded replacement text.
#pragma once

#include <span>

#include "cypher/cypher_value.h"

namespace lumivale::cypher::functions {

// The body for (text, pattern, replacement); the count was checked by the dispatcher. The pattern
// is compiled on each call and released when the call ends.
CypherValue regex_replace(std::span<const CypherValue> args);

}  // namespace lumivale::cypher::functions
