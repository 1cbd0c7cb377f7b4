// The procedures the semantic checks and the planner may see: the built-in output-column table
// and the procedure registry, behind the checks' catalogue interface.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/checks/check_context.h"

namespace lumivale::cypher::procedure {

class BuiltInProcedureCatalog final : public checks::ProcedureCatalog {
 public:
  std::optional<checks::ProcedureDefinition> lookup_procedure(std::string_view name) const override;
  std::optional<std::vector<std::string>> procedure_output_columns(
      std::string_view name) const override;
};

// The one catalogue of the process; it holds no state of its own.
const checks::ProcedureCatalog& procedure_catalog();

// The check context of a statement: the catalogue and the installed query context's parameter
// names.
checks::CheckContext statement_check_context();

// The result columns of a CALL written without YIELD: the registered procedure's outputs, else
// the built-in table's columns (node and score for the two index queries), else none.
std::vector<std::string> default_yield_columns(std::string_view name);

}  // namespace lumivale::cypher::procedure
