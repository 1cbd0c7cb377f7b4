// The end nodes two steps away from a list of starts, each once, in the order the plain steps
// first meet them, without a row per path and on the pool when there is one. Every middle node
// gets the place in the whole walk of the first step reaching it; an end is first met through the
// middle and second step that give the least (middle's place, place in the middle's list). The
// steps of every level are cut into ranges walked at once; a node goes to the first range that
// meets it, so the result is the same on any number of workers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/graph/graph_access.h"
#include "core/uninitialized.h"
#include "cypher/eval/statement_memory.h"
#include "cypher/operators/aggregate/two_step_walk.h"

namespace lumivale::cypher::operators {

// Node ids, in a buffer the walk fills.
using EndIds = core::UninitializedVector<std::uint64_t>;

struct TwoHopWalk {
  core::Direction first = core::kOutgoing;
  core::Direction second = core::kOutgoing;
  std::vector<std::optional<std::uint32_t>> first_types;
  std::vector<std::optional<std::uint32_t>> second_types;
  // The second step may not take the first step's relationship again.
  bool apart = false;
  // The ends by the first start reaching them, then by id (the distinct expansion's order),
  // instead of the order the paths first meet them.
  bool by_start = false;
};

// The ends of the two steps from `starts` (in input order, repeats allowed) that `labels` admit,
// in the order first met; none when the walk does not fit its tables (node ids not dense, a node
// beyond the id range, more steps than the places count, labels that cannot be listed ahead for
// the workers), for the caller's own walk. `graph` is the statement's view; the walk runs on the
// pool through its thread-shareable base when there is one and the starts are many, else on the
// calling thread. The tables count as the statement's memory while they live.
std::optional<EndIds> two_hop_ends(const core::GraphAccess& graph,
                                   std::span<const std::uint64_t> starts, const TwoHopWalk& walk,
                                   const EndLabels& labels);

// Which starts begin at least one path of the two steps to an end the labels admit, batch by
// batch of starts, each middle node's second steps walked once over all batches: its number of
// admitted ends (up to two) and the relationship of its first are kept in tables over the id
// range. On the pool when the view has a thread-shareable base and the labels can be listed.
class TwoHopStarts {
 public:
  // None when the tables cannot cover the id range.
  static std::optional<TwoHopStarts> make(const core::GraphAccess& graph, TwoHopWalk walk,
                                          const EndLabels& labels);
  // Per start of the batch, 1 when it begins a path; none when a node lies beyond the tables
  // (nothing is then known of the batch).
  std::optional<std::vector<std::uint8_t>> batch(std::span<const std::uint64_t> starts);

 private:
  TwoHopStarts(const core::GraphAccess& graph, TwoHopWalk walk, const EndLabels& labels);
  const core::GraphAccess* graph_;
  TwoHopWalk walk_;
  const EndLabels* labels_;
  std::uint64_t limit_ = 0;
  // Per middle: 0 not reached, 1 reached in this batch and not walked yet, then 2 + its admitted
  // ends (up to two).
  std::vector<std::uint8_t> state_;
  std::vector<std::uint64_t> first_rel_;  // apart: per middle, the relationship to its first end
  eval::MemoryCharge held_;
};

}  // namespace lumivale::cypher::operators
