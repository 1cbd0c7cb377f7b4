// apoc.spatial.sortByDistance over small graphs: polyline lengths through located nodes (the
// first 2D point in stored order, 3D points and unlocated nodes skipped), the node count of paths
// with fewer than two located nodes, elements that are no paths, stable order for equal lengths,
// and its arguments.
#include <gtest/gtest.h>

#include "tests/apoc/update_cases.h"

using namespace lumivale::cypher::testing::apoc_updates;

namespace {

// Every path from a node without incoming :R to one without outgoing :R, by its start's name.
const char* const kWholePaths =
    "MATCH p = (a)-[:R*0..]->(b) WHERE NOT ()-[:R]->(a) AND NOT (b)-[:R]->() "
    "WITH p ORDER BY a.name WITH collect(p) AS ps ";

TEST(ApocSortByDistance, DistancesAndOrder) {
  const std::string sorted = std::string(kWholePaths) +
                             "CALL apoc.spatial.sortByDistance(ps) YIELD path, distance "
                             "RETURN nodes(path)[0].name, distance";
  run_cases({
      {{"CREATE (:G {name: 'g', p: point({x: 0.0, y: 0.0})})-[:R]->(:G {p: point({x: 3.0, y: 4.0})}), "
        "(:H {name: 'h', p: point({x: 0.0, y: 0.0})})-[:R]->(:H {p: point({x: 1.0, y: 1.0})})"
        "-[:R]->(:H {p: point({x: 1.0, y: 2.0})})"},
       sorted.c_str(), R"(["h", 2.414213562373095] ["g", 5.0])"},
      // Unlocated nodes are skipped, not counted; fewer than two located nodes: the node count.
      {{"CREATE (:A {name: 'a', p: point({x: 0.0, y: 0.0})})-[:R]->(:A {q: 1})"
        "-[:R]->(:A {p: point({x: 3.0, y: 4.0})})",
        "CREATE (:B {name: 'b'})-[:R]->(:B)-[:R]->(:B)",
        "CREATE (:C {name: 'c', p: point({x: 9.0, y: 9.0})})",
        "CREATE (:D {name: 'd', p: point({x: 1.0, y: 1.0})})-[:R]->(:D)"},
       sorted.c_str(), R"(["c", 1.0] ["d", 2.0] ["b", 3.0] ["a", 5.0])"},
      // A 3D point is no location; the first 2D point in stored order is.
      {{"CREATE (:E {name: 'e', a: point({x: 0.0, y: 0.0, z: 0.0}), b: point({x: 0.0, y: 0.0})})"
        "-[:R]->(:E {a: point({x: 6.0, y: 8.0, z: 1.0}), b: point({x: 3.0, y: 4.0}), "
        "c: point({x: 30.0, y: 40.0})})",
        "CREATE (:F {name: 'f', a: point({x: 0.0, y: 0.0, z: 0.0})})"
        "-[:R]->(:F {a: point({x: 1.0, y: 1.0, z: 1.0})})"},
       sorted.c_str(), R"(["f", 2.0] ["e", 5.0])"},
      // Geographic points are measured on the plane like any other.
      {{"CREATE (:W {name: 'w', p: point({longitude: 0.0, latitude: 0.0})})"
        "-[:R]->(:W {p: point({longitude: 3.0, latitude: 4.0})})"},
       sorted.c_str(), R"(["w", 5.0])"},
      // Equal lengths keep the list's order, whichever way the list runs.
      {{"CREATE (:K {name: 'k1', p: point({x: 0.0, y: 0.0})})-[:R]->(:K {p: point({x: 0.0, y: 1.0})})",
        "CREATE (:K {name: 'k2', p: point({x: 5.0, y: 5.0})})-[:R]->(:K {p: point({x: 6.0, y: 5.0})})"},
       (std::string(kWholePaths) +
        "UNWIND [ps, reverse(ps)] AS l CALL apoc.spatial.sortByDistance(l) YIELD path "
        "RETURN nodes(path)[0].name")
           .c_str(),
       R"(["k1"] ["k2"] ["k2"] ["k1"])"},
  });
}

TEST(ApocSortByDistance, ElementsArgumentsAndRows) {
  run_cases({
      {{"CREATE (:G {p: point({x: 0.0, y: 0.0})})-[:R]->(:G {p: point({x: 3.0, y: 4.0})})"},
       "MATCH p = ()-[:R]->() CALL apoc.spatial.sortByDistance([7, p, 'x', {a: 1}]) "
       "YIELD path, distance RETURN path = p, distance = 1.7976931348623157e308, distance < 5.1",
       "[true, false, true] [false, true, false] [false, true, false] [false, true, false]"},
      {{}, "CALL apoc.spatial.sortByDistance([7, 'x']) YIELD path RETURN path",
       R"([7] ["x"])"},
      // Nodes the graph does not hold have no location, whatever their own properties.
      {{}, "WITH apoc.create.vNode(['V'], {p: point({x: 0.0, y: 0.0})}) AS a "
           "CALL apoc.spatial.sortByDistance([apoc.path.create(a, [])]) "
           "YIELD distance RETURN distance",
       "[1.0]"},
      {{"CREATE (:G {p: point({x: 0.0, y: 0.0})})-[:R]->(:G {p: point({x: 3.0, y: 4.0})})"},
       "MATCH p = (a)-[:R]->(b) DETACH DELETE b WITH p "
       "CALL apoc.spatial.sortByDistance([p]) YIELD distance RETURN distance",
       "[2.0]"},
      {{}, "CALL apoc.spatial.sortByDistance([]) YIELD path RETURN path", ""},
      {{}, "CALL apoc.spatial.sortByDistance('paths') YIELD path RETURN path", ""},
      {{}, "CALL apoc.spatial.sortByDistance(null) YIELD path RETURN path", ""},
      {{}, "UNWIND [[1], [2, 3]] AS l CALL apoc.spatial.sortByDistance(l) YIELD path "
           "RETURN l, path",
       "[[1], 1] [[2, 3], 2] [[2, 3], 3]"},
      {{}, "CALL apoc.spatial.sortByDistance() YIELD path RETURN path",
       "error: semantic error: apoc.spatial.sortByDistance is missing argument 1"},
      {{}, "CALL apoc.spatial.sortByDistance([1 / 0]) YIELD path RETURN path",
       "error: type error: division by zero"},
  });
}

}  // namespace
