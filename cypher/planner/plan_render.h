// Text forms of a plan for developers and tests: one line per node in the one-line style of the
// query tree's debug rendering, e.g. AllNodesScan { variable: "a", label: Some("Person") }.
#pragma once

#include <string>

#include "cypher/planner/logical_plan.h"

namespace lumivale::cypher::planner {

// The node's variant name as plan descriptions show it, then its non-child fields in declaration
// order; a node without such fields is its name alone.
std::string render_plan_node(const LogicalPlan& plan);

// Every node on its own line, root first, each child indented two spaces under its parent, in
// the mapper's visiting order. Every line ends with a newline.
std::string render_plan_tree(const LogicalPlan& plan);

}  // namespace lumivale::cypher::planner
