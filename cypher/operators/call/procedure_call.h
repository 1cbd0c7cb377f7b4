// The operator of a CALL clause: on its first pull it runs its whole input, chooses one procedure
// family by the procedure name and buffers the family's rows; each pull hands out one of them.
#pragma once

#include <string_view>
#include <vector>

#include "cypher/operators/physical_operator.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::cypher::operators {

// The procedure families, in the order the dispatch tries them; the first whose test matches the
// name answers, and no other is tried.
enum class ProcedureFamily : std::uint8_t {
  MachineLearning,  // "lumivale.ml."
  GraphCatalog,     // "gds."
  Algorithm,        // other "lumivale."
  VectorQuery,      // "db.index.vector.queryNodes"
  FulltextQuery,    // "db.index.fulltext.queryNodes"
  Apoc,             // "apoc."
  VectorProperty,   // the four vector property and index procedures
  System,           // a name the output-column table knows
  Registry,         // anything else
};

// The family of a procedure name: exact, case-sensitive tests of leading bytes or whole names.
ProcedureFamily procedure_family(std::string_view name);

class ProcedureCallOperator final : public BufferedOperator {
 public:
  // Borrows `call` (its input plan, name, arguments and YIELD items) for the operator's lifetime.
  explicit ProcedureCallOperator(const planner::ProcedureCall& call) : call_(call) {}

 protected:
  std::vector<frame::Row> compute_rows(const core::GraphAccess& graph,
                                       const frame::FrameLayout& layout) override;

 private:
  const planner::ProcedureCall& call_;
};

}  // namespace lumivale::cypher::operators
