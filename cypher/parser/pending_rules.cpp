// Entry points of the clause and statement grammars that are not built yet. Each fails exactly as
// the rule that would otherwise see the token does, so statements using them are refused with
// the same error before and after; a grammar that lands replaces its entry here.
#include <string>

#include "cypher/parser/statement.h"

namespace lumivale::cypher {
namespace {

[[noreturn]] void unexpected(const Parser& p) {
  p.fail_here("unexpected token: " + token_text(p.current().token));
}

}  // namespace

ast::Statement parse_create_edge_index(Parser& p) { unexpected(p); }
ast::Statement parse_drop_edge_index(Parser& p) { unexpected(p); }
ast::Statement parse_create_vector_index(Parser& p) { unexpected(p); }
ast::Statement parse_create_typed_index(Parser& p) { unexpected(p); }
ast::Statement parse_create_index(Parser& p) { unexpected(p); }
ast::Statement parse_drop_index(Parser& p) { unexpected(p); }
ast::Statement parse_create_constraint(Parser& p) { unexpected(p); }
ast::Statement parse_drop_constraint(Parser& p) { unexpected(p); }
ast::Statement parse_show_statement(Parser& p) { unexpected(p); }
ast::Statement parse_analyze_graph(Parser& p) { unexpected(p); }

}  // namespace lumivale::cypher
