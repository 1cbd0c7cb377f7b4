// The clause sequence of one single query and the projection clauses (RETURN, WITH, UNWIND,
// ORDER BY, SKIP, LIMIT) that it and other rules share, plus the entry points of the reading,
// updating and calling clauses that the sequence dispatches to.
#pragma once

#include <optional>
#include <vector>

#include "cypher/ast/query.h"
#include "cypher/parser/parser.h"

namespace lumivale::cypher {

// The two growing lists of a clause sequence: the closed query parts and the clauses of the
// open part. A procedure call's trailing WHERE closes the open part like a WITH.
struct ClauseSequence {
  std::vector<ast::QueryPart> parts;
  std::vector<ast::Clause> clauses;

  // Moves the open clauses and `with` into a new query part and starts an empty clause list.
  void close_part(ast::WithClause with);
};

// One single query: clauses cut into parts by WITH, closed by RETURN, FINISH or the token that
// ends the sequence (Union, Semicolon, Eof, When, Else, RParen, RBrace, the word NEXT). The
// cursor is left on that token, past FINISH, or on the first token after the RETURN clause.
ast::SingleQuery parse_single_query(Parser& p);

// Each starts on its keyword.
ast::ReturnClause parse_return_clause(Parser& p);
ast::WithClause parse_with_clause(Parser& p);
ast::UnwindClause parse_unwind_clause(Parser& p);

// `*` or one or more comma-separated items.
ast::ProjectionItems parse_projection_items(Parser& p);
// An expression with its source text and an optional AS alias.
ast::ProjectionItem parse_projection_item(Parser& p);
// Absent, without consuming anything, unless the current token is ORDER.
std::optional<std::vector<ast::SortItem>> parse_order_by(Parser& p);
ast::SortItem parse_sort_item(Parser& p);

// ---- Clauses built by the pattern, updating and CALL grammars ----
// Each starts on the clause's first keyword. Until their grammars exist they fail as the clause
// loop would: "unexpected token: " and the current token.

// MATCH or OPTIONAL MATCH: a Match or OptionalMatch clause built in place at the end of
// `clauses`, which must not change meanwhile.
void parse_match_clause_into(Parser& p, std::vector<ast::Clause>& clauses);
// Appends an empty MATCH (or OPTIONAL MATCH) clause and returns its payload.
[[gnu::noinline]] ast::MatchClause& append_empty_match(std::vector<ast::Clause>& clauses,
                                                       bool optional);
// CREATE, MERGE, DELETE, DETACH DELETE, SET, REMOVE or FOREACH.
ast::Clause parse_updating_clause(Parser& p);
// LOAD CSV.
ast::Clause parse_load_csv_clause(Parser& p);
// CALL of a procedure or CALL { ... }: appends to `sequence.clauses`, and closes the open part
// when a procedure call has a trailing WHERE.
void parse_call_clause(Parser& p, ClauseSequence& sequence);

}  // namespace lumivale::cypher
