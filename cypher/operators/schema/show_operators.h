// The SHOW commands: indexes and constraints as the statement's view holds them, the fixed
// catalogues of functions and procedures, the settings registry and the one fixed transaction row.
// Each operator builds all its rows on the first pull, fills only the columns the layout binds,
// and never fails.
#pragma once

#include <span>
#include <string_view>

#include "cypher/operators/physical_operator.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::cypher::operators::schema {

// The SHOW operator for one of the six SHOW plan kinds, or nullptr for any other plan.
OperatorPtr make_show_operator(const planner::LogicalPlan& plan);

struct CatalogueFunction {
  std::string_view name;
  std::string_view category;
};
struct CatalogueProcedure {
  std::string_view name;
  std::string_view mode;
  std::string_view description;
};

// The catalogues SHOW FUNCTIONS and SHOW PROCEDURES list, in table order (unsorted).
std::span<const CatalogueFunction> function_catalogue();
std::span<const CatalogueProcedure> procedure_catalogue();

}  // namespace lumivale::cypher::operators::schema
