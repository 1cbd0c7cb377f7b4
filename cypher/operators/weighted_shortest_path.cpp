// Least-weight paths: Dijkstra's search with a binary heap and lazy deletion.
#include "cypher/operators/weighted_shortest_path.h"

#include <cmath>
#include <functional>
#include <queue>
#include <vector>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "cypher/cypher_error.h"
#include "cypher/debug_text.h"
#include "cypher/eval/query_limits.h"
#include "cypher/eval/slot_entities.h"
#include "cypher/operators/build_operator.h"
#include "cypher/operators/shortest_path.h"

namespace lumivale::cypher::operators {
namespace {

std::string weight_text(double w) {
  if (std::isfinite(w) && w == std::trunc(w) && std::fabs(w) < 1e15) {
    return std::to_string(static_cast<std::int64_t>(w));
  }
  std::string out;
  append_debug_float(out, w);
  return out;
}

struct Best {
  double cost = 0;
  std::optional<core::AdjacentEdge> edge;  // the last step of the best path so far
  std::uint64_t previous = 0;
};

// Node id -> Best, open addressing: a search touches many nodes once each, and a node-based
// map spends most of the search allocating and chasing them.
class BestMap {
 public:
  BestMap() : keys_(kInitial, kEmpty), values_(kInitial) {}

  Best* find(std::uint64_t node) {
    for (std::size_t at = place(node);; at = (at + 1) & (keys_.size() - 1)) {
      if (keys_[at] == node) return &values_[at];
      if (keys_[at] == kEmpty) return nullptr;
    }
  }
  // The node's entry, inserted with `value` when new; the flag tells whether it was.
  std::pair<Best*, bool> try_emplace(std::uint64_t node, const Best& value) {
    if ((size_ + 1) * 2 > keys_.size()) grow();
    for (std::size_t at = place(node);; at = (at + 1) & (keys_.size() - 1)) {
      if (keys_[at] == node) return {&values_[at], false};
      if (keys_[at] == kEmpty) {
        keys_[at] = node;
        values_[at] = value;
        ++size_;
        return {&values_[at], true};
      }
    }
  }

 private:
  static constexpr std::size_t kInitial = 1024;
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};

  std::size_t place(std::uint64_t node) const {
    std::uint64_t h = node * 0x9e3779b97f4a7c15ULL;
    return (h ^ (h >> 29)) & (keys_.size() - 1);
  }
  void grow() {
    std::vector<std::uint64_t> keys(keys_.size() * 2, kEmpty);
    std::vector<Best> values(keys.size());
    keys.swap(keys_);
    values.swap(values_);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == kEmpty) continue;
      std::size_t at = place(keys[i]);
      while (keys_[at] != kEmpty) at = (at + 1) & (keys_.size() - 1);
      keys_[at] = keys[i];
      values_[at] = std::move(values[i]);
    }
  }

  std::vector<std::uint64_t> keys_;
  std::vector<Best> values_;
  std::size_t size_ = 0;
};

// Ties in cost leave the heap in ascending node-id order; a node's best path changes only on a
// strictly smaller cost.
std::optional<std::pair<HopList, double>> least_weight_path(const core::GraphAccess& graph,
                                                            HopFilter& filter, core::Direction dir,
                                                            const std::string& property,
                                                            std::uint64_t start,
                                                            std::uint64_t end) {
  using Entry = std::pair<double, std::uint64_t>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> heap;
  BestMap best;
  best.try_emplace(start, Best{});
  heap.emplace(0.0, start);
  std::vector<core::AdjacentEdge> entries;
  std::vector<std::uint64_t> ids;
  std::vector<std::optional<core::PropertyValue>> values;
  std::vector<std::uint8_t> found;
  while (!heap.empty()) {
    const auto [d, u] = heap.top();
    heap.pop();
    if (u == end) {
      HopList hops;
      for (const Best* b = best.find(u); b->edge; b = best.find(b->previous)) {
        hops.push_back(*b->edge);
      }
      std::reverse(hops.begin(), hops.end());
      return std::pair{std::move(hops), d};
    }
    if (d > best.find(u)->cost) continue;  // stale
    filter.adjacent(u, dir, entries);
    ids.clear();
    for (const core::AdjacentEdge& e : entries) ids.push_back(e.edge_id);
    values.resize(ids.size());
    found.resize(ids.size());
    graph.edge_property_batch(ids, property, values, found);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const core::AdjacentEdge& e = entries[i];
      std::optional<core::PropertyValue>& value = values[i];
      if (!found[i]) {
        // Gone meanwhile: the single read raises its error.
        try {
          value = graph.edge_property(e.edge_id, property);
        } catch (const core::GraphError& error) {
          throw CypherError(error);
        }
      }
      const std::optional<double> weight = edge_weight(value, property);
      if (!weight) continue;
      const double c = d + *weight;
      auto [b, fresh] = best.try_emplace(e.neighbor_id, Best{c, e, u});
      if (!fresh) {
        if (b->cost <= c) continue;
        *b = Best{c, e, u};
      }
      heap.emplace(c, e.neighbor_id);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<double> edge_weight(const std::optional<core::PropertyValue>& value,
                                  const std::string& property) {
  if (!value || value->is_null()) return std::nullopt;
  double w = 0;
  if (value->kind() == core::PropertyKind::Int) {
    w = static_cast<double>(value->as_int());
  } else if (value->kind() == core::PropertyKind::Float && !std::isnan(value->as_float())) {
    w = value->as_float();
  } else {
    // NaN passes every sign test and breaks the heap's order: it is no usable number either.
    throw CypherError::type("Weight property '" + property + "' must be numeric");
  }
  if (w < 0) {
    throw CypherError::semantic("Negative edge weight " + weight_text(w) + " on property '" +
                                property + "'");
  }
  return w;
}

std::vector<frame::Row> WeightedShortestPathOperator::compute_rows(
    const core::GraphAccess& graph, const frame::FrameLayout& layout) {
  std::vector<frame::Row> input;
  {
    OperatorPtr op = build_operator(*plan_.input);
    input = drain_operator(*op, graph, layout);
  }
  PathOutputSlots slots;
  slots.from = required_slot(layout, plan_.from);
  const std::size_t to_slot = required_slot(layout, plan_.to);
  if (plan_.path_variable) slots.path = layout.slot_of(*plan_.path_variable);
  if (plan_.rel_variable) slots.rels = layout.slot_of(*plan_.rel_variable);
  const std::optional<std::size_t> cost_slot =
      plan_.cost_variable ? layout.slot_of(*plan_.cost_variable) : std::nullopt;
  const core::Direction dir = core_direction(plan_.direction);
  std::vector<frame::Row> out;
  for (const frame::Row& row : input) {
    eval::check_query_limits();
    const auto start = eval::slot_bound_node(row[slots.from]);
    const auto end = eval::slot_bound_node(row[to_slot]);
    if (!start || !end) continue;
    std::optional<std::pair<HopList, double>> found;
    if (*start == *end) {
      found.emplace(HopList{}, 0.0);
    } else {
      HopFilter filter(graph, plan_.types, plan_.hop_predicate, row, layout);
      found = least_weight_path(graph, filter, dir, plan_.weight, *start, *end);
    }
    if (!found) continue;
    frame::Row result = path_output_row(row, slots, *start, found->first, dir);
    if (cost_slot) result[*cost_slot] = frame::SlotValue::floating(found->second);
    out.push_back(std::move(result));
  }
  return out;
}

}  // namespace lumivale::cypher::operators
