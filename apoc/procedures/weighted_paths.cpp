// apoc.algo.dijkstra, apoc.algo.aStar and apoc.algo.aStarConfig: the cheapest path between two
// nodes under a relationship filter, each relationship costing its weight property (an Int
// widened, a Float as it is, anything else 1.0). The three names run one search and differ only
// in where the property name comes from; no heuristic is used.
//
// The search keeps no finished set: improved distances are pushed again and stale heap entries
// skipped when taken, so negative weights work as long as no negative cycle is reachable. A
// reachable one never settles, which is why the deadline is tested every 4,096 heap pops: a
// passed deadline fails the call rather than return a path that may not be the cheapest.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <queue>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/interner.h"
#include "apoc/chain/dispatch.h"
#include "apoc/chain/frame.h"
#include "apoc/path_expansion/rel_filter.h"
#include "apoc/procedures/procedures.h"
#include "cypher/cypher_value.h"
#include "cypher/eval/query_limits.h"

namespace lumivale::apoc {

using cypher::CypherValue;
using cypher::EdgeRefValue;
using cypher::PathValue;
using cypher::ValueKind;

namespace {

constexpr std::size_t kPopsPerLimitCheck = 4096;
// Ids below this bound get arrays indexed by id; a store with more ids uses hash maps.
constexpr std::uint64_t kDenseIdLimit = std::uint64_t{1} << 26;
constexpr double kUnreached = std::numeric_limits<double>::max();

constexpr std::uint64_t kNoNode = std::numeric_limits<std::uint64_t>::max();

struct Predecessor {
  std::uint64_t node = kNoNode;  // kNoNode: none
  std::uint64_t edge = 0;
  bool set() const { return node != kNoNode; }
};

// Distances and predecessors by node id: one array slot per id when the ids are small (a
// relaxation touches one cache line), a hash map otherwise.
class SearchState {
 public:
  explicit SearchState(std::uint64_t id_bound) : dense_(id_bound <= kDenseIdLimit) {
    if (dense_) slots_.resize(id_bound);
  }
  double distance(std::uint64_t node) const { return slot(node).distance; }
  Predecessor predecessor(std::uint64_t node) const { return slot(node).predecessor; }
  void set(std::uint64_t node, double distance, Predecessor predecessor) {
    Slot& target = dense_ && node < slots_.size() ? slots_[node] : sparse_[node];
    target.distance = distance;
    target.predecessor = predecessor;
  }

 private:
  struct Slot {
    double distance = kUnreached;
    Predecessor predecessor;
  };
  const Slot& slot(std::uint64_t node) const {
    static const Slot kNone;
    if (dense_ && node < slots_.size()) return slots_[node];
    const auto it = sparse_.find(node);
    return it == sparse_.end() ? kNone : it->second;
  }

  bool dense_;
  std::vector<Slot> slots_;
  std::unordered_map<std::uint64_t, Slot> sparse_;
};

double weight_of(const std::optional<core::PropertyValue>& stored) {
  if (!stored) return 1.0;
  if (stored->kind() == core::PropertyKind::Int) return static_cast<double>(stored->as_int());
  if (stored->kind() == core::PropertyKind::Float) return stored->as_float();
  return 1.0;
}

struct WeightedPath {
  CypherValue path;
  double weight = 0.0;
};

std::optional<WeightedPath> weighted_shortest_path(const core::GraphAccess& graph,
                                                   std::uint64_t start, std::uint64_t end,
                                                   std::string_view filter_text,
                                                   std::string_view property) {
  const std::vector<paths::RelListing> listings =
      paths::prepare_rel_listings(graph, paths::parse_rel_filter(filter_text));
  const std::uint64_t id_bound = std::max({graph.next_node_id(), start + 1, end + 1});
  SearchState state(id_bound);
  state.set(start, 0.0, Predecessor{});

  using Entry = std::pair<double, std::uint64_t>;  // smaller weight first, then smaller id
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
  queue.emplace(0.0, start);
  std::vector<core::AdjacentEdge> neighbours;
  std::vector<std::uint64_t> edge_ids;
  std::vector<std::optional<core::PropertyValue>> weights;
  std::vector<std::uint8_t> found;
  // A name the graph never used is on no relationship: every step costs 1.0 unread.
  const bool property_known = graph.interner().lookup(property).has_value();
  std::size_t pops = 0;
  while (!queue.empty()) {
    if (++pops % kPopsPerLimitCheck == 0) cypher::eval::check_query_limits();
    const auto [cost, node] = queue.top();
    queue.pop();
    if (node == end) break;
    if (cost > state.distance(node)) continue;  // a stale entry
    neighbours.clear();
    paths::expand_by_rel_filter(graph, node, listings, neighbours);
    if (neighbours.empty()) continue;
    weights.resize(neighbours.size());
    if (property_known) {
      edge_ids.resize(neighbours.size());
      for (std::size_t i = 0; i < neighbours.size(); ++i) edge_ids[i] = neighbours[i].edge_id;
      found.resize(neighbours.size());
      graph.edge_property_batch(edge_ids, property, weights, found);
    }
    for (std::size_t i = 0; i < neighbours.size(); ++i) {
      const std::uint64_t next = neighbours[i].neighbor_id;
      const double candidate = cost + weight_of(weights[i]);
      // Only a strictly cheaper route relaxes: among equal ones the first relaxed stays.
      if (!(candidate < state.distance(next))) continue;
      state.set(next, candidate, Predecessor{node, neighbours[i].edge_id});
      queue.emplace(candidate, next);
    }
  }
  // Every node but the start is reached through a predecessor.
  if (end != start && !state.predecessor(end).set()) return std::nullopt;

  std::vector<CypherValue> nodes{CypherValue::node_ref(end)};
  std::vector<CypherValue> edges;
  // A negative cycle relaxed before the end was taken can leave a loop in the predecessors:
  // then there is no cheapest path to give.
  std::unordered_set<std::uint64_t> on_path{end};
  for (std::uint64_t current = end; current != start;) {
    const Predecessor before = state.predecessor(current);
    if (!before.set() || !on_path.insert(before.node).second) return std::nullopt;
    try {
      const core::EdgeRef edge = graph.get_edge(before.edge);
      edges.push_back(CypherValue::edge_ref(
          EdgeRefValue{edge->id, edge->type_id, edge->source, edge->target}));
    } catch (const core::GraphError&) {
      return std::nullopt;
    }
    nodes.push_back(CypherValue::node_ref(before.node));
    current = before.node;
  }
  std::reverse(nodes.begin(), nodes.end());
  std::reverse(edges.begin(), edges.end());
  return WeightedPath{CypherValue::path(PathValue{std::move(nodes), std::move(edges)}),
                      state.distance(end)};
}

std::optional<std::uint64_t> node_id_of(const CypherValue& value) {
  if (value.is(ValueKind::NodeRef)) return value.as_node_ref().id;
  if (value.is(ValueKind::Node)) return value.as_node().id;
  return std::nullopt;
}

std::string weight_property(const ApocCall& apoc, const cypher::frame::Row& input) {
  const std::optional<CypherValue> fourth = eval_optional_argument(apoc.call, 3, input);
  if (!fourth) return "weight";
  if (apoc.lowered == "apoc.algo.astarconfig") {
    if (fourth->is(ValueKind::Map)) {
      const auto it = fourth->as_map().find("weight");
      if (it != fourth->as_map().end() && it->second.is(ValueKind::String)) {
        return it->second.as_string();
      }
    }
    return "weight";
  }
  return fourth->is(ValueKind::String) ? fourth->as_string() : "weight";
}

std::vector<cypher::frame::Row> weighted_paths(const ApocCall& apoc) {
  const cypher::procedure::FamilyCall& call = apoc.call;
  std::vector<cypher::frame::Row> out;
  for (const cypher::frame::Row& input : call.rows) {
    // The missing-argument errors come in argument order: the third only once both are nodes.
    const std::optional<std::uint64_t> start = node_id_of(eval_argument(call, 0, input));
    const std::optional<std::uint64_t> end = node_id_of(eval_argument(call, 1, input));
    if (!start || !end) continue;
    const CypherValue filter = eval_argument(call, 2, input);
    const std::string property = weight_property(apoc, input);
    std::optional<WeightedPath> found = weighted_shortest_path(
        call.graph, *start, *end, filter.is(ValueKind::String) ? filter.as_string() : "",
        property);
    if (!found) continue;
    ProcedureRow row;
    row.add("path", std::move(found->path));
    row.add("weight", CypherValue::floating(found->weight));
    out.push_back(bind_output_columns(input, std::move(row), call));
  }
  return out;
}

}  // namespace

void install_weighted_path_procedures() { set_family_handler("weighted_paths", &weighted_paths); }

}  // namespace lumivale::apoc
