// A hub's relationships deleted at random, in one large transaction and in many small ones, then
// a crash: the database opened again from its redo log holds both lists of the hub in exactly
// the order the running database held them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "rlog_test_util.h"

namespace lumivale::core {
namespace {

using namespace testing;

std::vector<AdjEntry> entries_of(const AdjList& list) {
  return std::vector<AdjEntry>(list.begin(), list.end());
}

TEST_F(RlogLogFixture, rlog_recovery_RandomDeletionsOfAHubReplayInTheSameOrder) {
  std::uint64_t hub = 0;
  std::vector<AdjEntry> out_seen, in_seen;
  {
    auto db = Database::open(path(), true);
    SharedGraph& shared = db->shared();
    std::vector<std::uint64_t> edges;
    {
      WriteTx tx = shared.begin_write();
      hub = tx.create_node({"Hub"}, {});
      const std::string types[] = {"A", "B", "C"};
      for (int i = 0; i < 3000; ++i) {
        const std::uint64_t leaf = tx.create_node({}, {});
        edges.push_back(i % 2 ? tx.create_edge(leaf, hub, types[i % 3], {})
                              : tx.create_edge(hub, leaf, types[i % 3], {}));
      }
      tx.commit();
    }
    std::shuffle(edges.begin(), edges.end(), std::mt19937(29));
    {
      WriteTx tx = shared.begin_write();
      for (std::size_t i = 0; i < 1500; ++i) tx.delete_edge(edges[i]);
      tx.commit();
    }
    for (std::size_t i = 1500; i < 2500; i += 10) {
      WriteTx tx = shared.begin_write();
      for (std::size_t j = i; j < i + 10; ++j) tx.delete_edge(edges[j]);
      tx.commit();
    }
    out_seen = entries_of(shared.graph().outgoing().slice(hub));
    in_seen = entries_of(shared.graph().incoming().slice(hub));
    ASSERT_EQ(out_seen.size() + in_seen.size(), 500u);
    crash_close(std::move(db));
  }
  auto db = Database::open(path(), true);
  EXPECT_EQ(entries_of(db->shared().graph().outgoing().slice(hub)), out_seen);
  EXPECT_EQ(entries_of(db->shared().graph().incoming().slice(hub)), in_seen);
  crash_close(std::move(db));
}

}  // namespace
}  // namespace lumivale::core
