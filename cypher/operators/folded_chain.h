// Aggregations over a chain of single steps whose grouping keys and aggregates each read at most
// one node of the chain (or the end of an OPTIONAL step hanging off one of its nodes), answered
// without a row per path: every node of the position an item reads gets the number of paths
// through it, counted forwards to the position and backwards from the chain's far end, and then
// stands for its paths in the aggregation (with the OPTIONAL step's ends, or weighing as many
// paths as it has matches). Grouped by another node than an aggregate reads, the counts go from
// the keys' position to the aggregate's once, with a count per group of the keys' nodes (forwards
// or backwards, and the paths taking a relationship twice counted once and kept per group); where
// those tables would be too large, each group is counted on its own, the levels no group changes
// kept from one to the next.
//
// Relationship uniqueness is kept exactly for chains of up to four steps: the level tables count
// paths taking no relationship twice in a row, per node and per relationship side arrived over;
// the paths taking one relationship again two or three steps on (only through parallel
// relationships, self-loops and triangles) are counted from the relationship they repeat and
// taken off. Memory stays within a few tables over the node and relationship ids and memos of
// each node's steps.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/graph/adjacency.h"
#include "cypher/ast/expr.h"
#include "cypher/frame/frame_layout.h"
#include "cypher/frame/row.h"
#include "cypher/planner/logical_plan.h"

namespace lumivale::core {
class GraphAccess;
}

namespace lumivale::cypher::operators {

// A chain read off a plan: positions 0..k joined by steps (steps[j] from position j to j + 1),
// whatever way round the plan walks it.
struct FoldedChain {
  struct Position {
    std::string name;
    std::vector<std::string> labels;
    std::vector<const ast::Expr*> filters;  // reading only this node
    // The filters split off a conjunction holding a part that may raise an error: asked of every
    // node of the graph before counting, so that the plain rows answer where one raises.
    std::vector<const ast::Expr*> checked;
  };
  struct Step {
    core::Direction direction = core::kOutgoing;  // from the lower position to the higher
    std::span<const std::string> types;           // empty: any type
    std::string rel;
    // Reading only this relationship, or comparing the step's two nodes (see `ends`).
    std::vector<const ast::Expr*> rel_filters;
    std::vector<const ast::Expr*> rel_checked;  // as Position::checked, of every relationship
    // Where a Filter compares the step's two nodes: the names of the nodes at the relationship's
    // source and its target, bound for its Filters from its ends (empty: none).
    std::array<std::string, 2> ends;
    // A step going either way whose Filters read its two nodes in an order (a.x < b.x): `ends`
    // then name the nodes at the lower and the higher position, and a relationship is asked once
    // per way round it is walked, its source bound at the lower position or at the higher. Only
    // the forms walking it by way (folded::walked_way, StepTest::up and down) take such a chain.
    bool oriented = false;
  };
  // The OPTIONAL MATCH of one more step from a node of the chain.
  struct Pendant {
    std::size_t at = 0;
    Step step;
    Position node;
  };
  std::vector<Position> nodes;
  std::vector<Step> steps;
  bool apart = false;       // no two steps take the same relationship
  std::size_t scanned = 0;  // the position the plan scans
  // The plan's steps in the order it takes them from the scan: each a step of the chain, and
  // whether the plan takes it from its lower position to its higher.
  struct Walked {
    std::size_t step = 0;
    bool upwards = true;
  };
  std::vector<Walked> walk;
  bool chunked = true;  // a parallel chunk's ids restrict it (none for a relationship scan)
  // The leaf giving the scanned node's ids where the plan seeks them (an index or id seek) in
  // place of a node scan; none for a scan.
  const planner::LogicalPlan* seed = nullptr;
  std::optional<Pendant> optional;
};

// The chain under an aggregation's input, none for another shape: single steps over a node scan
// (or a relationship scan, or a seek of the scanned node), Filters each reading one node or one
// relationship (conjunctions split, those with a part that can raise asked of the whole graph
// first) or comparing the two nodes of a directed step, or reading a step's relationship with
// one or both of its nodes (over a step going either way too where swapping the two leaves the
// Filter as it is: a = b, a <> b), every relationship of the chain apart from every other or none
// apart, at most one OPTIONAL step over it.
// With `crossing`, a Filter comparing two nodes of the chain that the steps cannot read (nodes
// apart, or an order across a step going either way) goes there instead, for a walk of the paths
// to ask: the chain then answers only with them. With `oriented`, an order across a step going
// either way is read by the step (Step::oriented).
std::optional<FoldedChain> folded_chain_of(const planner::LogicalPlan& input,
                                           std::vector<const ast::Expr*>* crossing = nullptr,
                                           bool oriented = false);

// Whether a step of the chain is oriented (see Step::oriented).
bool has_oriented_step(const FoldedChain& chain);

// The scanned position's nodes where a leaf seeks them (chain.seed), in the leaf's order: a
// parallel chunk's ids where one is placed (`taken` then true: the caller puts them back where it
// does not answer), else the leaf's rows.
std::vector<std::uint64_t> seeded_starts(const FoldedChain& chain, const core::GraphAccess& graph,
                                         const frame::FrameLayout& layout, bool& taken);

// Whether the plan walks the chain from its first node in order, so that a walk from each start
// meets the paths in the plain rows' order.
bool walked_in_order(const FoldedChain& chain);

// The rows put in `order` (each index of `out` once).
void rows_in_order(std::vector<frame::Row>& out, const std::vector<std::uint32_t>& order);

// The bytes of each group's key (see grouping_values) for a caller ordering the groups, each
// group's keys read from the node `nodes` gives it at `slot`, in turn.
void node_group_keys(const planner::EagerAggregation& plan, std::size_t slot,
                     std::span<const std::uint64_t> nodes, const core::GraphAccess& graph,
                     const frame::FrameLayout& layout, std::vector<std::string>& group_keys);

// The scanned position's ids a fold starts from: those a leaf seeks (seeded_starts), or the
// chunk a parallel pipeline placed; none for a whole scan. A chunk taken goes back for the plain
// rows when the form does not answer: unless spend() is called, the destructor puts it back.
class TakenScanIds {
 public:
  TakenScanIds(const FoldedChain& chain, const core::GraphAccess& graph,
               const frame::FrameLayout& layout);
  ~TakenScanIds();
  TakenScanIds(const TakenScanIds&) = delete;
  TakenScanIds& operator=(const TakenScanIds&) = delete;
  // The ids, none without a seek or chunk.
  const std::vector<std::uint64_t>* ids() const { return ids_ ? &*ids_ : nullptr; }
  // The ids as a table over the id range, none without a seek or chunk.
  const std::vector<std::uint8_t>* table(std::uint64_t limit);
  // The form answered: the chunk is not put back.
  void spend() { spent_ = true; }

 private:
  std::optional<std::vector<std::uint64_t>> ids_;
  std::vector<std::uint8_t> table_;
  bool spent_ = false;
};

// Whether the fold costs less than the plain rows from a few sought starts (`seeds`, none twice):
// walked from them level by level over the steps' types and directions (Filters left aside),
// their paths, each standing for its OPTIONAL matches, outnumber the relationships the levels
// list at least twice. True too where the levels grow large before the last step.
bool seeded_paths_gather(const FoldedChain& chain, const core::GraphAccess& graph,
                         std::span<const std::uint64_t> seeds);

// The aggregation's rows over the chain, none when an item reads more than one node or a
// relationship, the keys read the OPTIONAL step's end beside other nodes, or a grouping by another
// node than the aggregates read has more than a few hundred groups; none too when a sum or an
// average meets a float (their totals could differ in another order): the plain rows then answer.
// Throws what a Filter or key throws on a node the fold asks about (the caller leaves such a
// statement to the plain rows). The groups
// come in the order of their first node's id; given `group_keys`, in the order the plain steps
// first meet them where the plan walks the chain from a node scan (`group_keys` left
// empty), otherwise still by id with the bytes of each group's key (see grouping_values) in
// `group_keys` for the caller to order them.
std::optional<std::vector<frame::Row>> folded_chain_aggregation(
    const planner::EagerAggregation& plan, const FoldedChain& chain, const core::GraphAccess& graph,
    const frame::FrameLayout& layout, std::vector<std::string>* group_keys = nullptr);

// How many times this thread answered an aggregation over a folded chain, for tests telling which
// form answered.
std::uint64_t& folded_chain_runs();

// How many times this thread put a folded chain's groups in the plain rows' order level by level
// (see ChainCounts::first_met_by_levels), for tests telling which way the order was found.
std::uint64_t& folded_groups_ordered_by_levels();

// The most steps the groups' order is looked for in the plain rows' own order before it is found
// level by level (where the plain rows meet every group early, that walk costs less); tests set
// none to reach the levels, or lift it.
std::uint64_t& folded_groups_walked_steps();

// Whether an order across a step going either way is folded (Step::oriented) on this thread;
// tests of the walks and node pairs turn it off to reach them.
bool& folded_oriented_steps_allowed();

// Whether a chain the counted steps answer is folded first (over three steps or more, or with
// an OPTIONAL step); tests turn it off to reach the counted steps there.
bool& folded_before_counted();

// The most sums one weighed count of a folded chain packs beside the paths' number (each sum in
// bits of its own); tests lower it: 0 counts the paths plainly first and then each sum apart.
std::size_t& folded_chain_packed_sums();

// The least work (nodes of the levels counted times groups) for which the counts per group are
// split among the pool's workers, and the repeated relationships taken off there; tests lower
// it.
std::uint64_t& folded_chain_parallel_work();

}  // namespace lumivale::cypher::operators
