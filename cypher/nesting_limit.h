// How deeply text from outside may nest where its reader, or a later walk over what the reader
// built, recurses once per level: statements (parentheses, lists, maps, subqueries) and XML
// documents alike. Sized for the 8 MiB stacks of the statement threads.
#pragma once

namespace lumivale::cypher {

inline constexpr int kMaxNestingDepth = 1000;

}  // namespace lumivale::cypher
