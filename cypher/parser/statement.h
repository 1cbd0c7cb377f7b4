// The statement entry: prefixes (CYPHER, EXPLAIN, PROFILE, USE), the dispatch between queries and
// schema or administration commands, query composition by NEXT and UNION, and the end check.
#pragma once

#include <optional>

#include "cypher/ast/statement.h"
#include "cypher/parser/parser.h"

namespace lumivale::cypher {

// Parses the whole statement; on success the cursor stands on Eof.
ast::ParsedStatement parse_statement(Parser& p);

// Consumes an optional CYPHER prefix with its version and options (all ignored); never fails.
void skip_cypher_prefix(Parser& p);

// `previous` NEXT `next`: the previous RETURN becomes a WITH closing a query part. Fails at
// position 0 when `previous` has no RETURN.
ast::SingleQuery join_next_segment(const Parser& p, ast::SingleQuery previous,
                                   ast::SingleQuery next);

// WHEN ... THEN ... [ELSE ...] branches, cursor on WHEN, after an optional prefix query without
// RETURN.
ast::RegularQuery parse_conditional_query(Parser& p, std::optional<ast::SingleQuery> prefix);

// ---- Schema and administration statements ----
// Called with the cursor on the statement's first token once the dispatch has recognised it;
// each consumes the statement's tokens and leaves the rest to the end check.
ast::Statement parse_create_edge_index(Parser& p);
ast::Statement parse_drop_edge_index(Parser& p);
ast::Statement parse_create_vector_index(Parser& p);
// CREATE TEXT|RANGE|POINT|LOOKUP|FULLTEXT INDEX.
ast::Statement parse_create_typed_index(Parser& p);
ast::Statement parse_create_index(Parser& p);
ast::Statement parse_drop_index(Parser& p);
ast::Statement parse_create_constraint(Parser& p);
ast::Statement parse_drop_constraint(Parser& p);
// SHOW ALL|<type> INDEXES or SHOW <listing>, with their YIELD, WHERE and RETURN.
ast::Statement parse_show_statement(Parser& p);
// TERMINATE TRANSACTION[S] (or TX) id [, id ...]: each id an expression.
ast::Statement parse_terminate_transactions(Parser& p);
ast::Statement parse_analyze_graph(Parser& p);

}  // namespace lumivale::cypher
