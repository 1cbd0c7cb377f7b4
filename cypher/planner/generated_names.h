// Names the planner invents for anonymous pattern elements and re-matched variables. One
// process-wide counter numbers them all; they carry the generated-name mark
// (ast/generated_name.h), so none can be a name the statement writes.
#pragma once

#include <string>
#include <string_view>

namespace lumivale::cypher::planner {

// The generated name of `stem` followed by the counter's value taken before its atomic
// increment, e.g. "`anon_17" for "anon_".
std::string generate_name(std::string_view stem);

// The generated "recheck_{variable}_{n}".
std::string generate_recheck_name(std::string_view variable);

}  // namespace lumivale::cypher::planner
