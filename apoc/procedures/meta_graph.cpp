// apoc.meta.graph, graph.of, subGraph and graphSample: the schema as a small graph of values, one
// node per label (its id the label's position) and one relationship per (start label, type, end
// label) found among at most the first 10,000 relationships of each type (its id the position of
// the combination in byte order). The four names give the same answer and evaluate no argument.
#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/interner.h"
#include "apoc/chain/dispatch.h"
#include "apoc/chain/frame.h"
#include "apoc/procedures/procedures.h"
#include "cypher/cypher_value.h"

namespace lumivale::apoc {

using cypher::CypherValue;
using cypher::EdgeValue;
using cypher::NodeValue;

namespace {

constexpr std::size_t kRelationshipsPerType = 10000;

using Combination = std::tuple<std::string, std::string, std::string>;

// Every label pair of the two ends of the first relationships of each type.
std::set<Combination> sampled_combinations(const core::GraphAccess& graph) {
  const core::Interner& interner = graph.interner();
  std::set<Combination> combinations;
  for (const std::string& type : graph.relationship_types()) {
    const core::IdList ids = graph.edges_with_type(type);
    std::size_t examined = 0;
    for (const std::uint64_t id : ids) {
      // Ids that cannot be read use up their places too.
      if (examined++ == kRelationshipsPerType) break;
      try {
        const core::EdgeRef edge = graph.get_edge(id);
        const core::NodeRef start = graph.get_node(edge->source);
        const core::NodeRef end = graph.get_node(edge->target);
        for (const std::uint32_t from : start->labels) {
          for (const std::uint32_t to : end->labels) {
            combinations.emplace(std::string(interner.name(from)), type,
                                 std::string(interner.name(to)));
          }
        }
      } catch (const core::GraphError&) {
      }
    }
  }
  return combinations;
}

std::vector<cypher::frame::Row> meta_graph(const ApocCall& apoc) {
  const core::GraphAccess& graph = apoc.call.graph;
  CypherValue::List nodes;
  std::unordered_map<std::string, std::uint64_t> label_ids;
  const std::vector<std::string> labels = graph.labels();
  for (std::size_t i = 0; i < labels.size(); ++i) {
    NodeValue node;
    node.id = i;
    node.labels = {labels[i]};
    node.properties.insert_or_assign("name", core::PropertyValue(labels[i]));
    nodes.push_back(CypherValue::node(std::move(node)));
    label_ids.emplace(labels[i], i);
  }
  CypherValue::List relationships;
  std::uint64_t position = 0;
  for (const auto& [from, type, to] : sampled_combinations(graph)) {
    const std::uint64_t id = position++;
    const auto start = label_ids.find(from);
    const auto end = label_ids.find(to);
    if (start == label_ids.end() || end == label_ids.end()) continue;
    EdgeValue edge;
    edge.id = id;
    edge.edge_type = type;
    edge.source = start->second;
    edge.target = end->second;
    relationships.push_back(CypherValue::edge(std::move(edge)));
  }
  ProcedureRow row;
  row.add("nodes", CypherValue::list(std::move(nodes)));
  row.add("relationships", CypherValue::list(std::move(relationships)));
  return emit_row_per_input_row(apoc.call, std::move(row));
}

}  // namespace

void install_meta_graph_procedures() { set_family_handler("meta_graph", &meta_graph); }

}  // namespace lumivale::apoc
