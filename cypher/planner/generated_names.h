// Names the planner invents for anonymous pattern elements and re-matched variables. One
// process-wide counter numbers them all; they carry the generated-name mark
// (ast/generated_name.h), so none can be a name the statement writes.
#pragma once

#include <string>
#include <string_view>

#include "cypher/ast/generated_name.h"

namespace lumivale::cypher::planner {

// The generated name of `stem` followed by the counter's value taken before its atomic
// increment, e.g. "`anon_17" for "anon_".
std::string generate_name(std::string_view stem);

// The stem of the names of the nodes a CREATE pattern leaves unnamed.
inline constexpr std::string_view kUnnamedCreatedNodeStem = "anon_create_";

// Whether `name` is one a CREATE pattern's unnamed node was given: nothing but the pattern's own
// relationships can refer to it.
inline bool is_unnamed_created_node(std::string_view name) {
  return name.size() > kUnnamedCreatedNodeStem.size() && name.front() == ast::kGeneratedNameMark &&
         name.substr(1).starts_with(kUnnamedCreatedNodeStem);
}

// The generated "recheck_{variable}_{n}".
std::string generate_recheck_name(std::string_view variable);

}  // namespace lumivale::cypher::planner
