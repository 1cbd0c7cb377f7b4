// The one way the CALL operator reaches procedure families that live above it (the apoc.* chain,
// the algorithms, the graph catalog, the learning procedures): each family installs a runner at
// start-up, and the operator hands it the whole call. A family without a runner answers "procedure
// not available yet: <name>".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/ast/expr.h"
#include "cypher/frame/frame_layout.h"
#include "cypher/frame/row.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::procedure {

// The families reached through a hook, by the leading bytes of the procedure name.
enum class Family : std::uint8_t {
  Apoc,             // "apoc."
  Algorithm,        // "lumivale." (other than "lumivale.ml.")
  GraphCatalog,     // "gds."
  MachineLearning,  // "lumivale.ml."
};
inline constexpr std::size_t kFamilyCount = 4;

// Everything one CALL hands its family. All members are borrowed from the operator for the
// runner's call only.
struct FamilyCall {
  std::string_view name;  // as written in the query
  // The argument expressions, not evaluated; absent when the CALL has no argument list.
  const std::optional<std::vector<ast::Expr>>& arguments;
  // (column, variable) per YIELD item in the order written; the planner gives a CALL without
  // YIELD one (column, column) item per column of the procedure.
  const std::vector<std::pair<std::string, std::string>>& yields;
  std::span<const frame::Row> rows;  // every input row of the CALL, in order
  const core::GraphAccess& graph;
  const frame::FrameLayout& layout;
};

// A family's runner: every output row of the call, in input-row order, or a thrown CypherError.
using Runner = std::vector<frame::Row> (*)(const FamilyCall& call);

// Installs (or replaces) the runner of `family`. Called at start-up before statements run.
void install_family(Family family, Runner runner);

// The installed runner of `family`, nullptr while none is installed.
Runner family_runner(Family family);

// Runs the call through its family's runner; without one, throws the Semantic not-built error
// "procedure not available yet: <name as written>", whatever the input rows.
std::vector<frame::Row> run_family(Family family, const FamilyCall& call);

}  // namespace lumivale::cypher::procedure
