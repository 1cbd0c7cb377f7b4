// The parse step of statement execution: text in, query tree out. Re-entrant: it keeps no state
// between calls and may run inside another parse (the runFirstColumn inlining does).
#pragma once

#include <string_view>

#include "cypher/ast/statement.h"

namespace lumivale::cypher::parser {

// Lexes and parses one statement. Throws the first CypherError (Syntax) met; the caller owns
// the returned tree.
ast::ParsedStatement parse_query(std::string_view text);
// As above, for a statement parsed inside another parse: its nesting starts at `depth` (the
// outer parse's), so the bound on nesting holds across both.
ast::ParsedStatement parse_query(std::string_view text, int depth);

}  // namespace lumivale::cypher::parser
