// One step folded per node of the keys' end: its other ends listed on the pool's workers a chunk
// of nodes each (from the keys' end, or from the other end where that lists fewer relationships),
// the lists handed to the node groups as each node's ends, and where the plan scans the other
// end, each keyed node placed where the plain rows first reach it.
#include "cypher/operators/one_step_groups.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_set>

#include "core/graph/graph_access.h"
#include "cypher/ast/variable_analysis.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_limits.h"
#include "cypher/eval/statement_memory.h"
#include "cypher/operators/aggregate/node_groups.h"
#include "cypher/operators/aggregate/two_step_walk.h"
#include "cypher/operators/aggregate_rows.h"
#include "cypher/operators/folded_chain_steps.h"

namespace lumivale::cypher::operators {

std::size_t& one_step_groups_parallel_nodes() {
  static std::size_t nodes = kParallelWalkNodes;
  return nodes;
}

bool& one_step_groups_allowed() {
  static bool allowed = true;
  return allowed;
}

std::uint64_t& one_step_group_runs() {
  thread_local std::uint64_t runs = 0;
  return runs;
}

OneStepWalk& one_step_groups_walk() {
  static OneStepWalk walk = OneStepWalk::Cheaper;
  return walk;
}

std::uint64_t& one_step_group_other_end_runs() {
  thread_local std::uint64_t runs = 0;
  return runs;
}

using namespace folded;

namespace {

// More starts than this are not ranked.
constexpr std::uint64_t kNoRank = ~std::uint32_t{0};

// A relationship listed from the other end costs about this many listed from the keys' end
// where neither walk has to find the plain rows' order after: it is handed out to its keyed
// node's list in a pass of its own.
constexpr double kHandOutCost = 1.5;

// Whether `expr` reads no other name than `name`.
bool reads_within(const ast::Expr& expr, const std::string& name) {
  ast::NameSet names;
  ast::expr_dependencies(expr, names);
  return std::all_of(names.begin(), names.end(), [&](const std::string& n) { return n == name; });
}

// The position the keys read (0 or 1), none when they read both, neither, or another name.
std::optional<std::size_t> keyed_position(const planner::EagerAggregation& plan,
                                          const FoldedChain& chain) {
  ast::NameSet names;
  for (const auto& item : plan.keys) ast::expr_dependencies(item.expr, names);
  if (names.size() != 1) return std::nullopt;
  for (std::size_t p = 0; p < 2; ++p) {
    if (chain.nodes[p].name == *names.begin()) return p;
  }
  return std::nullopt;
}

// The nodes of one position in the order a scan of it gives them (as the plain rows' scan does):
// those of its first label, or every node.
std::vector<std::uint64_t> scan_order(const FoldedChain& chain, std::size_t p,
                                      const core::GraphAccess& graph) {
  const auto& labels = chain.nodes[p].labels;
  return labels.empty() ? graph.all_node_ids() : graph.nodes_with_label(labels.front());
}

// What the walks of the step read: each end's tests and the step's.
struct Tests {
  Tests(const FoldedChain& chain, const core::GraphAccess& graph, const frame::FrameLayout& layout)
      : node_limit(graph.next_node_id()) {
    for (std::size_t p = 0; p < 2; ++p) {
      ends[p] = std::make_unique<PositionTest>(graph, layout, chain.nodes[p], node_limit, nullptr,
                                               deciding);
    }
    step =
        std::make_unique<StepTest>(graph, layout, chain.steps[0], graph.next_edge_id(), deciding);
  }
  // The way a walk from position p takes the step.
  core::Direction from(std::size_t p) const { return p == 0 ? step->up() : step->down(); }
  bool admits(std::size_t p, std::uint64_t node, const core::GraphAccess* via,
              NamePredicates* own) {
    return via != nullptr ? ends[p]->admits_via(node, *via, own) : ends[p]->admits(node);
  }

  std::uint64_t node_limit;
  std::mutex deciding;
  std::array<std::unique_ptr<PositionTest>, 2> ends;
  std::unique_ptr<StepTest> step;
};

// Each admitted node of `nodes` at position `p` with the ends its transitions reach at the other
// position (admitted there), in the nodes' order and each node's list order; nodes reaching none
// left out. `visit(rank, node, place, end)` for each, `rank` the node's place in `nodes`.
template <class Visit>
void walk_chunk(Tests& tests, std::size_t p, std::span<const std::uint64_t> nodes,
                std::size_t first_rank, const core::GraphAccess* via, Visit&& visit) {
  const std::unique_ptr<NamePredicates> own_here =
      via != nullptr ? tests.ends[p]->own_filters() : nullptr;
  const std::unique_ptr<NamePredicates> own_there =
      via != nullptr ? tests.ends[1 - p]->own_filters() : nullptr;
  const core::Direction dir = tests.from(p);
  std::vector<std::uint64_t> part;
  std::vector<std::size_t> ranks;
  std::vector<Transition> listed;
  for (std::size_t at = 0; at < nodes.size(); at += kBatch) {
    part.clear();
    ranks.clear();
    const std::size_t end = std::min(nodes.size(), at + kBatch);
    for (std::size_t i = at; i < end; ++i) {
      if (!tests.admits(p, nodes[i], via, own_here.get())) continue;
      part.push_back(nodes[i]);
      ranks.push_back(first_rank + i);
    }
    if (part.empty()) continue;
    tests.step->list(part, dir, listed, via);
    std::uint32_t node_at = ~std::uint32_t{0};
    std::uint64_t place = 0;
    for (const Transition& t : listed) {
      if (t.at != node_at) {
        node_at = t.at;
        place = 0;
      }
      const std::uint64_t here = place++;
      if (!tests.admits(1 - p, t.neighbour, via, own_there.get())) continue;
      visit(ranks[t.at], part[t.at], here, t.neighbour);
    }
    eval::check_query_limits();
  }
}

// Runs walk(begin, end, via) over ranges of [0, count): on the pool's workers where there are
// many, else here.
template <class Walk>
void over_ranges(const core::GraphAccess& graph, std::size_t count, std::size_t& chunks,
                 Walk&& walk) {
  const core::GraphAccess* view = count >= one_step_groups_parallel_nodes()
                                      ? parallel_walk_view(graph, kParallelWalkNodes)
                                      : nullptr;
  if (view == nullptr) {
    chunks = 1;
    walk(0, 0, count, nullptr);
    return;
  }
  chunks = walk_chunk_count(count);
  run_walk_chunks(view, count, chunks, [&](std::size_t c, std::size_t begin, std::size_t end) {
    walk(c, begin, end, view);
  });
}

// Walks the step from `nodes` (at position p) in chunks, on the pool's workers where they are
// many: visit(part, node, end) for each transition, `part` its chunk's own. The parts in the
// nodes' order.
template <class Part, class Visit>
std::vector<Part> walk_parts(Tests& tests, std::size_t p, std::span<const std::uint64_t> nodes,
                             const core::GraphAccess& graph, Visit&& visit) {
  std::vector<Part> parts(std::max<std::size_t>(1, walk_chunk_count(nodes.size())));
  std::size_t chunks = 1;
  over_ranges(graph, nodes.size(), chunks,
              [&](std::size_t c, std::size_t begin, std::size_t end, const core::GraphAccess* via) {
                Part& part = parts[c];
                walk_chunk(tests, p, nodes.subspan(begin, end - begin), begin, via,
                           [&](std::size_t, std::uint64_t node, std::uint64_t, std::uint64_t o) {
                             visit(part, node, o);
                           });
              });
  parts.resize(chunks);
  return parts;
}

// The keyed nodes reaching ends, in `nodes`' order, and their ends one list after another.
struct EndLists {
  std::vector<std::uint64_t> nodes;
  std::vector<std::uint64_t> offsets;  // per node, where its ends begin; one more at the end
  std::vector<std::uint64_t> ends;
  std::vector<std::uint32_t> index;  // per node id: its place in `nodes`
};

EndLists list_ends(Tests& tests, std::size_t k, std::span<const std::uint64_t> nodes,
                   const core::GraphAccess& graph) {
  struct Part {
    std::vector<std::uint64_t> nodes;
    std::vector<std::uint64_t> sizes;
    std::vector<std::uint64_t> ends;
  };
  std::vector<Part> parts =
      walk_parts<Part>(tests, k, nodes, graph, [](Part& part, std::uint64_t node, std::uint64_t o) {
        if (part.nodes.empty() || part.nodes.back() != node) {
          part.nodes.push_back(node);
          part.sizes.push_back(0);
        }
        ++part.sizes.back();
        part.ends.push_back(o);
      });
  const std::size_t chunks = parts.size();
  EndLists out;
  std::size_t node_count = 0, end_count = 0;
  for (std::size_t c = 0; c < chunks; ++c) {
    node_count += parts[c].nodes.size();
    end_count += parts[c].ends.size();
  }
  out.nodes.reserve(node_count);
  out.offsets.reserve(node_count + 1);
  out.ends.reserve(end_count);
  out.index.assign(tests.node_limit, ~std::uint32_t{0});
  for (std::size_t c = 0; c < chunks; ++c) {
    Part& part = parts[c];
    std::uint64_t at = out.ends.size();
    for (std::size_t i = 0; i < part.nodes.size(); ++i) {
      out.index[part.nodes[i]] = static_cast<std::uint32_t>(out.nodes.size());
      out.nodes.push_back(part.nodes[i]);
      out.offsets.push_back(at);
      at += part.sizes[i];
    }
    out.ends.insert(out.ends.end(), part.ends.begin(), part.ends.end());
    part = Part{};
  }
  out.offsets.push_back(out.ends.size());
  return out;
}

// The same lists found from the other end: each admitted node of `others` (at position 1 - k)
// lists its ends at the keyed position, and each relationship goes to its keyed node's list. The
// keyed nodes come in the order that walk first reaches them (the plain rows' order where
// `others` is their scan), each list in the order of `others`.
EndLists list_ends_from_others(Tests& tests, std::size_t k, std::span<const std::uint64_t> others,
                               const core::GraphAccess& graph) {
  struct Part {
    std::vector<std::uint64_t> keyed;
    std::vector<std::uint64_t> ends;
  };
  std::vector<Part> parts = walk_parts<Part>(tests, 1 - k, others, graph,
                                             [](Part& part, std::uint64_t o, std::uint64_t node) {
                                               part.keyed.push_back(node);
                                               part.ends.push_back(o);
                                             });
  const std::size_t chunks = parts.size();
  constexpr std::uint32_t kNone = ~std::uint32_t{0};
  EndLists out;
  out.index.assign(tests.node_limit, kNone);
  std::vector<std::uint64_t> sizes;
  std::size_t end_count = 0;
  for (std::size_t c = 0; c < chunks; ++c) {
    end_count += parts[c].ends.size();
    for (const std::uint64_t node : parts[c].keyed) {
      std::uint32_t& i = out.index[node];
      if (i == kNone) {
        i = static_cast<std::uint32_t>(out.nodes.size());
        out.nodes.push_back(node);
        sizes.push_back(0);
      }
      ++sizes[i];
    }
  }
  out.offsets.resize(out.nodes.size() + 1);
  out.offsets[0] = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) out.offsets[i + 1] = out.offsets[i] + sizes[i];
  // `sizes` becomes each list's next free place.
  std::copy(out.offsets.begin(), out.offsets.end() - 1, sizes.begin());
  out.ends.resize(end_count);
  for (std::size_t c = 0; c < chunks; ++c) {
    Part& part = parts[c];
    for (std::size_t j = 0; j < part.keyed.size(); ++j) {
      out.ends[sizes[out.index[part.keyed[j]]]++] = part.ends[j];
    }
    part = Part{};
  }
  return out;
}

// About how many relationships a walk of the step from `nodes` (at position p) lists: an even
// sample of them asked whether they are admitted, the degrees of those that are added up and
// scaled to every node.
double walked_relationships(Tests& tests, std::size_t p, std::span<const std::uint64_t> nodes,
                            const core::GraphAccess& graph) {
  if (nodes.empty()) return 0;
  constexpr std::size_t kSample = 1024;
  const std::size_t step = std::max<std::size_t>(1, nodes.size() / kSample);
  const core::Direction dir = tests.from(p);
  double degrees = 0;
  std::size_t asked = 0;
  for (std::size_t i = 0; i < nodes.size(); i += step, ++asked) {
    if (tests.admits(p, nodes[i], nullptr, nullptr)) {
      degrees += static_cast<double>(graph.degree(nodes[i], dir));
    }
  }
  return degrees * static_cast<double>(nodes.size()) / static_cast<double>(asked);
}

// The keyed nodes `lists` holds (at the other position) in the order the plain rows, walking the
// step from position `s`'s scan (`starts`), first reach them: by the start of least rank among
// their ends, then by their place in that start's list. Each keyed node's least start is found
// from its own ends; the starts some node has least are then walked, each placing those nodes
// (each node placed by one start alone: no two workers write one place).
std::vector<std::uint64_t> first_met(Tests& tests, std::size_t s,
                                     std::span<const std::uint64_t> starts, const EndLists& lists,
                                     const core::GraphAccess& graph) {
  constexpr std::uint32_t kNone = ~std::uint32_t{0};
  std::vector<std::uint32_t> rank_of(tests.node_limit, kNone);
  for (std::size_t i = 0; i < starts.size(); ++i) {
    if (starts[i] < rank_of.size()) rank_of[starts[i]] = static_cast<std::uint32_t>(i);
  }
  std::vector<std::uint32_t> least(lists.nodes.size(), kNone);
  std::vector<std::uint8_t> wanted(tests.node_limit, 0);
  std::size_t chunks = 1;
  over_ranges(
      graph, lists.nodes.size(), chunks,
      [&](std::size_t, std::size_t begin, std::size_t end, const core::GraphAccess*) {
        for (std::size_t i = begin; i < end; ++i) {
          std::uint32_t best = kNone;
          for (std::uint64_t e = lists.offsets[i]; e < lists.offsets[i + 1]; ++e) {
            best = std::min(best, rank_of[lists.ends[e]]);
          }
          least[i] = best;
          if (best != kNone) {
            std::atomic_ref<std::uint8_t>(wanted[starts[best]]).store(1, std::memory_order_relaxed);
          }
        }
      });
  std::vector<std::uint64_t> walked;
  std::vector<std::uint32_t> ranks;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    if (starts[i] < wanted.size() && wanted[starts[i]] != 0) {
      walked.push_back(starts[i]);
      ranks.push_back(static_cast<std::uint32_t>(i));
    }
  }
  std::vector<std::uint32_t> place(lists.nodes.size(), kNone);
  over_ranges(graph, walked.size(), chunks,
              [&](std::size_t, std::size_t begin, std::size_t end, const core::GraphAccess* via) {
                walk_chunk(tests, s, std::span(walked).subspan(begin, end - begin), begin, via,
                           [&](std::size_t at, std::uint64_t, std::uint64_t here, std::uint64_t k) {
                             if (k >= lists.index.size()) return;
                             const std::uint32_t i = lists.index[k];
                             if (i == kNone || least[i] != ranks[at] || place[i] != kNone) return;
                             place[i] = static_cast<std::uint32_t>(here);
                           });
              });
  for (std::size_t i = 0; i < lists.nodes.size(); ++i) {
    // Each end reached from the scan reaches its node back.
    if (least[i] == kNone || place[i] == kNone) {
      throw CypherError::runtime("internal error: a step's node is not met from the scan");
    }
  }
  // By least start (counted out by rank), then by place in its list.
  std::vector<std::uint32_t> from(starts.size() + 1, 0);
  for (const std::uint32_t r : least) ++from[r + 1];
  for (std::size_t r = 0; r < starts.size(); ++r) from[r + 1] += from[r];
  std::vector<std::uint32_t> sorted(lists.nodes.size());
  for (std::size_t i = 0; i < lists.nodes.size(); ++i) {
    sorted[from[least[i]]++] = static_cast<std::uint32_t>(i);
  }
  for (std::size_t a = 0; a < sorted.size();) {
    std::size_t b = a + 1;
    while (b < sorted.size() && least[sorted[b]] == least[sorted[a]]) ++b;
    if (b - a > 1) {
      std::sort(sorted.begin() + static_cast<std::ptrdiff_t>(a),
                sorted.begin() + static_cast<std::ptrdiff_t>(b),
                [&](std::uint32_t x, std::uint32_t y) { return place[x] < place[y]; });
    }
    a = b;
  }
  std::vector<std::uint64_t> out(sorted.size());
  for (std::size_t j = 0; j < sorted.size(); ++j) out[j] = lists.nodes[sorted[j]];
  return out;
}

// Whether the keys of `nodes` (binding `name`) look like one group per node, each an INTEGER, a
// node or null: nearly every key of an even sample of them told apart from the others. False
// where a key raises an error.
bool node_keys(const planner::EagerAggregation& plan, const std::string& name,
               std::span<const std::uint64_t> nodes, const core::GraphAccess& graph,
               const frame::FrameLayout& layout) {
  const auto slot = layout.slot_of(name);
  if (!slot || nodes.empty()) return false;
  constexpr std::size_t kSample = 1024;
  const std::size_t step = std::max<std::size_t>(1, nodes.size() / kSample);
  std::unordered_set<std::string> seen;
  std::size_t asked = 0;
  std::string bytes;
  frame::Row row = frame::acquire_row(layout.size());
  try {
    for (std::size_t i = 0; i < nodes.size(); i += step, ++asked) {
      row[*slot] = frame::SlotValue::node_ref(nodes[i]);
      for (const CypherValue& v : grouping_values(plan.keys, row, graph, layout, bytes)) {
        if (!v.is_null() && !v.is(ValueKind::Integer) && !v.is(ValueKind::NodeRef)) return false;
      }
      seen.insert(bytes);
    }
  } catch (const CypherError& e) {
    // A sampled node the plain rows may never group: they raise it themselves where they do.
    if (eval::ends_statement(e)) throw;
    return false;
  }
  return 4 * seen.size() >= 3 * asked;
}

}  // namespace

bool one_step_groups_apply(const planner::EagerAggregation& plan, const FoldedChain& chain) {
  if (chain.steps.size() != 1 || chain.optional || chain.seed != nullptr ||
      chain.walk.size() != 1 || has_oriented_step(chain) || plan.keys.empty()) {
    return false;
  }
  const std::optional<std::size_t> k = keyed_position(plan, chain);
  if (!k) return false;
  const std::string& keyed = chain.nodes[*k].name;
  const std::string& other = chain.nodes[1 - *k].name;
  bool reads_other = false;
  for (const auto& item : plan.aggregations) {
    const auto* call = item.expr.as<ast::FunctionCall>();
    if (call == nullptr || call->args.size() > 1) return false;
    if (!(named(call->name, "count") || named(call->name, "sum") || named(call->name, "avg") ||
          named(call->name, "min") || named(call->name, "max"))) {
      return false;
    }
    if (call->args.empty()) {
      if (!named(call->name, "count") || call->distinct) return false;
      continue;
    }
    if (reads_within(call->args[0], keyed)) continue;
    if (!reads_within(call->args[0], other)) return false;
    reads_other = true;
  }
  // Aggregates reading the keys' node alone take its number of ends as its weight: the counted
  // steps answer them without listing the ends.
  return reads_other;
}

std::optional<std::vector<frame::Row>> one_step_group_aggregation(
    const planner::EagerAggregation& plan, const FoldedChain& chain, const core::GraphAccess& graph,
    const frame::FrameLayout& layout, bool any_order) {
  // Over a relationship scan the plain rows meet the groups in the scan's order, which a walk
  // from either end does not tell: only where an ORDER BY of the keys follows.
  if (!one_step_groups_apply(plan, chain) || (!chain.chunked && !any_order)) return std::nullopt;
  const std::size_t k = *keyed_position(plan, chain);
  const std::size_t s = chain.scanned;
  const std::uint64_t node_limit = graph.next_node_id();
  if (node_limit > 4 * graph.node_count() + 4096 || node_limit >= (std::uint64_t{1} << 32) ||
      graph.next_edge_id() > 4 * graph.edge_count() + 4096) {
    return std::nullopt;
  }
  if (!layout.slot_of(chain.nodes[0].name) || !layout.slot_of(chain.nodes[1].name)) {
    return std::nullopt;
  }
  // A parallel pipeline's chunk of starts: its own rows answer.
  TakenScanIds chunk(chain, graph, layout);
  if (chunk.ids() != nullptr) return std::nullopt;
  try {
    if (!chain_parts_hold(chain, graph, layout)) return std::nullopt;
    Tests tests(chain, graph, layout);
    if (tests.ends[0]->none() || tests.ends[1]->none()) return std::nullopt;
    eval::MemoryCharge held;
    // The keyed nodes in the plain rows' order where the plan scans them, else by id with
    // where the plain rows first reach each.
    const std::vector<std::uint64_t> keyed = scan_order(chain, k, graph);
    // The groups fold apart from each other on the pool's workers, from a table found by the
    // keys' words: where the keys are a few large groups, or strings, the general rows (which
    // split every group's rows among the workers) answer sooner.
    if (keyed.size() >= kParallelWalkNodes &&
        !node_keys(plan, chain.nodes[k].name, keyed, graph, layout)) {
      return std::nullopt;
    }
    // Listed from the keys' end, each relationship is asked whether its other end is admitted,
    // and (where the plan scans the other end) the plain rows' order is found after by walking
    // the other end's nodes once more. From the other end, only the relationships of its
    // admitted nodes are listed, in the plain rows' order, but handed out to the keyed nodes in a
    // pass of their own: that pays where the other end admits fewer of them.
    const std::vector<std::uint64_t> others = scan_order(chain, 1 - k, graph);
    bool from_others = one_step_groups_walk() == OneStepWalk::FromOthers;
    if (one_step_groups_walk() == OneStepWalk::Cheaper) {
      const double from_keys = walked_relationships(tests, k, keyed, graph);
      const double from_other = walked_relationships(tests, 1 - k, others, graph);
      from_others = from_other * (k != s && !any_order ? 1.0 : kHandOutCost) < from_keys;
    }
    const EndLists lists = from_others ? list_ends_from_others(tests, k, others, graph)
                                       : list_ends(tests, k, keyed, graph);
    held.add(static_cast<std::int64_t>(
        (lists.nodes.size() + lists.offsets.size() + lists.ends.size()) * sizeof(std::uint64_t) +
        lists.index.size() * sizeof(std::uint32_t)));
    std::vector<std::uint64_t> met_nodes;
    if (from_others) {
      // Over a scan of the keys' end the plain rows meet the groups in that scan's order.
      if (k == s && !any_order) {
        met_nodes.reserve(lists.nodes.size());
        for (const std::uint64_t node : keyed) {
          if (node < lists.index.size() && lists.index[node] != ~std::uint32_t{0}) {
            met_nodes.push_back(node);
          }
        }
      }
    } else if (k != s && !any_order) {
      if (others.size() >= kNoRank) return std::nullopt;
      met_nodes = first_met(tests, s, others, lists, graph);
    }
    const std::span<const std::uint64_t> nodes =
        met_nodes.empty() ? std::span<const std::uint64_t>(lists.nodes) : met_nodes;
    const std::vector<std::uint64_t> weights(lists.nodes.size(), 1);
    const NodeEnds ends{chain.nodes[1 - k].name,
                        [&](std::uint64_t node) {
                          const std::uint32_t i = lists.index[node];
                          return std::span<const std::uint64_t>(lists.ends)
                              .subspan(lists.offsets[i], lists.offsets[i + 1] - lists.offsets[i]);
                        },
                        true};
    std::optional<std::vector<frame::Row>> rows =
        lists.nodes.empty()
            ? std::vector<frame::Row>{}
            : node_groups_aggregation(plan.keys, plan.aggregations, chain.nodes[k].name, nodes,
                                      weights, graph, layout, {}, {}, &ends);
    if (rows) {
      ++one_step_group_runs();
      if (from_others) ++one_step_group_other_end_runs();
    }
    return rows;
  } catch (const CypherError& e) {
    if (eval::ends_statement(e)) throw;
    return std::nullopt;
  }
}

}  // namespace lumivale::cypher::operators
