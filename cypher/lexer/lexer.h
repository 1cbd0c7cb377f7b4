// The Cypher lexer: one left-to-right pass over the statement's bytes into positioned tokens.
// The first lexical fault ends the statement with a Syntax CypherError at its byte offset.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "cypher/lexer/token.h"

namespace lumivale::cypher {

// Returns every token of `text` in order, ending with exactly one Eof spanning (size, size).
// Throws CypherError (Syntax) at the first fault; no partial list is returned.
std::vector<SpannedToken> tokenize(std::string_view text);

// A signed 64-bit integer written in `radix` (2 to 36, letters of either case above 9): an
// optional '+' or '-', then at least one digit of the radix and nothing else. None for anything
// else, a lone sign and a value outside the signed 64-bit range included.
std::optional<std::int64_t> parse_i64_radix(std::string_view text, unsigned radix);

}  // namespace lumivale::cypher
