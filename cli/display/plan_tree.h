// The plan of EXPLAIN and PROFILE drawn as an indented tree, one operator per line.
#pragma once

#include <string>

#include "cypher/cypher_value.h"

namespace lumivale::cli {

// Appends the tree of `plan` (a map of "operatorType", "args" and "children"): each operator as
// its name, then " (name: value, ...)" with the arguments in byte order of their names; children
// below it after "├── " or "└── ". A missing or ill-typed name shows as "?"; a child that is not a
// map is skipped with its subtree.
void render_plan_tree(std::string& out, const cypher::CypherValue& plan);

}  // namespace lumivale::cli
