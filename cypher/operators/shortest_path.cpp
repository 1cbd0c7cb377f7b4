// Shortest-path searches. Every search reads adjacency through the row's HopFilter, so the types
// and the hop predicate steer the search itself rather than filtering what it found.
#include "cypher/operators/shortest_path.h"

#include <algorithm>
#include <limits>
#include <queue>
#include <set>
#include <unordered_set>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/interner.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/query_limits.h"
#include "cypher/eval/slot_entities.h"
#include "cypher/eval/statement_memory.h"
#include "cypher/operators/build_operator.h"

namespace lumivale::cypher::operators {
namespace {

using core::AdjacentEdge;
using NodeSet = std::unordered_set<std::uint64_t>;
constexpr std::size_t kMaxGroupPaths = 10000;

std::uint64_t step_from(std::uint64_t current, const AdjacentEdge& e, core::Direction dir) {
  if (dir == core::kOutgoing) return e.target_id;
  if (dir == core::kIncoming) return e.source_id;
  return e.source_id == current ? e.target_id : e.source_id;
}

std::uint64_t saturating_add_one(std::uint64_t v) {
  return v == std::numeric_limits<std::uint64_t>::max() ? v : v + 1;
}

struct Parent {
  AdjacentEdge edge;
  std::uint64_t previous = 0;
};
using ParentMap = std::unordered_map<std::uint64_t, Parent>;

// The relationships from the node without a parent to `node`, in travel order.
HopList walk_back(const ParentMap& parents, std::uint64_t node) {
  HopList hops;
  for (auto it = parents.find(node); it != parents.end(); it = parents.find(it->second.previous)) {
    hops.push_back(it->second.edge);
  }
  std::reverse(hops.begin(), hops.end());
  return hops;
}

// Shared by the searches of one input row.
struct Search {
  const core::GraphAccess& graph;
  HopFilter& filter;
  core::Direction dir;
  std::uint64_t start;
  std::uint64_t end;
  std::vector<AdjacentEdge> buffer;
};

// Breadth first from both ends, the smaller frontier first; a node keeps the first relationship
// that reached it, and the first meeting decides the path.
std::optional<HopList> bidirectional(Search& s, std::uint64_t max_hops) {
  struct Side {
    NodeSet visited;
    ParentMap parents;
    std::vector<std::uint64_t> frontier;
  };
  Side fwd{{s.start}, {}, {s.start}};
  Side bwd{{s.end}, {}, {s.end}};
  std::uint64_t level = 0;
  while (!fwd.frontier.empty() && !bwd.frontier.empty() && level < max_hops) {
    ++level;
    const bool forward = fwd.frontier.size() <= bwd.frontier.size();
    Side& side = forward ? fwd : bwd;
    const Side& other = forward ? bwd : fwd;
    const core::Direction dir = forward ? s.dir : core::reversed(s.dir);
    std::vector<std::uint64_t> next;
    for (std::uint64_t u : side.frontier) {
      s.filter.adjacent(u, dir, s.buffer);
      for (const AdjacentEdge& e : s.buffer) {
        const std::uint64_t v = e.neighbor_id;
        if (side.visited.contains(v) || side.parents.contains(v)) continue;
        side.parents.emplace(v, Parent{e, u});
        if (other.visited.contains(v)) {
          HopList hops = walk_back(fwd.parents, v);
          for (auto it = bwd.parents.find(v); it != bwd.parents.end();
               it = bwd.parents.find(it->second.previous)) {
            hops.push_back(it->second.edge);
          }
          return hops;
        }
        next.push_back(v);
      }
    }
    side.visited.insert(next.begin(), next.end());
    side.frontier = std::move(next);
  }
  return std::nullopt;
}

// Every path of the least length (at least `min_hops` long, or none), in the order the end
// node's predecessor lists give, outermost at the end.
std::vector<HopList> all_shortest(Search& s, std::uint64_t min_hops, std::uint64_t max_hops) {
  if (s.start == s.end && min_hops == 0) return {HopList{}};
  std::unordered_map<std::uint64_t, std::uint64_t> depth{{s.start, 0}};
  std::unordered_map<std::uint64_t, std::vector<Parent>> preds;
  std::vector<std::uint64_t> frontier{s.start};
  std::uint64_t d = 0;
  bool found = false;
  while (!frontier.empty() && d < max_hops && !found) {
    std::vector<std::uint64_t> next;
    for (std::uint64_t u : frontier) {
      s.filter.adjacent(u, s.dir, s.buffer);
      for (const AdjacentEdge& e : s.buffer) {
        const std::uint64_t v = e.neighbor_id;
        if (auto it = depth.find(v); it != depth.end()) {
          if (it->second > d) preds[v].push_back({e, u});
          continue;
        }
        preds[v].push_back({e, u});
        depth.emplace(v, d + 1);
        if (v == s.end) {
          found = true;
        } else {
          next.push_back(v);
        }
      }
    }
    frontier = std::move(next);
    ++d;
  }
  if (!found || d < min_hops) return {};
  // Depth first over the predecessor lists from the end, without recursion: the number of paths
  // may be exponential, so the query limits are tested as they pile up.
  std::vector<HopList> paths;
  eval::MemoryCharge held;
  struct Frame {
    std::uint64_t node;
    std::size_t next;
  };
  std::vector<Frame> stack{{s.end, 0}};
  HopList chain;  // from the end backwards; one entry per frame above the first
  while (!stack.empty()) {
    const std::uint64_t node = stack.back().node;
    const auto it = node == s.start ? preds.end() : preds.find(node);
    if (node == s.start) {
      paths.emplace_back(chain.rbegin(), chain.rend());
      held.add(sizeof(HopList) + chain.size() * sizeof(core::AdjacentEdge));
      if ((paths.size() & 1023) == 0) eval::check_query_limits();
    }
    if (it == preds.end() || stack.back().next >= it->second.size()) {
      stack.pop_back();
      if (!chain.empty()) chain.pop_back();
      continue;
    }
    const Parent& p = it->second[stack.back().next++];
    chain.push_back(p.edge);
    stack.push_back({p.previous, 0});
  }
  return paths;
}

// Breadth first from `source` avoiding the excluded relationships and nodes; the target counts
// only once the path is at least `min_hops` long.
std::optional<HopList> single_target_bfs(Search& s, std::uint64_t source, std::uint64_t min_hops,
                                         std::uint64_t max_hops,
                                         const std::unordered_set<std::uint64_t>& excluded_rels,
                                         const NodeSet& excluded_nodes) {
  if (excluded_nodes.contains(s.end)) return std::nullopt;
  if (source == s.end && min_hops == 0) return HopList{};
  NodeSet visited{source};
  ParentMap parents;
  std::vector<std::uint64_t> frontier{source};
  std::uint64_t depth = 0;
  while (!frontier.empty() && depth < max_hops) {
    ++depth;
    std::vector<std::uint64_t> next;
    for (std::uint64_t u : frontier) {
      s.filter.adjacent(u, s.dir, s.buffer);
      for (const AdjacentEdge& e : s.buffer) {
        const std::uint64_t v = e.neighbor_id;
        if (excluded_rels.contains(e.edge_id) || excluded_nodes.contains(v) ||
            visited.contains(v)) {
          continue;
        }
        parents.emplace(v, Parent{e, u});
        // The walk back stops at the source, which has no parent.
        if (v == s.end && depth >= min_hops) return walk_back(parents, v);
        visited.insert(v);
        next.push_back(v);
      }
    }
    frontier = std::move(next);
  }
  return std::nullopt;
}

std::vector<std::uint64_t> edge_ids(const HopList& hops) {
  std::vector<std::uint64_t> ids;
  ids.reserve(hops.size());
  for (const AdjacentEdge& e : hops) ids.push_back(e.edge_id);
  return ids;
}

// The k shortest loopless paths: each accepted path spurs candidates from every node of it,
// avoiding the roots already taken; the shortest candidate (first generated among equals) is
// accepted next.
std::vector<HopList> k_shortest(Search& s, std::uint64_t k, std::uint64_t min_hops,
                                std::uint64_t max_hops) {
  const std::uint64_t cap = std::min(max_hops, saturating_add_one(s.graph.node_count()));
  auto first = single_target_bfs(s, s.start, min_hops, cap, {}, {});
  if (!first) return {};
  std::vector<HopList> accepted{std::move(*first)};
  std::set<std::vector<std::uint64_t>> seen{edge_ids(accepted[0])};
  using Candidate = std::tuple<std::size_t, std::uint64_t, HopList>;
  const auto later = [](const Candidate& a, const Candidate& b) {
    return std::tie(std::get<0>(a), std::get<1>(a)) > std::tie(std::get<0>(b), std::get<1>(b));
  };
  std::priority_queue<Candidate, std::vector<Candidate>, decltype(later)> heap(later);
  std::uint64_t sequence = 0;
  while (accepted.size() < k) {
    eval::check_query_limits();
    const HopList last = accepted.back();
    const std::vector<std::uint64_t> nodes = path_node_ids(s.start, last, s.dir);
    for (std::size_t j = 0; j < last.size(); ++j) {
      if (cap <= j) break;
      std::unordered_set<std::uint64_t> excluded_rels;
      for (const HopList& p : accepted) {
        if (p.size() <= j) continue;
        const std::vector<std::uint64_t> p_nodes = path_node_ids(s.start, p, s.dir);
        if (std::equal(nodes.begin(), nodes.begin() + j + 1, p_nodes.begin())) {
          excluded_rels.insert(p[j].edge_id);
        }
      }
      const NodeSet excluded_nodes(nodes.begin(), nodes.begin() + j);
      auto spur = single_target_bfs(s, nodes[j], 0, cap - j, excluded_rels, excluded_nodes);
      if (!spur) continue;
      HopList candidate(last.begin(), last.begin() + j);
      candidate.insert(candidate.end(), spur->begin(), spur->end());
      if (candidate.size() < min_hops || !seen.insert(edge_ids(candidate)).second) continue;
      heap.emplace(candidate.size(), sequence++, std::move(candidate));
    }
    if (heap.empty()) break;
    accepted.push_back(std::get<2>(heap.top()));
    heap.pop();
  }
  return accepted;
}

// The least number of hops from each node to the end (walking backwards from it); a lower bound
// for trails, which may only be longer.
std::unordered_map<std::uint64_t, std::uint64_t> distances_to_end(Search& s,
                                                                  std::uint64_t max_hops) {
  std::unordered_map<std::uint64_t, std::uint64_t> dist{{s.end, 0}};
  std::vector<std::uint64_t> frontier{s.end};
  for (std::uint64_t d = 1; !frontier.empty() && d <= max_hops; ++d) {
    std::vector<std::uint64_t> next;
    for (std::uint64_t u : frontier) {
      s.filter.adjacent(u, core::reversed(s.dir), s.buffer);
      for (const AdjacentEdge& e : s.buffer) {
        if (dist.emplace(e.neighbor_id, d).second) next.push_back(e.neighbor_id);
      }
    }
    frontier = std::move(next);
  }
  return dist;
}

// Trails (no relationship twice; nodes may repeat) from start to end by increasing length from
// `min_len`, each length depth first in adjacency order. `take` receives each trail and says
// whether to go on; a length whose trails were all taken ends with `length_done`, which also says
// whether to go on.
template <typename Take, typename LengthDone>
void trails_by_length(Search& s, std::uint64_t min_len, std::uint64_t max_len, Take take,
                      LengthDone length_done) {
  const auto dist = distances_to_end(s, max_len);
  const auto start_dist = dist.find(s.start);
  if (start_dist == dist.end()) return;
  struct Frame {
    std::vector<AdjacentEdge> entries;
    std::size_t next = 0;
  };
  std::uint64_t steps = 0;
  for (std::uint64_t len = std::max(min_len, start_dist->second); len <= max_len; ++len) {
    std::vector<Frame> stack;
    stack.push_back({});
    s.filter.adjacent(s.start, s.dir, stack.back().entries);
    HopList path;
    std::unordered_set<std::uint64_t> used;
    bool go_on = true;
    while (!stack.empty() && go_on) {
      if ((++steps & 1023) == 0) eval::check_query_limits();
      Frame& top = stack.back();
      if (top.next >= top.entries.size()) {
        stack.pop_back();
        if (!path.empty()) {
          used.erase(path.back().edge_id);
          path.pop_back();
        }
        continue;
      }
      const AdjacentEdge e = top.entries[top.next++];
      if (used.contains(e.edge_id)) continue;
      const auto d = dist.find(e.neighbor_id);
      if (d == dist.end() || path.size() + 1 + d->second > len) continue;
      if (path.size() + 1 == len) {
        // d->second is 0 here: the relationship reaches the end.
        path.push_back(e);
        go_on = take(path);
        path.pop_back();
        continue;
      }
      used.insert(e.edge_id);
      path.push_back(e);
      stack.push_back({});
      s.filter.adjacent(e.neighbor_id, s.dir, stack.back().entries);
    }
    if (!go_on || !length_done()) return;
  }
}

}  // namespace

core::Direction core_direction(planner::Direction d) {
  switch (d) {
    case planner::Direction::Outgoing:
      return core::kOutgoing;
    case planner::Direction::Incoming:
      return core::kIncoming;
    case planner::Direction::Both:
      break;
  }
  return core::kBoth;
}

HopFilter::HopFilter(const core::GraphAccess& graph, std::span<const std::string> types,
                     const std::optional<ast::Expr>& hop_predicate, const frame::Row& row,
                     const frame::FrameLayout& layout)
    : graph_(graph), layout_(layout) {
  if (!types.empty()) {
    any_type_ = false;
    for (const std::string& name : types) {
      const auto id = graph.interner().lookup(name);
      if (id && std::find(type_ids_.begin(), type_ids_.end(), *id) == type_ids_.end()) {
        type_ids_.push_back(*id);
      }
    }
  }
  if (hop_predicate) {
    // The planner writes the test as all(h IN ... WHERE test of h): h names the relationship.
    const auto* q = hop_predicate->as<ast::QuantifierExpr>();
    if (q == nullptr || q->kind != ast::QuantifierKind::All) {
      throw CypherError::runtime("internal error: a hop predicate must be all(h IN ... WHERE ...)");
    }
    condition_ = q->predicate.get();
    slot_ = required_slot(layout, q->variable);
    scratch_ = frame::clone_row(row.slots());
  }
}

bool HopFilter::admits(const AdjacentEdge& e) {
  if (condition_ == nullptr) return true;
  const auto [it, fresh] = verdicts_.try_emplace(e.edge_id, false);
  if (fresh) {
    (*scratch_)[slot_] =
        frame::SlotValue::edge_ref({e.edge_id, e.type_id, e.source_id, e.target_id});
    const CypherValue v = eval::eval_expr(*condition_, *scratch_, graph_, layout_);
    it->second = v.is(ValueKind::Bool) && v.as_bool();
  }
  return it->second;
}

void HopFilter::adjacent(std::uint64_t node, core::Direction dir, std::vector<AdjacentEdge>& out) {
  out.clear();
  try {
    if (any_type_) {
      graph_.append_adjacent_pairs(node, dir, std::nullopt, out);
    } else {
      for (std::uint32_t id : type_ids_) graph_.append_adjacent_pairs(node, dir, id, out);
    }
  } catch (const core::GraphError& e) {
    throw CypherError(e);
  }
  if (condition_ != nullptr) {
    std::erase_if(out, [&](const AdjacentEdge& e) { return !admits(e); });
  }
}

std::vector<std::uint64_t> path_node_ids(std::uint64_t start, const HopList& hops,
                                         core::Direction dir) {
  std::vector<std::uint64_t> nodes{start};
  nodes.reserve(hops.size() + 1);
  for (const AdjacentEdge& e : hops) nodes.push_back(step_from(nodes.back(), e, dir));
  return nodes;
}

frame::Row path_output_row(const frame::Row& row, const PathOutputSlots& slots, std::uint64_t start,
                           const HopList& hops, core::Direction dir) {
  frame::Row out = frame::clone_row(row.slots());
  CypherValue::List edges;
  edges.reserve(hops.size());
  for (const AdjacentEdge& e : hops) {
    edges.push_back(CypherValue::edge_ref({e.edge_id, e.type_id, e.source_id, e.target_id}));
  }
  if (slots.rels) out[*slots.rels] = frame::SlotValue::boxed(CypherValue::list(edges));
  if (slots.path) {
    PathValue path;
    path.nodes.push_back(frame::slot_to_value(row[slots.from]));
    const std::vector<std::uint64_t> ids = path_node_ids(start, hops, dir);
    for (std::size_t i = 1; i < ids.size(); ++i)
      path.nodes.push_back(CypherValue::node_ref(ids[i]));
    path.edges = std::move(edges);
    out[*slots.path] = frame::SlotValue::boxed(CypherValue::path(std::move(path)));
  }
  return out;
}

std::vector<HopList> ShortestPathOperator::search(const core::GraphAccess& graph, HopFilter& filter,
                                                  std::uint64_t start, std::uint64_t end) {
  Search s{graph, filter, core_direction(plan_.direction), start, end, {}};
  const std::uint64_t min_hops = plan_.min_hops;
  const std::uint64_t max_hops = plan_.max_hops;
  if (start == end && !plan_.k) {
    if (min_hops == 0) return {HopList{}};
    return {};
  }
  if (plan_.k && *plan_.k == 0) return {};
  // A trail is no longer than the relationships there are.
  const std::uint64_t trail_cap = std::min(max_hops, graph.edge_count());
  if (plan_.k && plan_.groups) {
    std::vector<HopList> out;
    std::uint64_t groups = 0;
    bool in_group = false;
    trails_by_length(
        s, std::max<std::uint64_t>(min_hops, 1), trail_cap,
        [&](const HopList& trail) {
          if (out.size() >= kMaxGroupPaths) throw CypherError::runtime(kTooManyGroupPaths);
          out.push_back(trail);
          in_group = true;
          return true;
        },
        [&] {
          if (in_group) ++groups;
          in_group = false;
          return groups < *plan_.k;
        });
    return out;
  }
  // Below the true distance a longer qualifying path is wanted: the shortest trails that long.
  if (min_hops >= 2 && start != end) {
    const std::uint64_t wanted = plan_.k ? *plan_.k : (plan_.all ? 0 : 1);
    std::vector<HopList> out;
    trails_by_length(
        s, min_hops, trail_cap,
        [&](const HopList& trail) {
          out.push_back(trail);
          return wanted == 0 || out.size() < wanted;
        },
        [&] { return out.empty() || (plan_.k && out.size() < *plan_.k); });
    return out;
  }
  if (plan_.k) return k_shortest(s, *plan_.k, min_hops, max_hops);
  if (plan_.all) return all_shortest(s, min_hops, max_hops);
  if (auto path = bidirectional(s, max_hops)) return {std::move(*path)};
  return {};
}

std::optional<frame::Row> ShortestPathOperator::next(const core::GraphAccess& graph,
                                                     const frame::FrameLayout& layout) {
  while (true) {
    if (!pending_.empty()) {
      frame::Row row = std::move(pending_.front());
      pending_.pop_front();
      return row;
    }
    if (!input_) {
      input_ = build_operator(*plan_.input);
      slots_.from = required_slot(layout, plan_.from);
      to_slot_ = required_slot(layout, plan_.to);
      if (plan_.path_variable) slots_.path = layout.slot_of(*plan_.path_variable);
      if (plan_.rel_variable) slots_.rels = layout.slot_of(*plan_.rel_variable);
    }
    auto row = input_->next(graph, layout);
    if (!row) return std::nullopt;
    eval::check_query_limits();
    const auto start = eval::slot_bound_node((*row)[slots_.from]);
    const auto end = eval::slot_bound_node((*row)[to_slot_]);
    if (!start || !end) continue;
    HopFilter filter(graph, plan_.types, plan_.hop_predicate, *row, layout);
    const core::Direction dir = core_direction(plan_.direction);
    std::vector<frame::Row> rows;
    for (const HopList& path : search(graph, filter, *start, *end)) {
      rows.push_back(path_output_row(*row, slots_, *start, path, dir));
    }
    for (frame::Row& r : rows) pending_.push_back(std::move(r));
  }
}

}  // namespace lumivale::cypher::operators
