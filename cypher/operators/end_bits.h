// A node's ends over one step as a bit set over the node ids, for walks that only ask which
// nodes a group reaches at the far end: a node with many ends there (a hub) is met by many
// groups, and OR-ing its words into a group's marks costs a fraction of asking about each end.
// The ends over a relationship the walk's path took already are told apart: kept out unless
// another of the node's relationships reaches them too (a parallel one, or a self-loop's other
// side) or the group met them before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "cypher/operators/folded_chain_steps.h"

namespace lumivale::cypher::operators {

class EndBits {
 public:
  // The ends of `ends` (one node's transitions over the step, those the far end admits).
  void build(std::span<const folded::Transition> ends);

  // The words the set spans (from its least end's word to its greatest's).
  std::size_t words() const { return words_.size(); }
  std::size_t ends() const { return by_node_.size(); }
  std::uint64_t footprint() const;

  // ORs the ends into `seen` (a bit per node id, wide enough for every end) but those reached
  // only over relationships of `path_rels` that `seen` did not hold already; those over
  // `path_rels` are appended to `over_path` (relationship, end), in relationship order. Whether
  // a bit was newly set. `kept_out` is the caller's scratch.
  bool merge_into(std::span<std::uint64_t> seen, std::span<const std::uint64_t> path_rels,
                  std::vector<std::pair<std::uint64_t, std::uint64_t>>& over_path,
                  std::vector<std::uint64_t>& kept_out) const;

 private:
  std::size_t first_word_ = 0;
  std::vector<std::uint64_t> words_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> by_rel_;  // relationship, end; sorted
  std::vector<std::uint64_t> by_node_;                           // every end once per way; sorted
};

// The bits set in `seen`, in node id order, appended to `out`.
void list_set_bits(std::span<const std::uint64_t> seen, std::vector<std::uint64_t>& out);

}  // namespace lumivale::cypher::operators
