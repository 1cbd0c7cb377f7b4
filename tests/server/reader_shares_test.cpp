// Users' shares of a database's reader slots, as every front end claims them: one user holds at
// most its share and is refused past it, by its name, while others still read; a share comes back
// with the read that held it; anonymous claims take no share; reads without ADMIN's rights leave
// the administrators' reserve, and a read waiting for it wakes when a slot is given back.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/tx/read_tx.h"
#include "core/tx/reader_slots.h"
#include "core/tx/shared_graph.h"
#include "server/statement/reader_wait.h"
#include "server/user_shares.h"

namespace lumivale::server::statement {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kShare = core::ReaderSlots::kMaxReaders * 3 / 4;

class ReaderShares : public ::testing::Test {
 protected:
  void SetUp() override { configure_user_shares(ShareRule{}); }
  core::SharedGraph graph{core::GraphStore{}};
};

// Claims for `caller` until refused or timed out; answers the reads it got (and the refusal of
// the last claim in `refusal`).
std::vector<core::ReadTx> fill(core::SharedGraph& graph, const ReaderCaller& caller,
                               std::optional<std::string>* refusal = nullptr) {
  std::vector<core::ReadTx> reads;
  for (;;) {
    ReaderClaim claim = begin_read_for(graph, Clock::now(), caller);
    if (!claim.read) {
      if (refusal) *refusal = std::move(claim.refusal);
      return reads;
    }
    reads.push_back(std::move(*claim.read));
  }
}

TEST_F(ReaderShares, OneUserHoldsItsShareAndIsRefusedByNameWhileOthersRead) {
  struct Case {
    bool admin;
  };
  for (const Case c : {Case{false}, Case{true}}) {
    SCOPED_TRACE(c.admin ? "admin" : "reader");
    std::optional<std::string> refusal;
    std::vector<core::ReadTx> held = fill(graph, {"alice", c.admin}, &refusal);
    EXPECT_EQ(held.size(), kShare);
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(*refusal, "too many reads for user 'alice'");
    EXPECT_EQ(reader_shares(graph).held_by("alice"), kShare);

    // Another user, and an administrator, still read.
    ReaderClaim bob = begin_read_for(graph, Clock::now(), {"bob", false});
    EXPECT_TRUE(bob.read.has_value());
    ReaderClaim admin = begin_read_for(graph, Clock::now(), {"root", true});
    EXPECT_TRUE(admin.read.has_value());

    // A read that ends gives its share back: alice reads again, once.
    held.pop_back();
    EXPECT_EQ(reader_shares(graph).held_by("alice"), kShare - 1);
    ReaderClaim again = begin_read_for(graph, Clock::now(), {"alice", c.admin});
    EXPECT_TRUE(again.read.has_value());
    EXPECT_TRUE(begin_read_for(graph, Clock::now(), {"alice", c.admin}).refusal.has_value());
  }
  EXPECT_EQ(reader_shares(graph).held(), 0u);
  EXPECT_EQ(graph.active_readers(), 0u);
}

TEST_F(ReaderShares, AShareMovesWithItsRead) {
  std::optional<core::ReadTx> moved;
  {
    ReaderClaim claim = begin_read_for(graph, Clock::now(), {"alice", false});
    ASSERT_TRUE(claim.read.has_value());
    moved.emplace(std::move(*claim.read));
  }
  EXPECT_EQ(reader_shares(graph).held_by("alice"), 1u);
  moved.reset();
  EXPECT_EQ(reader_shares(graph).held_by("alice"), 0u);
}

TEST_F(ReaderShares, AnonymousReadsTakeNoShareAndLeaveTheReserve) {
  std::optional<std::string> refusal;
  std::vector<core::ReadTx> held = fill(graph, {std::nullopt, false}, &refusal);
  EXPECT_EQ(held.size(), core::ReaderSlots::kMaxReaders - kAdminReaderReserve);
  EXPECT_FALSE(refusal.has_value());  // timed out: the reserve is left, nobody refused
  EXPECT_EQ(reader_shares(graph).held(), 0u);
  EXPECT_TRUE(begin_read_for(graph, Clock::now(), {"root", true}).read.has_value());
}

TEST_F(ReaderShares, AReadWaitingForTheReserveWakesWhenASlotIsGivenBack) {
  // Two users fill what the reserve leaves.
  std::vector<core::ReadTx> a = fill(graph, {"alice", false});
  std::vector<core::ReadTx> b = fill(graph, {"bob", false});
  ASSERT_EQ(a.size() + b.size(), core::ReaderSlots::kMaxReaders - kAdminReaderReserve);
  std::promise<void> started;
  auto waiting = std::async(std::launch::async, [&] {
    started.set_value();
    return begin_read_for(graph, Clock::now() + std::chrono::hours(1), {"carol", false});
  });
  started.get_future().wait();
  a.pop_back();
  // Woken by the release, not by its deadline an hour away.
  ReaderClaim claim = waiting.get();
  EXPECT_TRUE(claim.read.has_value());
  EXPECT_EQ(reader_shares(graph).held_by("carol"), 1u);
}

}  // namespace
}  // namespace lumivale::server::statement
