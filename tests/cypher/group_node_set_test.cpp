// The per-group node set: after any number of nodes set (none, a few listed, past the list's
// bound, every node), it tells exactly those, and once cleared none, round after round.
#include "cypher/operators/group_node_set.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace lumivale::cypher::operators {
namespace {

TEST(GroupNodeSet, TellsTheNodesSetAndNoneOnceCleared) {
  struct Case {
    std::uint64_t nodes;  // the ids below it
    std::uint64_t every;  // a node set every so many ids (0: none)
    bool whole;           // cleared over the whole set
  };
  const Case cases[] = {
      {1, 0, false},        {1, 1, false},       {64, 1, true},     {100, 0, false},
      {1000, 200, false},   {1000, 7, true},     {1000, 1, true},   {100000, 997, false},
      {100000, 300, false}, {100000, 200, true}, {100000, 3, true}, {100001, 1, true},
  };
  for (const Case& c : cases) {
    GroupNodeSet set;
    set.size_for(c.nodes);
    // Rounds with the nodes shifted: a bit left from the round before would show.
    for (std::uint64_t round = 0; round < 3; ++round) {
      std::vector<bool> expected(c.nodes, false);
      if (c.every != 0) {
        for (std::uint64_t v = round % c.every; v < c.nodes; v += c.every) {
          set.add(v);
          set.add(v);  // twice: listed once
          expected[v] = true;
        }
      }
      EXPECT_EQ(set.cleared_whole(), c.whole) << c.nodes << " every " << c.every;
      for (std::uint64_t v = 0; v < c.nodes; ++v) {
        ASSERT_EQ(set.has(v), expected[v]) << c.nodes << " every " << c.every << " at " << v;
      }
      set.clear();
      for (std::uint64_t v = 0; v < c.nodes; ++v) {
        ASSERT_FALSE(set.has(v)) << c.nodes << " every " << c.every << " at " << v;
      }
    }
  }
}

}  // namespace
}  // namespace lumivale::cypher::operators
