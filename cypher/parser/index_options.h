// OPTIONS maps of the index statements. Only a few keys mean something (the vector settings and
// the full-text analyzer inside indexConfig); every other entry is read over and dropped. No
// content, however malformed or deeply nested, makes these readers loop or recurse.
#pragma once

#include <string>

#include "cypher/ast/statement.h"
#include "cypher/parser/parser.h"

namespace lumivale::cypher {

// A string literal's text, or a name with dotted continuations (vector.dimensions as three
// tokens); anything else fails with "expected option key, found " and the token.
std::string parse_option_key(Parser& p);

// Passes over one value: a `{`...`}` map with its nested braces (stopping without error at
// Eof), or else exactly one token. Never fails. A list therefore leaves its elements behind.
void skip_option_value(Parser& p);

// The map after OPTIONS of a vector index (cursor on `{`): indexConfig sets the dimensions,
// similarity function and quantization of `index`.
void parse_vector_options(Parser& p, ast::CreateVectorIndex& index);

// The map after OPTIONS of a full-text index (cursor on `{`): indexConfig may name the analyzer.
void parse_fulltext_options(Parser& p, ast::CreateFulltextIndex& index);

}  // namespace lumivale::cypher
