// The Cypher lexer: one left-to-right pass over the statement's bytes into positioned tokens.
// The first lexical fault ends the statement with a Syntax CypherError at its byte offset.
#pragma once

#include <string_view>
#include <vector>

#include "cypher/lexer/token.h"

namespace lumivale::cypher {

// Returns every token of `text` in order, ending with exactly one Eof spanning (size, size).
// Throws CypherError (Syntax) at the first fault; no partial list is returned.
std::vector<SpannedToken> tokenize(std::string_view text);

}  // namespace lumivale::cypher
