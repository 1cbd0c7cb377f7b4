#include "cypher/parser/parse_query.h"

#include <string>

#include "cypher/lexer/lexer.h"
#include "cypher/parser/parser.h"
#include "cypher/parser/statement.h"

namespace lumivale::cypher::parser {

ast::ParsedStatement parse_query(std::string_view text) {
  Parser parser(tokenize(text), std::string(text));
  return parse_statement(parser);
}

ast::ParsedStatement parse_query(std::string_view text, int depth) {
  Parser parser(tokenize(text), std::string(text));
  for (int level = 0; level < depth; ++level) parser.enter_level();
  return parse_statement(parser);
}

}  // namespace lumivale::cypher::parser
