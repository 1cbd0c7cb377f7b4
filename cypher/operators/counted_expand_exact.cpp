// The exact walk of the counted steps: each relationship asked about where it is taken, no step
// taking the relationship the step below came by, and over three steps the first not taken again
// as the last.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/interner.h"
#include "cypher/bytecode/program.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/eval_expr.h"
#include "cypher/eval/query_limits.h"
#include "cypher/eval/slot_entities.h"
#include "cypher/eval/statement_memory.h"
#include "cypher/operators/aggregate/two_step_walk.h"
#include "cypher/operators/counted_expand.h"
#include "cypher/operators/counted_expand_walk.h"

namespace lumivale::cypher::operators {
namespace {

using namespace counted;

// One level of an exact walk: the step's types, and whether its end node passes the labels and
// Filters (each node asked once).
class ExactLevel {
 public:
  ExactLevel(const core::GraphAccess& graph, const frame::FrameLayout& layout,
             const CountedStep& step)
      : graph_(graph),
        layout_(layout),
        step_(step),
        types(type_filters(graph, step.types)),
        ids_(label_ids_of(graph, step)),
        labels_(graph, ids_ ? *ids_ : std::vector<std::uint32_t>{}, step.labels),
        filters_(step.filters, layout, layout.slot_of(step.to)),
        admit_(graph) {
    if (!step.rel_filters.empty()) {
      rel_slot_ = layout.slot_of(step.rel);
      if (!rel_slot_)
        throw CypherError::runtime("internal error: the counted steps' names have no slots");
      rel_row_ = frame::acquire_row(layout.size());
      for (const ast::Expr* f : step.rel_filters) {
        rel_programs_.push_back({f, bytecode::Program::compile(*f, layout)});
      }
    }
  }
  // Whether the relationship passes the step's Filters on it (each asked once).
  bool rel_admits(std::uint64_t rel) {
    if (rel_programs_.empty()) return true;
    const auto [it, added] = rel_state_.try_emplace(rel, kAdmitted);
    if (!added) return it->second == kAdmitted;
    const auto edge = graph_.get_edge(rel);
    (*rel_row_)[*rel_slot_] =
        frame::SlotValue::edge_ref(EdgeRefValue{rel, edge->type_id, edge->source, edge->target});
    for (const auto& [expr, program] : rel_programs_) {
      const bool keep =
          program ? program->eval(*rel_row_, graph_)
                  : eval::condition_truth(eval::eval_expr(*expr, *rel_row_, graph_, layout_))
                        .value_or(false);
      if (!keep) {
        it->second = kRefused;
        return false;
      }
    }
    return true;
  }
  bool admits(std::uint64_t node) {
    if (!ids_) return false;
    std::uint8_t& state = admit_.at(node);
    if (state == 0) {
      const bool ok =
          labels_.admits(node) && (filters_.empty() || filters_.admits(node, graph_, layout_));
      state = ok ? kAdmitted : kRefused;
    }
    return state == kAdmitted;
  }
  bool type_ok(std::uint32_t type) const {
    return std::any_of(types.begin(), types.end(), [&](const auto& t) { return !t || *t == type; });
  }
  // The node the step reaches from `from` over the relationship (source, target), if it may
  // take it from there (a self-loop once both ways, as the step lists it).
  std::optional<std::uint64_t> over(std::uint64_t from, std::uint64_t source,
                                    std::uint64_t target) const {
    const core::Direction d = step_.direction;
    if (d != core::kIncoming && source == from) return target;
    if (d != core::kOutgoing && target == from) return source;
    return std::nullopt;
  }
  std::uint64_t bytes() const { return admit_.bytes(); }
  const core::GraphAccess& graph_;
  const frame::FrameLayout& layout_;
  const CountedStep& step_;
  std::vector<std::optional<std::uint32_t>> types;

 private:
  static std::optional<std::vector<std::uint32_t>> label_ids_of(const core::GraphAccess& graph,
                                                                const CountedStep& step) {
    std::vector<std::uint32_t> ids;
    for (const std::string& name : step.labels) {
      const auto id = graph.interner().lookup(name);
      if (!id) return std::nullopt;
      ids.push_back(*id);
    }
    return ids;
  }
  std::optional<std::vector<std::uint32_t>> ids_;
  EndLabels labels_;
  LevelFilters filters_;
  AdmitTable admit_;
  std::optional<std::size_t> rel_slot_;
  std::optional<frame::Row> rel_row_;
  std::vector<std::pair<const ast::Expr*, std::optional<bytecode::Program>>> rel_programs_;
  std::unordered_map<std::uint64_t, std::uint8_t> rel_state_;
};

// The paths of up to three steps from `starts` (with the paths to each) to each end, no
// relationship taken twice where the plan forbids it: per level the paths to each node, of which
// those arriving over one relationship are read off the level below, so that the next step
// leaves out the one it came by; then, over three steps,
// the paths taking the first step's relationship again as the last (over any relationship between
// the two in the middle) are taken off.

}  // namespace

void exact_steps(const core::GraphAccess& graph, const frame::FrameLayout& layout,
                 const CountedChain& chain, const std::vector<std::uint64_t>& starts,
                 const std::vector<std::uint64_t>& start_paths, eval::MemoryCharge& held,
                 std::vector<std::uint64_t>& ends, std::vector<std::uint64_t>& weights) {
  const std::size_t k = chain.steps.size();
  std::vector<std::unique_ptr<ExactLevel>> levels;
  for (const CountedStep& step : chain.steps) {
    levels.push_back(std::make_unique<ExactLevel>(graph, layout, step));
  }
  const bool apart02 = k == 3 && chain.first_apart_from_last;
  using ByRel = RelCounts;
  std::uint32_t pulled = 0;
  const auto tick = [&] {
    if ((++pulled & 4095) == 0) eval::check_query_limits();
  };
  struct FirstStep {
    std::uint64_t paths, rel, node;
  };
  std::vector<FirstStep> first;  // kept for the repeat of the first relationship
  ByRel between;                 // relationships from each node of the first level to the next
  std::vector<std::uint64_t> nodes = starts;
  // Per level the paths to each node; those arriving over one relationship are read off them.
  std::vector<PerNode<std::uint64_t>> totals;
  std::vector<StepLists> lists;
  for (std::size_t j = 0; j <= k; ++j) totals.push_back(PerNode<std::uint64_t>::growing(graph));
  for (const CountedStep& step : chain.steps) lists.emplace_back(graph, step);
  for (std::size_t i = 0; i < nodes.size(); ++i) totals[0][nodes[i]] += start_paths[i];
  // The paths counted to level j that arrive at x over a relationship from its other end n (of
  // `type`, listed at x going out of it or into it): the paths to n where step j - 1 takes it
  // from n to x, but those that came to n over it where that step is apart from the one below.
  const auto arrived = [&](const auto& self, std::size_t j, std::uint64_t x, std::uint64_t n,
                           std::uint64_t rel, std::uint32_t type, bool outgoing) -> std::uint64_t {
    const bool loop = x == n;
    const bool at_n = loop ? outgoing : !outgoing;  // the side it is listed on at n
    if (!lists[j - 1](type, at_n, loop) || !levels[j - 1]->rel_admits(rel)) return 0;
    std::uint64_t c = totals[j - 1][n];
    if (c != 0 && j >= 2 && chain.steps[j - 1].apart) {
      c -= self(self, j - 1, n, x, rel, type, at_n);
    }
    return c;
  };
  for (std::size_t at = 0; at < k; ++at) {
    ExactLevel& level = *levels[at];
    const bool apart = at > 0 && chain.steps[at].apart;
    PerNode<std::uint64_t>& here = totals[at];
    PerNode<std::uint64_t>& next_totals = totals[at + 1];
    std::vector<std::uint64_t> next;
    walk_entries(graph, nodes, chain.steps[at].direction, level.types,
                 [&](std::size_t i, const core::AdjEntry& e, bool outgoing) {
                   tick();
                   const std::uint64_t rel = e.edge_id, node = e.neighbor_id;
                   if (!level.admits(node) || !level.rel_admits(rel)) return;
                   const std::uint64_t from = nodes[i];
                   if (apart02 && at == 1) ++between[{from, node}];
                   std::uint64_t p = here[from];
                   if (apart) p -= arrived(arrived, at, from, node, rel, e.type_id, outgoing);
                   if (p == 0) return;
                   if (apart02 && at == 0) first.push_back({p, rel, node});
                   std::uint64_t& t = next_totals[node];
                   if (t == 0) next.push_back(node);
                   t += p;
                 });
    held.add(next.size() * 40);
    nodes = std::move(next);
  }
  held.add(first.size() * sizeof(FirstStep) + between.size() * 48);
  if (apart02) {
    // a -e-> b -r-> c -e-> d: the first relationship again as the last, r another one.
    ExactLevel& l1 = *levels[1];
    ExactLevel& l2 = *levels[2];
    for (const FirstStep& f : first) {
      tick();
      const auto edge = graph.get_edge(f.rel);
      if (!l2.type_ok(edge->type_id) || !l2.rel_admits(f.rel)) continue;
      const std::uint64_t ends_of[2] = {edge->source, edge->target};
      for (int e = 0; e < (edge->source == edge->target ? 1 : 2); ++e) {
        const std::uint64_t c = ends_of[e];
        const auto d = l2.over(c, edge->source, edge->target);
        if (!d || !l1.admits(c) || !l2.admits(*d)) continue;
        const auto it = between.find({f.node, c});
        std::uint64_t middles = it == between.end() ? 0 : it->second;
        // The middle step may not take e itself.
        if ((chain.steps[1].apart || chain.steps[2].apart) && l1.type_ok(edge->type_id) &&
            l1.over(f.node, edge->source, edge->target) == c && l1.rel_admits(f.rel) &&
            middles > 0) {
          --middles;
        }
        if (middles == 0) continue;
        totals[k][*d] -= f.paths * middles;
      }
    }
  }
  ends.clear();
  weights.clear();
  for (std::uint64_t node : nodes) {
    const std::uint64_t w = totals[k][node];
    if (w == 0) continue;
    ends.push_back(node);
    weights.push_back(w);
  }
  std::uint64_t bytes = 0;
  for (const auto& level : levels) bytes += level->bytes();
  held.add(bytes + (k + 1) * (PerNode<std::uint64_t>::tabled(graph) ? graph.next_node_id() : 0) *
                       sizeof(std::uint64_t));
}

// The paths of the exact walk's steps from each of `starts` (each once): the same walk the other
// way, from every node the last step admits back to the starts.
void exact_paths_from(const core::GraphAccess& graph, const frame::FrameLayout& layout,
                      const CountedChain& chain, const std::vector<std::uint64_t>& starts,
                      eval::MemoryCharge& held, std::vector<std::uint64_t>& out) {
  const std::size_t k = chain.steps.size();
  CountedChain back;
  back.first_apart_from_last = chain.first_apart_from_last;
  back.exact = true;
  for (std::size_t j = 0; j < k; ++j) {
    const std::size_t i = k - 1 - j;  // the step walked backwards
    const CountedStep& step = chain.steps[i];
    CountedStep s;
    s.direction = core::reversed(step.direction);
    s.types = step.types;
    s.rel = step.rel;
    s.rel_filters = step.rel_filters;
    if (i > 0) {
      const CountedStep& below = chain.steps[i - 1];
      s.to = below.to;
      s.labels = below.labels;
      s.filters = below.filters;
    } else {
      s.to = chain.start;
    }
    // The pair (i - 1, i) is the pair (k - 1 - i, k - i) walked backwards.
    if (j > 0) s.apart = chain.steps[i + 1].apart;
    back.steps.push_back(std::move(s));
  }
  // Every node the last step admits, each the end of one path so far.
  std::vector<std::uint64_t> ends;
  {
    const CountedStep& last = chain.steps.back();
    ExactLevel admit(graph, layout, last);
    const core::IdList all =
        last.labels.empty() ? graph.all_node_ids() : graph.nodes_with_label(last.labels.front());
    for (std::uint64_t id : all) {
      if (admit.admits(id)) ends.push_back(id);
    }
    held.add(ends.size() * sizeof(std::uint64_t) + admit.bytes());
  }
  const std::vector<std::uint64_t> ones(ends.size(), 1);
  std::vector<std::uint64_t> reached, weights;
  exact_steps(graph, layout, back, ends, ones, held, reached, weights);
  std::unordered_map<std::uint64_t, std::uint64_t> paths;
  for (std::size_t i = 0; i < reached.size(); ++i) paths.emplace(reached[i], weights[i]);
  out.assign(starts.size(), 0);
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const auto it = paths.find(starts[i]);
    if (it != paths.end()) out[i] = it->second;
  }
  held.add(paths.size() * 40);
}

}  // namespace lumivale::cypher::operators
