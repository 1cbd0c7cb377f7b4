// The counted steps' walk one level at a time: each level's candidates listed in batches or on
// the pool, admitted once each, their paths carried to the next level in the order first met; and
// the paths from each start, counted back down from the last level but one.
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

namespace counted {

std::optional<std::vector<std::uint8_t>> admitted_on_pool(
    const core::GraphAccess& base, const frame::FrameLayout& layout,
    const std::vector<const ast::Expr*>& filters, std::string_view name,
    std::span<const std::uint64_t> ids, const EndLabels* labels) {
  const std::optional<std::size_t> slot = layout.slot_of(name);
  if (!slot || !LevelFilters(filters, layout, slot).compiled()) return std::nullopt;
  std::vector<std::uint8_t> out(ids.size(), 0);
  std::atomic<bool> failed{false};
  run_walk_chunks(&base, ids.size(), walk_chunk_count(ids.size()),
                  [&](std::size_t, std::size_t begin, std::size_t end) {
                    LevelFilters own(filters, layout, slot);
                    for (std::size_t i = begin; i < end; ++i) {
                      if ((i & 1023) == 0) {
                        if (failed.load(std::memory_order_relaxed)) return;
                        eval::check_query_limits();
                      }
                      bool ok = labels == nullptr || labels->admits(ids[i]);
                      try {
                        ok = ok && own.admits(ids[i], base, layout);
                      } catch (...) {
                        failed.store(true, std::memory_order_relaxed);
                        return;
                      }
                      out[i] = ok ? kAdmitted : kRefused;
                    }
                  });
  if (failed.load()) return std::nullopt;
  return out;
}

std::vector<std::uint8_t> decided_nodes(const core::GraphAccess& graph,
                                        const frame::FrameLayout& layout, const CountedStep& step,
                                        std::size_t from, bool labels_alone) {
  const std::uint64_t limit = graph.next_node_id();
  const bool asked = !step.filters.empty() || (labels_alone && !step.labels.empty());
  if (!asked || limit > 4 * graph.node_count() + 4096) return {};
  // Worth asking every node only where the level's candidates outnumber the nodes.
  const double lists = step.direction == core::kBoth ? 2.0 : 1.0;
  const double per_node = lists * static_cast<double>(graph.edge_count()) /
                          static_cast<double>(std::max<std::uint64_t>(1, graph.node_count()));
  if (static_cast<double>(from) * per_node < static_cast<double>(graph.node_count())) return {};
  const core::GraphAccess* base = parallel_walk_view(graph, limit);
  std::vector<std::uint32_t> ids;
  for (const std::string& name : step.labels) {
    const auto id = graph.interner().lookup(name);
    if (!id) return {};
    ids.push_back(*id);
  }
  if (base == nullptr) return {};
  const EndLabels labels(graph, ids, step.labels);
  if (!labels.list_now()) return {};
  const core::IdList listed =
      step.labels.empty() ? graph.all_node_ids() : graph.nodes_with_label(step.labels.front());
  if (std::any_of(listed.begin(), listed.end(), [&](std::uint64_t id) { return id >= limit; })) {
    return {};
  }
  const auto states = admitted_on_pool(*base, layout, step.filters, step.to, listed, &labels);
  if (!states) return {};
  // A node not listed under the first label does not carry it.
  std::vector<std::uint8_t> out(limit, step.labels.empty() ? 0 : kRefused);
  for (std::size_t i = 0; i < listed.size(); ++i) out[listed[i]] = (*states)[i];
  return out;
}

}  // namespace counted

using namespace counted;

void CountedExpand::Walk::decide(const std::vector<CountedStep>& steps, std::size_t at,
                                 Carry& carry) {
  if (carry.decided_at == at) return;
  carry.decided_at = at;
  held.sub(carry.decided.size());
  carry.decided = decided_nodes(graph, layout, steps[at], carry.nodes.size());
  held.add(carry.decided.size());
}

std::optional<std::vector<std::uint32_t>> CountedExpand::Walk::label_ids(
    const CountedStep& step) const {
  std::vector<std::uint32_t> ids;
  for (const std::string& name : step.labels) {
    const auto id = graph.interner().lookup(name);
    if (!id) return std::nullopt;
    ids.push_back(*id);
  }
  return ids;
}

void CountedExpand::Walk::operator()(const std::vector<CountedStep>& steps,
                                     std::vector<std::uint64_t>& nodes,
                                     std::vector<std::uint64_t>& paths) {
  Carry carry(nodes, paths);
  const bool ordered = order != CountedOrder::Any;
  if (ordered) {
    carry.ranks.resize(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) carry.ranks[i] = i;
  }
  if (met != nullptr) met->clear();
  for (std::size_t at = 0; at < steps.size(); ++at) {
    if (nodes.empty()) {
      paths.clear();
      continue;
    }
    CameBy next = came_by_next(steps, at, carry);
    if (total != nullptr && !ordered && at + 1 == steps.size()) {
      count_last(steps, at, carry);
    } else if (ordered) {
      level<OrderedReach>(steps, at, carry);
    } else if (!sum_level(steps, at, carry)) {
      level<Reach>(steps, at, carry);
    }
    held.sub(carry.came_by.bytes());
    carry.came_by = std::move(next);
  }
  held.sub(carry.came_by.bytes() + carry.decided.size());
  carry.came_by = CameBy();
  carry.decided = {};
  if (nodes.size() != paths.size()) paths.assign(nodes.size(), 0);
  if (met != nullptr && met->size() != nodes.size()) met->assign(nodes.size(), CountedMet{});
}

CameBy CountedExpand::Walk::came_by_next(const std::vector<CountedStep>& steps, std::size_t at,
                                         Carry& carry) {
  if (at + 1 >= steps.size() || !steps[at + 1].apart) return {};
  // Only the second step may be apart from the one below (the exact walk answers the others):
  // this level's paths are all carried on.
  CameBy next(graph, steps[at], carry.nodes, carry.paths);
  held.add(next.bytes());
  return next;
}

template <class Entry>
void CountedExpand::Walk::level(const std::vector<CountedStep>& steps, std::size_t at,
                                Carry& carry) {
  constexpr bool kOrdered = std::is_same_v<Entry, OrderedReach>;
  std::vector<std::uint64_t>& nodes = carry.nodes;
  std::vector<std::uint64_t>& paths = carry.paths;
  const CountedStep& step = steps[at];
  const bool last = at + 1 == steps.size();
  carry.looped = 0;
  decide(steps, at, carry);
  const bool decided = !carry.decided.empty();
  const auto ids = label_ids(step);
  if (!ids) {
    // A label the graph does not know yet is carried by no node.
    nodes.clear();
    paths.clear();
    return;
  }
  const auto types = type_filters(graph, step.types);
  const EndLabels labels(graph, *ids, step.labels);
  LevelFilters filters(step.filters, layout, layout.slot_of(step.to));
  const bool large = nodes.size() * 64 >= graph.next_node_id();
  LevelTable<Entry> table(graph, large);
  const bool by_start = order == CountedOrder::ByStart;
  const bool next_apart = !last && steps[at + 1].apart;
  const bool less_back = step.apart && carry.came_by.active();
  // On the first level the walk position ranks a path, below it the rank of its node.
  const bool walk_ranks = at == 0 && !by_start;
  const bool positions = !by_start && at > 0;
  std::vector<Candidate>& batch = carry.batch;
  // Whether the level's nodes come out in id order (else in the order first met).
  const bool by_id = !last || !kOrdered || order == CountedOrder::Tagged;

  bool walked = false;
  if (const core::GraphAccess* base = parallel_walk_view(graph, nodes.size());
      base != nullptr && (filters.empty() || decided) && by_id && !table.table(graph).empty() &&
      (decided || labels.list_now())) {
    walked = parallel_level<Entry>(
        *base, step, types, labels, carry, table.table(graph),
        kOrdered && next_apart ? table.other_table() : std::span<std::uint64_t>{}, walk_ranks,
        positions, next_apart);
    // A node the table does not cover: the walk on this thread starts over.
    if (!walked) table = LevelTable<Entry>(graph, large);
  }

  std::uint32_t pulled = 0;
  for (std::size_t from = 0; from < nodes.size() && !walked; from += kCandidateBatch) {
    const std::size_t n = std::min(kCandidateBatch, nodes.size() - from);
    candidates_of(graph, std::span(nodes).subspan(from, n), step.direction, types, batch);
    constexpr std::size_t kAhead = 16;
    const auto ask = [&](std::uint64_t neighbour) {
      table.prefetch(neighbour);
      if (less_back) carry.came_by.prefetch(neighbour);
    };
    for (std::size_t i = 0; i < std::min(kAhead, batch.size()); ++i) ask(batch[i].neighbour);
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (i + kAhead < batch.size()) ask(batch[i + kAhead].neighbour);
      const Candidate& c = batch[i];
      const std::size_t b = from + c.at;
      std::uint64_t count = paths[b];
      const std::uint64_t back =
          less_back ? carry.came_by.paths(nodes[b], c.neighbour, c.type, c.outgoing) : 0;
      const std::uint64_t here = carry.walk++;
      if ((++pulled & 4095) == 0) eval::check_query_limits();
      if (back >= count) continue;
      count -= back;
      Entry& r = table.at(c.neighbour);
      const bool first = r.state == 0;
      if (first) {
        std::uint8_t state = carry.decided_state(c.neighbour);
        if (state == 0) {
          state = labels.admits(c.neighbour) &&
                          (filters.empty() || filters.admits(c.neighbour, graph, layout))
                      ? kAdmitted
                      : kRefused;
        }
        r.state = state;
        table.touched.push_back(c.neighbour);
      }
      if (r.state == kRefused) continue;
      r.paths += count;
      if constexpr (kOrdered) {
        // The rank of the path's part one level down.
        std::uint64_t below = walk_ranks ? here : carry.ranks[b];
        if (back > 0 && b < carry.in_rel.size() && carry.in_rel[b] == c.rel) {
          // The first path into the middle went over this relationship: the first left is the
          // first over another one.
          below = carry.in_other[b];
        }
        r.meet(below, positions ? c.position : 0);
        if (next_apart) {
          // The first level's ranks only grow as it walks: the first path in over another
          // relationship is the first met.
          if (first) {
            r.first_rel = c.rel;
          } else if (!r.other && r.first_rel != c.rel) {
            r.other = true;
            table.set_other(c.neighbour, below);
          }
        }
      }
      if (next_apart && c.neighbour == nodes[b]) carry.looped += count;
    }
  }
  eval::check_query_limits();
  const std::uint64_t level_bytes = table.bytes();
  held.add(level_bytes);

  // The level's nodes with paths, in id order (near each other in memory for the next step), or
  // in the order met for the last level when the rows come out in it.
  std::vector<std::uint64_t> next;
  next.reserve(table.touched.size());
  if (by_id && table.dense()) {
    // Over the table, already in id order.
    table.each_in_id_order([&](std::uint64_t node, const Entry& r) {
      if (r.state == kAdmitted && r.paths > 0) next.push_back(node);
    });
  } else {
    for (std::uint64_t node : table.touched) {
      const Entry& r = table.at(node);
      if (r.state == kAdmitted && r.paths > 0) next.push_back(node);
    }
    if (by_id && !last) std::sort(next.begin(), next.end());
  }
  if constexpr (kOrdered) {
    // The first level keeps walk positions as ranks (the other-relationship ranks are such
    // too), ByStart keeps start ranks; a level further up ranks its nodes by where they are
    // first met, and the last orders its nodes so unless they are tagged.
    const bool rerank = !last && at > 0 && !by_start;
    if (rerank || !by_id) {
      std::vector<std::pair<CountedMet, std::uint64_t>> by_met;
      by_met.reserve(next.size());
      for (std::uint64_t node : next) by_met.emplace_back(table.at(node).met(), node);
      // Ties (ByStart only: several nodes first reached from one start) go by id.
      std::sort(by_met.begin(), by_met.end());
      if (rerank) {
        for (std::size_t i = 0; i < by_met.size(); ++i) table.at(by_met[i].second).rank = i;
      } else {
        for (std::size_t i = 0; i < by_met.size(); ++i) next[i] = by_met[i].second;
      }
    }
  }
  paths.resize(next.size());
  if (kOrdered) carry.ranks.resize(next.size());
  const bool carry_in = kOrdered && at == 0 && next_apart;
  carry.in_rel.assign(carry_in ? next.size() : 0, 0);
  carry.in_other.assign(carry_in ? next.size() : 0, 0);
  const bool tags = kOrdered && last && met != nullptr;
  if (tags) met->resize(next.size());
  for (std::size_t i = 0; i < next.size(); ++i) {
    const Entry& r = table.at(next[i]);
    paths[i] = r.paths;
    if constexpr (kOrdered) {
      carry.ranks[i] = r.rank;
      if (carry_in) {
        carry.in_rel[i] = r.first_rel;
        carry.in_other[i] = r.other ? table.other(next[i]) : kNever;
      }
      if (tags) (*met)[i] = r.met();
    }
  }
  nodes = std::move(next);
  held.sub(level_bytes);
}

bool CountedExpand::Walk::shared_sum_range(
    const core::GraphAccess& graph, const CountedStep& step,
    const std::vector<std::optional<std::uint32_t>>& types, const Carry& carry, std::size_t begin,
    std::size_t end, std::uint64_t limit, std::vector<std::uint64_t>& sums,
    std::vector<std::pair<std::uint64_t, std::uint64_t>>* loops) {
  const std::vector<std::uint64_t>& nodes = carry.nodes;
  const std::vector<std::uint64_t>& paths = carry.paths;
  const bool both = step.direction == core::kBoth;
  const auto add_to = [&](std::uint64_t neighbour, std::uint64_t c) {
    std::atomic_ref<std::uint64_t>(sums[neighbour]).fetch_add(c, std::memory_order_relaxed);
  };
  // The relationships of each node, read in batches small enough that the limits are asked often.
  constexpr std::size_t kSumBatch = 512;
  // A neighbour's sum is asked of the memory when its entry is read and added to a few entries
  // later: the sums are met all over the table.
  constexpr std::size_t kDelay = 16;
  std::array<std::pair<std::uint64_t, std::uint64_t>, kDelay> pending{};
  std::size_t queued = 0;
  bool inside = true;
  const auto add_later = [&](std::uint64_t neighbour, std::uint64_t c) {
    __builtin_prefetch(&sums[neighbour], 1);
    auto& slot = pending[queued++ % kDelay];
    if (queued > kDelay) add_to(slot.first, slot.second);
    slot = {neighbour, c};
  };
  const auto drain = [&] {
    const std::size_t held_back = std::min(queued, kDelay);
    for (std::size_t k = queued - held_back; k < queued; ++k) {
      const auto& slot = pending[k % kDelay];
      add_to(slot.first, slot.second);
    }
    queued = 0;
  };
  try {
    for (std::size_t from = begin; from < end && inside; from += kSumBatch) {
      const std::size_t n = std::min(kSumBatch, end - from);
      graph.visit_adjacent(
          std::span(nodes).subspan(from, n), step.direction,
          [&](std::size_t i, core::AdjList out, core::AdjList in) {
            const std::size_t b = from + i;
            const std::uint64_t node = nodes[b];
            const std::uint64_t count = paths[b];
            const bool less_back = step.apart && carry.came_by.active();
            const auto add = [&](core::AdjList list, const std::optional<std::uint32_t>& type,
                                 bool outgoing) {
              if (!inside) return;
              if (type) list = list.of_type(*type);
              for (const core::AdjEntry e : list) {
                if (type && e.type_id != *type) continue;
                // Both ways a self-loop is listed on both sides and walked once.
                if (both && !outgoing && e.neighbor_id == node) continue;
                if (e.neighbor_id >= limit) {
                  inside = false;
                  return;
                }
                std::uint64_t c = count;
                if (less_back) {
                  const std::uint64_t back =
                      carry.came_by.paths(node, e.neighbor_id, e.type_id, outgoing);
                  if (back >= c) continue;
                  c -= back;
                }
                add_later(e.neighbor_id, c);
                if (loops != nullptr && e.neighbor_id == node) loops->emplace_back(node, c);
              }
            };
            for (const auto& type : types) {
              add(out, type, true);
              add(in, type, false);
            }
          });
      drain();
      eval::check_query_limits();
    }
  } catch (const core::GraphError& e) {
    throw CypherError(e);
  }
  return inside;
}

template <class Entry>
bool CountedExpand::Walk::parallel_level(const core::GraphAccess& base, const CountedStep& step,
                                         const std::vector<std::optional<std::uint32_t>>& types,
                                         const EndLabels& labels, Carry& carry,
                                         std::span<Entry> table, std::span<std::uint64_t> other,
                                         bool walk_ranks, bool positions, bool next_apart) {
  constexpr bool kOrdered = std::is_same_v<Entry, OrderedReach>;
  const std::vector<std::uint64_t>& nodes = carry.nodes;
  const std::vector<std::uint64_t>& paths = carry.paths;
  struct Filed {
    std::uint64_t count = 0;
    std::uint64_t below = 0;  // the rank of the path's part one level down, unless by_walk
    std::uint64_t rel = 0;
    std::uint32_t position = 0;
    bool by_walk = false;  // the walk position ranks the path
    bool own_loop = false;
  };
  std::vector<std::uint64_t> looped(next_apart ? walk_ranges() : 0, 0);
  const std::uint64_t walk_base = carry.walk;
  const bool less_back = step.apart && carry.came_by.active();
  // With the level decided, a node not listed then (made since) sends the level to this thread.
  const bool decided = !carry.decided.empty();
  std::atomic<bool> undecided{false};
  const bool covered = partitioned_walk<Filed>(
      base, nodes, step.direction, types, table.size(),
      [&](std::size_t b, std::uint64_t rel, std::uint64_t neighbour, std::uint64_t place, Filed& f,
          std::uint32_t type, bool outgoing) {
        thread_local std::uint32_t pulled = 0;
        if ((++pulled & 4095) == 0) eval::check_query_limits();
        std::uint64_t count = paths[b];
        const std::uint64_t back =
            less_back ? carry.came_by.paths(nodes[b], neighbour, type, outgoing) : 0;
        if (back >= count) return false;
        if (decided) {
          const std::uint8_t state = carry.decided_state(neighbour);
          if (state == 0) undecided.store(true, std::memory_order_relaxed);
          if (state != kAdmitted) return false;
        } else if (!labels.admits(neighbour)) {
          return false;
        }
        f.count = count - back;
        f.rel = rel;
        f.position = static_cast<std::uint32_t>(place);
        f.own_loop = neighbour == nodes[b];
        if constexpr (kOrdered) {
          f.by_walk = walk_ranks;
          if (!walk_ranks) f.below = carry.ranks[b];
          if (back > 0 && b < carry.in_rel.size() && carry.in_rel[b] == rel) {
            f.by_walk = false;
            f.below = carry.in_other[b];
          }
        }
        return true;
      },
      [&](std::size_t range, std::uint64_t neighbour, const Filed& f, std::uint64_t walked) {
        Entry& r = table[neighbour];
        const bool first = r.state == 0;
        r.state = kAdmitted;
        r.paths += f.count;
        if constexpr (kOrdered) {
          const std::uint64_t below = f.by_walk ? walk_base + walked : f.below;
          r.meet(below, positions ? f.position : 0);
          if (next_apart) {
            if (first) {
              r.first_rel = f.rel;
            } else if (!r.other && r.first_rel != f.rel) {
              r.other = true;
              other[neighbour] = below;
            }
          }
        }
        if (next_apart && f.own_loop) looped[range] += f.count;
      });
  if (!covered || undecided.load()) return false;
  // Only the first level ranks by the walk position, and the levels after it read no more of
  // carry.walk.
  for (const std::uint64_t n : looped) carry.looped += n;
  return true;
}

bool CountedExpand::Walk::pooled_paths_from(const std::vector<CountedStep>& steps,
                                            const std::vector<std::uint64_t>& starts,
                                            std::vector<std::uint64_t>& out) {
  const std::size_t k = steps.size();
  const std::uint64_t limit = graph.next_node_id();
  const core::GraphAccess* base = parallel_walk_view(graph, starts.size());
  if (k == 0 || k > 2 || base == nullptr || limit > 4 * graph.node_count() + 4096) return false;
  // Per level above the starts, the nodes it admits (empty: every node, nothing asked of them).
  std::vector<std::vector<std::uint8_t>> admit(k + 1);
  std::uint64_t bytes = 0;
  const auto release = [&] { held.sub(bytes); };
  for (std::size_t j = 1; j <= k; ++j) {
    const CountedStep& step = steps[j - 1];
    if (step.labels.empty() && step.filters.empty()) continue;
    admit[j] = decided_nodes(graph, layout, step, starts.size(), true);
    bytes += admit[j].size();
    held.add(admit[j].size());
    if (admit[j].empty()) {
      release();
      return false;
    }
  }
  // A node not a node when the levels were asked sends the walk back to the chunks of starts.
  std::atomic<bool> unlisted{false};
  const auto admitted = [&](std::size_t j, std::uint64_t id) {
    if (admit[j].empty()) return true;
    const std::uint8_t state = id < admit[j].size() ? admit[j][id] : 0;
    if (state == 0) unlisted.store(true, std::memory_order_relaxed);
    return state == kAdmitted;
  };
  // Two steps: per node the first step admits, the ends the second takes from it.
  std::vector<std::uint64_t> on;
  if (k == 2) {
    on.assign(limit, 0);
    bytes += limit * sizeof(std::uint64_t);
    held.add(limit * sizeof(std::uint64_t));
    const auto types = type_filters(graph, steps[1].types);
    const core::IdList all = graph.all_node_ids();
    run_walk_chunks(base, all.size(), walk_chunk_count(all.size()),
                    [&](std::size_t, std::size_t begin, std::size_t end) {
                      std::vector<std::uint64_t> middles;
                      for (std::size_t i = begin; i < end; ++i) {
                        if (all[i] >= limit) {
                          unlisted.store(true, std::memory_order_relaxed);
                        } else if (admitted(1, all[i])) {
                          middles.push_back(all[i]);
                        }
                      }
                      std::uint32_t pulled = 0;
                      walk_entries(*base, middles, steps[1].direction, types,
                                   [&](std::size_t i, const core::AdjEntry& e, bool) {
                                     if ((++pulled & 4095) == 0) eval::check_query_limits();
                                     if (admitted(2, e.neighbor_id)) ++on[middles[i]];
                                   });
                    });
  }
  // Each start's paths: over each first step to an admitted node, the ends on from it, but the
  // way straight back where the second step may not take the first one's relationship again.
  const bool apart = k == 2 && steps[1].apart;
  const StepLists second = apart ? StepLists(graph, steps[1]) : StepLists();
  const auto types = type_filters(graph, steps[0].types);
  std::vector<std::uint64_t> counts(starts.size(), 0);
  run_walk_chunks(
      base, starts.size(), walk_chunk_count(starts.size()),
      [&](std::size_t, std::size_t begin, std::size_t end) {
        std::uint32_t pulled = 0;
        walk_entries(*base, std::span(starts).subspan(begin, end - begin), steps[0].direction,
                     types, [&](std::size_t i, const core::AdjEntry& e, bool outgoing) {
                       if ((++pulled & 4095) == 0) eval::check_query_limits();
                       const std::uint64_t x = starts[begin + i], y = e.neighbor_id;
                       if (y >= limit) {
                         unlisted.store(true, std::memory_order_relaxed);
                         return;
                       }
                       if (!admitted(1, y)) return;
                       if (k == 1) {
                         ++counts[begin + i];
                         return;
                       }
                       std::uint64_t n = on[y];
                       const bool loop = x == y;
                       if (apart && n != 0 &&
                           second(e.type_id, loop ? outgoing : !outgoing, loop) && admitted(2, x)) {
                         --n;
                       }
                       counts[begin + i] += n;
                     });
      });
  release();
  if (unlisted.load()) return false;
  out = std::move(counts);
  return true;
}

void CountedExpand::Walk::paths_from(const std::vector<CountedStep>& steps,
                                     const std::vector<std::uint64_t>& starts,
                                     std::vector<std::uint64_t>& out) {
  const std::size_t k = steps.size();
  out.assign(starts.size(), 0);
  if (k == 0 || starts.empty()) return;
  // Out to the last level but one, each level's nodes kept.
  std::vector<std::uint64_t> nodes = starts;
  std::vector<std::uint64_t> paths(nodes.size(), 1);
  Carry carry(nodes, paths);
  std::vector<std::vector<std::uint64_t>> levels{starts};
  std::uint64_t charged = 0;  // what the walk holds besides the tables of the level walked
  const auto release = [&] { held.sub(charged + carry.decided.size()); };
  for (std::size_t at = 0; at + 1 < k; ++at) {
    CameBy next = came_by_next(steps, at, carry);
    level<Reach>(steps, at, carry);
    held.sub(carry.came_by.bytes());
    carry.came_by = std::move(next);
    charged = carry.came_by.bytes();
    if (nodes.empty()) return release();
    levels.push_back(nodes);
  }
  // Back down the levels, each node's paths the sum of those of its candidates on the level
  // above: on the last level one per admitted end, less the paths over the relationship the
  // second step may not take again.
  LevelValues above_values;  // per node of the level above, its paths on
  // Two steps, the second apart from the first: the second's level's paths per node, and which
  // relationships the second step takes from its nodes, for the paths on from it over another
  // relationship than the one the first came by.
  const bool less_back = k == 2 && steps[1].apart && carry.came_by.active();
  LevelValues middle_paths;
  if (less_back) {
    middle_paths = LevelValues(graph, nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) middle_paths.set(nodes[i], paths[i]);
    charged += middle_paths.bytes();
    held.add(middle_paths.bytes());
  }
  const StepLists second_lists = less_back ? StepLists(graph, steps[1]) : StepLists();
  std::optional<AdmitTable> admitted;  // the last level's ends
  std::vector<Candidate>& batch = carry.batch;
  for (std::size_t j = k; j-- > 0;) {
    const std::vector<std::uint64_t>& level_nodes = levels[j];
    const CountedStep& step = steps[j];
    const bool last = j + 1 == k;
    const auto types = type_filters(graph, step.types);
    std::vector<std::uint64_t> values(level_nodes.size(), 0);
    std::optional<std::vector<std::uint32_t>> ids;
    std::optional<EndLabels> labels;
    std::optional<LevelFilters> filters;
    if (last) {
      ids = label_ids(step);
      if (!ids) return release();  // a label no node carries
      labels.emplace(graph, *ids, step.labels);
      filters.emplace(step.filters, layout, layout.slot_of(step.to));
      admitted.emplace(graph);
      charged += admitted->bytes();
      held.add(admitted->bytes());
    }
    // Only the last level's candidates can take the first step's relationship again.
    const bool apart = last && less_back;
    const bool less_over = j == 0 && less_back;
    std::uint32_t pulled = 0;
    for (std::size_t from = 0; from < level_nodes.size(); from += kCandidateBatch) {
      const std::size_t n = std::min(kCandidateBatch, level_nodes.size() - from);
      candidates_of(graph, std::span(level_nodes).subspan(from, n), step.direction, types, batch);
      for (const Candidate& c : batch) {
        const std::size_t b = from + c.at;
        if ((++pulled & 4095) == 0) eval::check_query_limits();
        std::uint64_t on = 0;
        if (last) {
          // Every path in came over this relationship: the plain steps take none on over it.
          if (apart) {
            const std::uint64_t back =
                carry.came_by.paths(level_nodes[b], c.neighbour, c.type, c.outgoing);
            if (back != 0 && back >= paths[b]) continue;
          }
          std::uint8_t& state = admitted->at(c.neighbour);
          if (state == 0 && ends_decided != nullptr && c.neighbour < ends_decided->size()) {
            state = (*ends_decided)[c.neighbour];
          }
          if (state == 0) {
            state = labels->admits(c.neighbour) &&
                            (filters->empty() || filters->admits(c.neighbour, graph, layout))
                        ? kAdmitted
                        : kRefused;
          }
          if (state == kRefused) continue;
          on = 1;
        } else {
          on = above_values.get(c.neighbour);
          if (on == 0) continue;
          if (less_over) {
            // The middle's paths on counted the way straight back over this relationship where
            // the second step takes it from the middle and its end is admitted, unless every
            // path into the middle came over it: the plain steps do not take it back.
            const std::uint64_t y = c.neighbour, x = level_nodes[b];
            const bool loop = x == y;
            if (second_lists(c.type, !c.outgoing, loop) && admitted->at(x) == kAdmitted &&
                carry.came_by.paths(y, x, c.type, loop ? c.outgoing : !c.outgoing) <
                    middle_paths.get(y)) {
              on -= 1;
            }
          }
        }
        values[b] += on;
      }
    }
    eval::check_query_limits();
    held.sub(above_values.bytes());
    if (j == 0) {
      out = std::move(values);
      return release();
    }
    above_values = LevelValues(graph, level_nodes.size());
    for (std::size_t i = 0; i < level_nodes.size(); ++i) {
      if (values[i] != 0) above_values.set(level_nodes[i], values[i]);
    }
    held.add(above_values.bytes());
  }
  release();
}

}  // namespace lumivale::cypher::operators
