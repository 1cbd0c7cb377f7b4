// The one small graph the path-tree, cycle and collapse tests share: a chain c1 -> c2 -> c3, a
// triangle a -> b -> c -> a with a second, parallel relationship a -[:F]-> b, and a leaf d hung
// off c for the cases that delete a node after its path was matched.
#pragma once

#include <vector>

namespace lumivale::cypher::testing {

inline const std::vector<const char*> kNodeListFixture = {
    "CREATE (:C {n: 1})-[:NEXT]->(:C {n: 2})-[:NEXT]->(:C {n: 3})",
    "CREATE (a:T {n: 'a'})-[:E]->(b:T {n: 'b'})-[:E]->(c:T {n: 'c'})-[:E]->(a), (a)-[:F]->(b), "
    "(c)-[:G]->(:T:Leaf {n: 'd'})",
};

}  // namespace lumivale::cypher::testing
