// The GQL program runner: a GQL text parsed, lowered into one Cypher statement and run through
// the same compile chain and operators as Cypher text. Nothing is cached between calls.
//
// `ANY k` selectors limit the rows of the RETURN to the smallest k of the statement (the same
// meaning the Cypher side gives them); this is not a limit per pair of path end points.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/ast/statement.h"
#include "cypher/cypher_error.h"
#include "cypher/session/session.h"
#include "gql/gql_error.h"
#include "gql/tree/program.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::gql {

// The syntax error users see for front-end errors: "GQL: s..e: message[; …]" at the first
// error's start.
cypher::CypherError gql_syntax_error(const std::vector<GqlError>& errors);

// The lowered statement of `text`, or its syntax error; the Cypher checks have not run on it.
cypher::ast::ParsedStatement lower_gql_text(std::string_view text);

// The pattern mode the program names: that of the first MATCH, in program order, with WALK or
// ACYCLIC; TRAIL when none does.
cypher::eval::PatternMode program_pattern_mode(const GqlProgram& program);

struct PreparedGqlProgram {
  cypher::session::PreparedQuery query;
  std::chrono::nanoseconds parsing_time{0};  // parsing, lowering, pattern mode and ANY limit
  std::chrono::nanoseconds planning_time{0};
};

// Compiles the program with the parameters, before any transaction exists, so a caller can tell
// from the plan whether it writes. Throws CypherError (Syntax for the front end's own errors,
// the pipeline's errors unchanged). Leaves the thread's query state as it found it.
PreparedGqlProgram prepare_gql_program(const core::GraphAccess& graph, std::string_view text,
                                       const cypher::session::ParameterMap& parameters);

// Prepares and runs the program on the caller's view (the caller commits or rolls back).
cypher::session::TimedQueryResult run_gql_program(const core::GraphAccess& graph,
                                                  std::string_view text,
                                                  const cypher::session::ParameterMap& parameters);

}  // namespace lumivale::gql
