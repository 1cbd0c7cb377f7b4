// The compilation chain of one statement: parameters installed, text parsed, UNION columns
// checked, index hints collected, the statement planned and the plan optimized.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "cypher/ast/statement.h"
#include "cypher/eval/query_context.h"
#include "cypher/planner/logical_plan.h"
#include "cypher/planner/pattern_part_planner.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::executor {

struct CompiledQuery {
  ast::StatementMode mode = ast::StatementMode::Run;
  planner::LogicalPlan plan;
  // The mode the statement's patterns name; TRAIL leaves the running context's mode alone.
  eval::PatternMode pattern_mode = eval::PatternMode::Trail;
};

// (label, property) of every single-property node index of the graph; entries whose ids the
// interner does not name are skipped.
planner::LabelPropertySet collect_index_hints(const core::GraphAccess& graph);

// The statement steps between parsing and the UNION check: the ANY k limit applied, and the
// statement's pattern mode computed and, unless TRAIL, set on the installed context.
eval::PatternMode prepare_path_patterns(ast::Statement& statement);

// How long each step of one compilation took.
struct CompileTimes {
  std::chrono::nanoseconds parsing{0};  // parse, path patterns and the UNION check
  std::chrono::nanoseconds hints{0};
  std::chrono::nanoseconds planner{0};
  std::chrono::nanoseconds optimizer{0};
};

// Compiles `text` with the installed context's parameters (installed by the caller when it builds
// the context); the optimizer runs unless the installed context switches it off. The one
// compilation chain of every caller: sessions, tools, tests and benchmarks. Throws the first step's
// CypherError.
CompiledQuery compile_query(std::string_view text, const core::GraphAccess& graph,
                            CompileTimes* times = nullptr);

// The chain after parsing, shared by every dialect that builds the query tree: the ANY k limit,
// the pattern mode, the checks with the UNION columns, hints, planning and optimizing. Without
// `pattern_mode` the statement's patterns decide it (as for Cypher text); a front end that knows
// the mode by its own rules passes it, and it is set on the installed context unless TRAIL.
// `times->parsing` measures only the steps up to the UNION check.
CompiledQuery compile_statement(ast::ParsedStatement parsed, const core::GraphAccess& graph,
                                CompileTimes* times = nullptr,
                                std::optional<eval::PatternMode> pattern_mode = std::nullopt);

}  // namespace lumivale::cypher::executor
