// Small graphs built through the store API, shared by the engine's tests and the developer tool:
// a mixed graph with known cycles and routes, a labelled sequence and a complete directed graph.
#pragma once

#include <optional>
#include <string_view>

#include "core/graph/graph_access.h"

namespace lumivale::core {

// "small": nodes 0..11 labelled N with v = index; 20 relationships of types A and B with one
// self-loop (3->3), one directed triangle (0->1->2->0) and no other directed cycle, and two
// routes of two hops from 4 to 7 (through 5 and through 6).
void build_small_graph(GraphAccess& graph);

// "label:N": N nodes labelled L with v = 0 .. N-1.
void build_label_graph(GraphAccess& graph, std::uint64_t n);

// "complete:N": N nodes and a relationship of type T from every node to every other.
void build_complete_graph(GraphAccess& graph, std::uint64_t n);

// "indexed:N": N nodes labelled L (v = i, s = "n" + i, a cartesian point p and a list of 3 floats
// e), with a range index on v, a text index on s, a point index on p and the cosine vector index
// "vix" on e; N relationships of type T (node i to node (7i + 1) mod N, k cycling "a", "b", "c"
// and absent on every fourth) with an index on T(k). Every tenth node and relationship is
// deleted and created again with the same properties, so live ids run past the counts.
void build_indexed_graph(GraphAccess& graph, std::uint64_t n);

// "classes:N:C": the labelled graph of synthetic_classes(N, C): N nodes labelled P with the Integer
// `class` (i mod C) and the Float features f0 … f7, and its relationships of type R, created in
// order, so node i of the data set is the i-th node of the view.
void build_classes_graph(GraphAccess& graph, std::uint64_t n, std::uint32_t classes);

// Builds the named fixture ("small", "label:N", "complete:N", "indexed:N", "classes:N:C"); false
// for an unknown name or sizes synthetic_classes refuses.
bool build_sample_graph(GraphAccess& graph, std::string_view name);

}  // namespace lumivale::core
