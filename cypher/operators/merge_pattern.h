// The search half of MERGE: the clause's pattern (all its parts as one) read into node positions
// and relationships between them, and every place in the graph where the whole pattern occurs
// with the variables bound before the clause held fixed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cypher/ast/pattern.h"
#include "cypher/eval/eval_in_env.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::operators {

struct MergeShape {
  struct Node {
    std::optional<std::string> variable;
    // Every occurrence of the position in the pattern; a variable named twice is one position.
    std::vector<const ast::NodePattern*> patterns;
    bool bound = false;  // bound before the clause: matched as given, never created
  };
  struct Rel {
    const ast::RelPattern* pattern = nullptr;
    std::size_t from = 0;  // node positions, oriented: an incoming pattern has them exchanged
    std::size_t to = 0;
    bool directed = true;
  };
  std::vector<Node> nodes;
  std::vector<Rel> rels;
};

// The shape of `parts`; `bound` names the node variables bound before the clause. The parts must
// outlive the shape.
MergeShape merge_shape(const std::vector<ast::PatternPart>& parts,
                       std::span<const std::string> bound);

struct MergeMatch {
  std::vector<std::uint64_t> nodes;  // by node position
  std::vector<std::uint64_t> rels;   // by relationship position
};

// Every occurrence of the whole pattern, with each bound position held at its id in `fixed`
// (labels and properties of a bound position are not tested). A relationship is used at most
// once per occurrence. Properties compare by values_equal for nodes and relationships alike
// (1 = 1.0; a null wanted value matches a missing key); a property map that fails to evaluate
// matches nothing. The order is that of the candidate listings, so it is stable for one graph.
std::vector<MergeMatch> find_merge_matches(const MergeShape& shape,
                                           std::span<const std::optional<std::uint64_t>> fixed,
                                           const eval::BindingMap& env,
                                           const core::GraphAccess& graph);

}  // namespace lumivale::cypher::operators
