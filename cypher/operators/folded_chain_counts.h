// The counts of a folded chain for one run: the paths through each node level by level, forwards
// from the first position and back from the far end, less those taking a relationship twice, and
// the same per group of one position's nodes.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/graph/graph_access.h"
#include "cypher/eval/query_limits.h"
#include "cypher/eval/statement_memory.h"
#include "cypher/frame/frame_layout.h"
#include "cypher/operators/folded_chain.h"
#include "cypher/operators/folded_chain_steps.h"
#include "cypher/operators/folded_chain_transitions.h"

namespace lumivale::cypher::operators::folded {

constexpr std::size_t kNoPosition = ~std::size_t{0};

// The counts of one chain for one run.
class ChainCounts {
 public:
  ChainCounts(const FoldedChain& chain, const core::GraphAccess& graph,
              const frame::FrameLayout& layout, eval::MemoryCharge& held,
              const std::vector<std::uint8_t>* chunk, const std::vector<std::uint64_t>* chunk_ids)
      : chain_(chain),
        graph_(graph),
        k_(chain.steps.size()),
        node_limit_(graph.next_node_id()),
        rel_limit_(graph.next_edge_id()),
        held_(held),
        chunk_ids_(chunk_ids) {
    for (std::size_t i = 0; i <= k_; ++i) {
      positions_.push_back(
          std::make_unique<PositionTest>(graph, layout, chain.nodes[i], node_limit_,
                                         i == chain.scanned ? chunk : nullptr, deciding_));
    }
    for (const auto& s : chain.steps) {
      steps_.push_back(std::make_unique<StepTest>(graph, layout, s, rel_limit_, deciding_));
      filtered_steps_ = filtered_steps_ || steps_.back()->filtered();
    }
    for (std::size_t j = 0; j < k_; ++j) {
      sorted_out_.push_back(std::make_unique<SortedTransitions>());
      sorted_in_.push_back(std::make_unique<SortedTransitions>());
      sorted_out_[j]->bind(steps_[j].get(), steps_[j]->up());
      sorted_in_[j]->bind(steps_[j].get(), steps_[j]->down());
    }
    out_of_.resize(k_);
    back_of_.resize(k_);
    if (chain.optional) {
      pendant_node_ = std::make_unique<PositionTest>(graph, layout, chain.optional->node,
                                                     node_limit_, nullptr, deciding_);
      pendant_step_ =
          std::make_unique<StepTest>(graph, layout, chain.optional->step, rel_limit_, deciding_);
    }
  }

  // The number of paths through each node at position `p`, nodes in id order (only those with
  // paths). With `multiply`, each path stands for the OPTIONAL step's matches at its node too.
  void weights_at(std::size_t p, bool multiply, std::vector<std::uint64_t>& nodes,
                  std::vector<std::uint64_t>& weights);
  // The nodes at position `p` the level tables count paths through, in id order: those of
  // weights_at and perhaps some whose paths all take a relationship twice.
  void reached_at(std::size_t p, bool multiply, std::vector<std::uint64_t>& nodes);

  // The groups (`group` per node at position `g`, `groups` of them) in the order the plain
  // steps first meet a path through one of their nodes: a walk in the plain order from the scan,
  // leaving out steps no path to the far end continues and parts whose groups are all met.
  // Only for chains the plan walks over a node scan.
  std::vector<std::uint32_t> first_met(
      std::size_t g, const std::unordered_map<std::uint64_t, std::uint32_t>& group,
      std::size_t groups);
  // The same order (`group_of`: per node id its group at g, kNoGroup for none; every group
  // listed) found level by level, however many the groups, where the plan walks the chain from
  // the scan at one end to the other; none where the walk goes otherwise (see
  // folded_chain_order.cpp). `reach`: per position and node id, whether level tables keeping
  // fewer relationships apart reach the node there (none: the nodes each position admits).
  std::optional<std::vector<std::uint32_t>> first_met_by_levels(
      std::size_t g, const std::vector<std::uint32_t>& group_of, std::size_t groups,
      const std::vector<std::uint8_t>* reach = nullptr);
  static constexpr std::uint32_t kNoGroup = ~std::uint32_t{0};
  // Position `p` admits only the nodes `only` marks besides (none: lifted).
  void restrict(std::size_t p, const std::vector<std::uint8_t>* only, std::uint32_t group = 0) {
    // Lifting no restriction changes no level.
    if (only != nullptr || positions_[p]->restriction() != nullptr) {
      valid_below_ = std::min(valid_below_, p);
    }
    positions_[p]->restrict(only);
    current_group_ = group;
    if (p == grouped_at_) grouped_restricted_ = only != nullptr;
  }
  // The groups of position `at`'s nodes, each group restricting it in turn (restrict's `group`):
  // the paths taking a relationship twice are counted once over all groups, each kept for the
  // group of its node at `at`.
  void group_repeats(std::size_t at,
                     const std::unordered_map<std::uint64_t, std::uint32_t>* groups) {
    grouped_at_ = at;
    repeat_groups_ = groups;
    group_index_.assign(node_limit_, kNoGroup);
    held_.add(node_limit_ * sizeof(std::uint32_t));
    for (const auto& [node, g] : *groups) {
      if (node < node_limit_) group_index_[node] = g;
    }
  }
  std::uint64_t grouped_entries(std::size_t width) const;
  // Per group, a list of nodes and their numbers of paths.
  using GroupLists = std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>>;
  // With groups of the far end's nodes (group_repeats at the far end, `width` groups, none
  // restricting it): for each position of `ps` (below the far end, none twice), per group, the
  // nodes there with paths through them and one of the group's nodes at the far end, in id order,
  // and their numbers of paths (`out`, a GroupLists per position of `ps`); counted back from the
  // far end once with a count per group for all the positions. False where the tables per group
  // would be too large.
  bool weights_by_far_group(std::span<const std::size_t> ps, bool multiply, std::size_t width,
                            std::vector<GroupLists>& out);
  // The same for groups of the first position's nodes, counted forwards from it.
  bool weights_by_first_group(
      std::size_t p, bool multiply, std::size_t width,
      std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>>& out);

  // The OPTIONAL step's ends from `node`, in the order the step lists them.
  // Valid until the next call.
  std::span<const std::uint64_t> pendant_ends(std::uint64_t node);
  // Each level's transitions kept from the forward count on while the level holds, for the
  // counts per group walking the levels again (or none kept, from now).
  void keep_transitions(bool keep) {
    keep_lists_ = keep;
    if (!keep) drop_lists(0);
  }
  // Whether the counts of `width` groups at once fit (weights_by_far_group and
  // weights_by_first_group answer).
  bool groups_fit(std::size_t width) const;

  // Each node at position `p` stands for `weight[node]` paths (a table over the node ids, at
  // least 1 for every node, kept alive by the caller), as the OPTIONAL step's matches multiply
  // theirs: the counts are then sums over the paths of their node's weight there. None: lifted.
  // A count of paths stays a count of weighed paths everywhere (zero only where no path goes),
  // so long as the weighed counts stay below 2^64 (see count_bounds).
  void weigh(std::size_t p, const std::vector<std::uint64_t>* weight) {
    const std::size_t changed = std::min(p, weighed_at_);
    if (changed != kNoPosition) valid_below_ = std::min(valid_below_, changed);
    weighed_at_ = weight != nullptr ? p : kNoPosition;
    weight_ = weight;
  }
  // Bounds of the counts weights_at(p, multiply) makes: the largest count its level tables
  // hold (a weighing multiplies none by more than its greatest weight), and at least the paths
  // through any one node at `p`.
  struct CountBounds {
    std::uint64_t largest = 0;
    unsigned __int128 paths = 0;
  };
  CountBounds count_bounds(std::size_t p, bool multiply);

 private:
  using Values = std::vector<std::uint64_t>;
  // The paths a node at `position` stands for: the OPTIONAL step's matches there, times its
  // weight where the position is weighed.
  std::uint64_t om(std::size_t position, std::uint64_t node) const {
    const std::uint64_t m = omega_.empty() || position != chain_.optional->at ? 1 : omega_[node];
    return position == weighed_at_ ? m * (*weight_)[node] : m;
  }
  // Whether om may be other than 1 at `position`.
  bool multiplied(std::size_t position) const {
    return position == weighed_at_ || (!omega_.empty() && position == chain_.optional->at);
  }
  Values& table(Values& t, std::uint64_t size) {
    held_.sub(t.size() * sizeof(std::uint64_t));
    t.assign(size, 0);
    held_.add(size * sizeof(std::uint64_t));
    return t;
  }
  void forward();
  template <class Finish>
  void forward_first(Finish&& finish_level);
  // Level j from level j - 1: on this thread, or on the pool's workers where the level below is
  // large.
  void forward_level(std::size_t j);
  // Level j in id order from the nodes its count reached (some perhaps twice).
  void level_from_touched(std::size_t j, std::vector<std::uint64_t>& touched);
  // The nodes position p may admit, ascending below the id limit: its first label's or all.
  std::vector<std::uint64_t> position_candidates(std::size_t p) const;
  // The view the pool's workers walk a level of `nodes` nodes through, none where it is walked on
  // this thread: a small level, or steps asking Filters of their relationships (the workers would
  // wait on each other for the answers) where the walk asks them (`asks`).
  const core::GraphAccess* level_pool_view(std::size_t nodes, bool asks = true) const;
  void compute_omega(std::size_t j);
  void backward(std::size_t lowest, std::size_t p, Values& cross);
  void take_off_repeats(std::size_t p, Values& out);
  // The steps of take_off_repeats: the view the pool's workers walk the repeats through (none:
  // walked on this thread); the memos and answers made ready for them; the paths gathered at the
  // far end's neighbours (the last step free) and led from the first position's (the first step
  // free), walked on and taken off.
  const core::GraphAccess* repeats_pool_view(std::size_t walked);
  // The nodes of level l with a self-loop, or two relationships to one neighbour (of any type)
  // that steps going `first` and `second` may take there and back, in id order; each node's
  // relationships read once.
  // Of each node's relationships, those read (`lists`: 1 outgoing, 2 incoming) must hold those
  // of every call's steps (twice_lists).
  std::vector<std::uint64_t> repeat_nodes(std::size_t l, core::Direction first,
                                          core::Direction second, std::uint32_t lists);
  // The relationships of v a step going `first` from v to u and one going `second` back take.
  static std::uint32_t twice_lists(core::Direction first, core::Direction second);
  std::uint32_t twice_lists_ = 0;  // those read into twice_
  // Whether a path at v from u may take a relationship to u going `first` and then another back
  // going `second` (or a self-loop of v): false only where v's relationships say it cannot (v
  // asked about by repeat_nodes).
  bool may_repeat(std::uint64_t v, std::uint64_t u, core::Direction first,
                  core::Direction second) const;
  // may_repeat's answer read where it can be off u's entries (u asked about, both sides of every
  // node read): a walk at u asking about many neighbours v finds its own entries at hand, not
  // each v's somewhere in memory.
  bool may_repeat_from(std::uint64_t v, std::uint64_t u, core::Direction first,
                       core::Direction second) const;
  struct Twice;
  // Whether the relationships of an entry of twice_ let a step going `first` to its neighbour
  // and one going `second` back take two apart.
  static bool goes_back(const Twice& w, core::Direction first, core::Direction second);
  // v's entry for u in twice_ (v asked about), none where v meets u once at most.
  const Twice* twice_of(std::uint64_t v, std::uint64_t u) const;
  // Per node id asked about by repeat_nodes: the neighbours its relationships meet twice (itself
  // for a self-loop), ascending, twice_size_[v] of them from twice_from_[v] in twice_, with how
  // many relationships go out to each and come in.
  struct Twice {
    std::uint64_t neighbour;
    std::uint32_t out, in;
  };
  static constexpr std::uint32_t kUnasked = ~std::uint32_t{0};
  std::vector<std::uint32_t> twice_size_;
  std::vector<std::uint64_t> twice_from_;
  std::vector<Twice> twice_;
  // Per node id: 0 not asked about, else kAsked, with kLooped for a self-loop (a byte per node
  // stays in cache where the entries would not).
  static constexpr std::uint8_t kAsked = 1, kLooped = 2;
  std::vector<std::uint8_t> twice_state_;
  void list_repeats_on_pool(bool four, bool recording, const core::GraphAccess* base,
                            std::span<const std::uint64_t> twice1);
  // The paths gathered at the fourth position's nodes (r1 = r3, `gather` per node) walked on
  // with the last step, less those it cannot take straight after, taken off at the far end;
  // on the pool's workers through `base` (none: on this thread).
  void take_off_gathered(std::vector<std::uint64_t>& gathered, const Values& gather, Values& out,
                         const core::GraphAccess* base);
  // The step's transitions from `node` (`back`: from its higher position to its lower), in the
  // order the step lists them.
  const std::vector<Transition>& out_of(std::size_t step, std::uint64_t node, bool back = false);
  // The same sorted by neighbour; `into` those of the step arriving at `node`, from each neighbour.
  std::span<const Transition> sorted_out(std::size_t step, std::uint64_t node,
                                         const core::GraphAccess* via = nullptr) {
    return sorted_out_[step]->of(node, node_limit_, via);
  }
  std::span<const Transition> into(std::size_t step, std::uint64_t node,
                                   const core::GraphAccess* via = nullptr) {
    return sorted_in_[step]->of(node, node_limit_, via);
  }
  // The neighbours of sorted_out and into alone.
  std::span<const std::uint64_t> out_neighbours(std::size_t step, std::uint64_t node,
                                                const core::GraphAccess* via = nullptr) {
    return sorted_out_[step]->neighbours(node, node_limit_, via);
  }
  std::span<const std::uint64_t> in_neighbours(std::size_t step, std::uint64_t node,
                                               const core::GraphAccess* via = nullptr) {
    return sorted_in_[step]->neighbours(node, node_limit_, via);
  }
  // The pairs of the second and third steps from `from` to `to` over a middle node the third
  // position admits.
  std::uint64_t two_walks(std::uint64_t from, std::uint64_t to, const core::GraphAccess* via);
  // The relationships the second step takes from `node` and the third straight back.
  std::uint64_t returns(std::uint64_t node, const core::GraphAccess* via);
  static std::size_t side(std::uint64_t node, const core::EdgeEnds& e) {
    return node == e.source ? 0 : 1;
  }
  // The paths counted to level j that arrive at `to` over `rel` from `from` (level j - 1),
  // without level j's own multiplier; `leave` and `arrive` the relationship's sides at `from` and
  // `to` (a self-loop's both 0). `to` must be a node of level j. Read off the node tables: the
  // paths to `from` but those that came to it over `rel` from `to`, where step j - 1 takes `rel`
  // from `from` to `to` (each relationship side is reached by one transition a level).
  std::uint64_t arrived(std::size_t j, std::uint64_t from, std::uint64_t to, std::uint64_t rel,
                        std::uint32_t type, std::uint32_t leave, std::uint32_t arrive) {
    if (j == 0 || !chain_.apart || !steps_[j - 1]->goes(from, to, leave)) return 0;
    const std::uint64_t c = f_[j - 1][from];
    if (c == 0 || !steps_[j - 1]->takes_listed(from, to, leave, type, rel)) return 0;
    if (j < 2) return c;
    return c - om(j - 1, from) * arrived(j - 1, to, from, rel, type, arrive, leave);
  }
  // The paths counted back to level j that leave `from` over `rel` for `to` (level j + 1) and go
  // on to the far end, sides as for arrived: the paths on from `to` but those going back over
  // `rel`, times `to`'s multiplier, where step j takes `rel` from `from` to `to`.
  std::uint64_t onward(std::size_t j, std::uint64_t from, std::uint64_t to, std::uint64_t rel,
                       std::uint32_t type, std::uint32_t leave, std::uint32_t arrive) {
    if (j >= k_ || !chain_.apart || !steps_[j]->goes(from, to, leave)) return 0;
    if (f_[j + 1][to] == 0 || f_[j][from] == 0 ||
        !steps_[j]->takes_listed(from, to, leave, type, rel)) {
      return 0;
    }
    std::uint64_t c = b_[j + 1][to];
    if (j + 1 < k_) c -= onward(j + 1, to, from, rel, type, arrive, leave);
    return c * om(j + 1, to);
  }
  // For a transition `t` from `x`, a node of level j: the paths to x at level j arriving over
  // t's relationship (from t's neighbour), and the paths on from t's neighbour at level j leaving
  // over it (to x).
  std::uint64_t arrived_over(std::size_t j, std::uint64_t x, const Transition& t) {
    return arrived(j, t.neighbour, x, t.rel, t.type, t.arrive, t.leave);
  }
  std::uint64_t onward_over(std::size_t j, std::uint64_t x, const Transition& t) {
    return onward(j, t.neighbour, x, t.rel, t.type, t.arrive, t.leave);
  }
  // Whether steps a and a + 1 go the same one way: then the side of a relationship the first
  // arrives over is never the side the second leaves over, but for a self-loop (both sides 0), and
  // a count per relationship side between them is needed for self-loops only.
  bool one_way(std::size_t a) const {
    return steps_[a]->direction != core::kBoth && steps_[a]->direction == steps_[a + 1]->direction;
  }

  const FoldedChain& chain_;
  const core::GraphAccess& graph_;
  const std::size_t k_;
  const std::uint64_t node_limit_;
  const std::uint64_t rel_limit_;
  eval::MemoryCharge& held_;
  // Held while a position or step test asks about a node or relationship not asked about yet.
  std::mutex deciding_;
  std::vector<std::unique_ptr<PositionTest>> positions_;
  std::vector<std::unique_ptr<StepTest>> steps_;
  std::unique_ptr<PositionTest> pendant_node_;
  std::unique_ptr<StepTest> pendant_step_;
  bool filtered_steps_ = false;  // a step of the chain has Filters on its relationships
  bool repeats_decided_ = false;  // their Filters asked on the pool for the repeats
  bool multiply_ = false;
  // The forward levels below this one hold for the next run (the positions below it admit the
  // same nodes, with the same multiplier).
  std::size_t valid_below_ = 0;
  bool kept_multiply_ = false;
  // The backward levels from this one up hold for the forward levels as they are (kNoPosition:
  // none).
  std::size_t backed_to_ = kNoPosition;
  const std::vector<std::uint64_t>* chunk_ids_ = nullptr;
  Values omega_;  // per node at the OPTIONAL step's position: its matches, at least one
  // The weighed position (kNoPosition: none) and its nodes' weights (see weigh).
  std::size_t weighed_at_ = kNoPosition;
  const Values* weight_ = nullptr;
  // The OPTIONAL step's admitted ends per node, once listed.
  std::vector<std::uint8_t> pendant_known_;
  std::vector<std::vector<std::uint64_t>> pendant_memo_;
  std::vector<std::uint64_t> ends_;        // the ends of a node past the memo's ids
  std::vector<std::uint64_t> scan_order_;  // level 0 in the scan's order
  // Per level: the paths to each node (F) and its nodes in id order; the paths arriving over one
  // relationship side are read off them (arrived).
  std::vector<Values> f_;
  std::vector<std::vector<std::uint64_t>> level_;
  // Per level from the far end: the paths on from each node (B); those leaving over one
  // relationship side are read off them (onward).
  std::vector<Values> b_;
  Values cross_, fix_;  // per run: at the position asked about
  std::vector<Transition> buffer_;
  // Memos per step and node (an entry per node id).
  std::vector<std::unique_ptr<SortedTransitions>> sorted_out_, sorted_in_;
  std::vector<Transition> one_buffer_;  // a single node's transitions for the memos
  std::vector<std::vector<std::unique_ptr<std::vector<Transition>>>> out_of_, back_of_;
  std::uint32_t current_group_ = 0;
  // With groups of one position's nodes: per position asked about and multiplier, per group the
  // changes its repeats make to the nodes' counts there.
  std::size_t grouped_at_ = kNoPosition;
  const std::unordered_map<std::uint64_t, std::uint32_t>* repeat_groups_ = nullptr;
  // The same per node id (kNoGroup: none).
  std::vector<std::uint32_t> group_index_;
  bool grouped_restricted_ = false;  // a group restricts that position now
  struct GroupRepeats {
    std::size_t p;
    bool multiply;
    std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>> by_group;
  };
  std::vector<GroupRepeats> group_repeats_;
  // While counting those, for the positions recorded at (`recording_at_`, one walk of the
  // repeats for them all): where each change goes ((the position's index in recording_at_ *
  // recording_width_ + group) * node_limit_ + node), in a table over every group's nodes where it
  // fits, else in a map. Every path taken off then names each of its nodes.
  std::vector<std::uint64_t>* recording_table_ = nullptr;
  std::unordered_map<std::uint64_t, std::uint64_t>* recording_ = nullptr;
  std::vector<std::size_t> recording_at_;
  std::uint64_t recording_width_ = 0;
  bool repeats_by_group(std::size_t p) const {
    return repeat_groups_ != nullptr && grouped_restricted_ && chain_.apart && k_ >= 3 &&
           p != grouped_at_;
  }
  const GroupRepeats& repeats_of_groups(std::size_t p);
  // The repeats' changes per group at each of `ps` with the multiplier as it is, each kept in
  // group_repeats_: the positions whose walks of the repeats go alike counted in one walk.
  void count_repeats_of_groups(std::span<const std::size_t> ps);
  // Whether take_off_repeats walks the same paths for positions p and q, only the node it
  // charges each to told apart.
  bool repeats_walked_alike(std::size_t p, std::size_t q) const {
    const auto own = [](std::size_t x) { return x == 0 || x == 2 || x == 4; };
    return k_ == 3 || p == q || (!own(p) && !own(q));
  }
  // slice(g0, g1, via) for ranges of the `width` groups covering them all, counted over the
  // positions lo..hi: on this thread, or on the pool's workers (`via` their view) where the
  // tables per group are large.
  // The tables per group are charged while they are counted.
  template <class Slice>
  void group_slices(std::size_t lo, std::size_t hi, std::size_t width, Slice&& slice);
  // Step s's transitions from level s in its direction, visit(index in the level, transition):
  // from the list group_slices made for the workers where there is one.
  template <class Visit>
  void walk_step(std::size_t s, std::vector<Transition>& buffer, const core::GraphAccess* via,
                 Visit&& visit) {
    if (s < listed_.size() && listed_[s].ready) {
      std::uint32_t pulled = 0;
      for (const Transition& t : listed_[s].transitions) {
        if ((++pulled & 4095) == 0) eval::check_query_limits();
        visit(t.at, t);
      }
      return;
    }
    each_transition(*steps_[s], level_[s], steps_[s]->up(), buffer, visit, via);
  }
  struct Listed {
    bool ready = false;
    std::vector<Transition> transitions;  // `at`: the node's index in its level
  };
  std::vector<Listed> listed_;
  bool keep_lists_ = false;
  // Drops the list of level l, and those of levels s and up (their levels are counted again).
  void drop_list(std::size_t l) {
    held_.sub(listed_[l].transitions.size() * sizeof(Transition));
    listed_[l] = {};
  }
  void drop_lists(std::size_t s) {
    for (std::size_t l = s; l < listed_.size(); ++l) drop_list(l);
  }
  // Step s's transitions as walk_step's, listed now, kept for the walks after where asked to.
  template <class Visit>
  void walk_and_keep(std::size_t s, Visit&& visit) {
    if (!keep_lists_ || (s < listed_.size() && listed_[s].ready)) {
      walk_step(s, buffer_, nullptr, visit);
      return;
    }
    if (listed_.size() < k_) listed_.resize(k_);
    std::vector<Transition>& kept = listed_[s].transitions;
    kept.clear();
    each_transition(*steps_[s], level_[s], steps_[s]->up(), buffer_,
                    [&](std::size_t i, const Transition& t) {
                      kept.push_back(t);
                      kept.back().at = static_cast<std::uint32_t>(i);
                      visit(i, t);
                    });
    listed_[s].ready = true;
    held_.add(kept.size() * sizeof(Transition));
  }
  // weights_by_far_group's (weights_by_first_group's) counts of the groups [g0, g1); for the
  // far group, at each of `ps` with its repeats' changes (none: no repeats).
  void far_group_slice(std::span<const std::size_t> ps, std::size_t g0, std::size_t g1,
                       std::span<const GroupRepeats* const> repeats, std::vector<GroupLists>& out,
                       const core::GraphAccess* via);
  void first_group_slice(std::size_t p, std::size_t g0, std::size_t g1, const GroupRepeats* repeats,
                         std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>>& out,
                         const core::GraphAccess* via);
};

}  // namespace lumivale::cypher::operators::folded
