// Relationship-type scans. A pattern that returns to its start, (a)-[:T]->(a), is left as an
// expansion: a type scan would return every T relationship rather than only the self-loops.
#include "cypher/optimizer/rewrite/edge_type_scan.h"

namespace lumivale::cypher::optimizer {

using planner::Direction;
using planner::LogicalPlan;

LogicalPlan expand_to_edge_type_scan(LogicalPlan node) {
  planner::ExpandFields* e = nullptr;
  Direction direction = Direction::Outgoing;
  if (auto* x = node.as<planner::ExpandAll>()) {
    e = x;
  } else if (auto* x = node.as<planner::ExpandInto>()) {
    e = x;
    direction = Direction::Incoming;
  } else if (auto* x = node.as<planner::ExpandBoth>()) {
    e = x;
    direction = Direction::Both;
  } else {
    return node;
  }
  if (e->range || !e->exclude_rels.empty() || e->types.empty() || !e->input || e->to == e->from) {
    return node;
  }
  const auto* scan = e->input->as<planner::AllNodesScan>();
  if (scan == nullptr || scan->label || scan->variable != e->from) return node;
  return planner::EdgeTypeScan{std::move(e->from), std::move(e->rel), std::move(e->to),
                               std::move(e->types), direction};
}

}  // namespace lumivale::cypher::optimizer
