// Label tests on an unlabelled scan of all nodes give the scan its label, or a distinct union of
// labelled scans for a disjunction of labels. The Filter stays with its whole predicate.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cypher/ast/expr.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::cypher::optimizer {

// True when `expr` is an OR tree of label tests on `variable`; appends their labels in order.
bool collect_label_disjunction(const ast::Expr& expr, std::string_view variable,
                               std::vector<std::string>& labels);

planner::LogicalPlan label_filter_to_scan(planner::LogicalPlan node);

}  // namespace lumivale::cypher::optimizer
