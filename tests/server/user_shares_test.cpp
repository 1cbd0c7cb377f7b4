// Users' shares of a pool and the registry of their live sessions: one user never holds more than
// its share, the others leave the administrators' reserve, places come back with their holds, and
// ending a user ends its sessions (but the one acting) and tells the watches.
#include "server/user_shares.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "server/request_budget.h"

namespace lumivale::server {
namespace {

// Takes places for `user` until refused; answers how many it got (kept in `holds`).
std::size_t fill(SharePool& pool, const std::string& user, bool admin,
                 std::vector<ShareHold>& holds) {
  std::size_t n = 0;
  while (std::optional<ShareHold> h = pool.try_take(user, admin)) {
    holds.push_back(std::move(*h));
    ++n;
  }
  return n;
}

TEST(SharePool, OneUserHoldsItsShareAndTheOthersLeaveTheReserve) {
  const ShareRule rule{75, 10};
  struct Case {
    std::size_t capacity;
    std::size_t user_share;
    std::size_t non_admin_share;
  };
  const Case cases[] = {
      {256, 192, 231},  // Bolt's logged-on connections
      {1024, 768, 922},
      {8, 6, 8 - 1},  // a reserve of at least one place
      {1, 1, 1},      // a pool of one has no reserve
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    SharePool pool(c.capacity, rule);
    EXPECT_EQ(pool.user_share(), c.user_share);
    EXPECT_EQ(pool.non_admin_share(), c.non_admin_share);
    std::vector<ShareHold> holds;
    // A reader fills its share, and no more.
    EXPECT_EQ(fill(pool, "reader", false, holds), c.user_share);
    EXPECT_EQ(pool.held_by("reader"), c.user_share);
    // Another reader gets what is left outside the reserve.
    const std::size_t other = fill(pool, "other", false, holds);
    EXPECT_EQ(other, std::min(c.user_share, c.non_admin_share - c.user_share));
    // An administrator still gets in, into the reserve.
    const std::size_t left = c.capacity - pool.held();
    EXPECT_EQ(fill(pool, "admin", true, holds), std::min(c.user_share, left));
    EXPECT_LE(pool.held(), c.capacity);
  }
}

TEST(SharePool, AnAdministratorHasAShareTooAndPlacesComeBack) {
  SharePool pool(16, ShareRule{50, 25});
  std::vector<ShareHold> admin;
  EXPECT_EQ(fill(pool, "root", true, admin), 8u);
  // A second administrator gets the rest: the first one's share leaves it room.
  std::vector<ShareHold> second;
  EXPECT_EQ(fill(pool, "boss", true, second), 8u);
  EXPECT_FALSE(pool.try_take("reader", false).has_value());
  // Given back as the holds go, moved or not.
  ShareHold moved = std::move(admin.back());
  admin.pop_back();
  EXPECT_EQ(pool.held(), 16u);
  moved.reset();
  EXPECT_EQ(pool.held_by("root"), 7u);
  EXPECT_TRUE(pool.try_take("reader", false).has_value());  // taken and given back at once
  admin.clear();
  second.clear();
  EXPECT_EQ(pool.held(), 0u);
  // Readers together stop at the reserve (12 of 16), one reader at its share (8).
  std::vector<ShareHold> readers;
  EXPECT_EQ(fill(pool, "r1", false, readers), 8u);
  EXPECT_EQ(fill(pool, "r2", false, readers), 4u);
  EXPECT_EQ(fill(pool, "root", true, readers), 4u);
}

TEST(SharePool, TheProcessRuleIsReadAsEachPlaceIsTaken) {
  const ShareRule before = user_share_rule();
  SharePool pool(100);
  configure_user_shares(ShareRule{10, 10});
  std::vector<ShareHold> holds;
  EXPECT_EQ(fill(pool, "reader", false, holds), 10u);
  configure_user_shares(before);
  EXPECT_EQ(fill(pool, "reader", false, holds), 65u);
}

TEST(SharePool, ConcurrentTakersNeverPassTheShare) {
  SharePool pool(64, ShareRule{50, 10});
  std::atomic<std::size_t> most{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 2000; ++round) {
        std::optional<ShareHold> h = pool.try_take("one", false);
        const std::size_t now = pool.held_by("one");
        std::size_t seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_LE(most.load(), 32u);
  EXPECT_EQ(pool.held(), 0u);
}

// Unread answers by user: one user without ADMIN's rights holds at most its share of the
// budget's total, however many owners add for it; bytes already held are counted and tell the
// owner to hold back; an administrator is bound by the budget alone.
TEST(ByteShares, OneUserHoldsItsShareOfTheBudgetsBytes) {
  RequestBudget budget(1000, 1000);
  ByteShares shares(budget, ShareRule{.user_percent = 75, .admin_reserve_percent = 10});
  EXPECT_EQ(shares.user_share(), 750u);
  EXPECT_TRUE(shares.try_add("mallory", false, 500));
  EXPECT_TRUE(shares.try_add("mallory", false, 250));
  EXPECT_FALSE(shares.try_add("mallory", false, 1));
  EXPECT_TRUE(shares.try_add("trudy", false, 250));  // another user's room is its own
  EXPECT_TRUE(shares.try_add("admin", true, 5000));
  EXPECT_FALSE(shares.over_share("mallory", false));
  shares.add("mallory", 10);  // written before it was counted
  EXPECT_TRUE(shares.over_share("mallory", false));
  EXPECT_FALSE(shares.over_share("admin", true));
  shares.remove("mallory", 260);
  EXPECT_EQ(shares.held_by("mallory"), 500u);
  EXPECT_TRUE(shares.try_add("mallory", false, 250));
  shares.remove("mallory", 10000);  // never below nothing
  EXPECT_EQ(shares.held_by("mallory"), 0u);
  // The share follows the budget's total as it is set.
  budget.set_limits(2000, 2000);
  EXPECT_EQ(shares.user_share(), 1500u);
}

// Answers made before they are counted: each front end asks the charge and drops an answer it
// refuses. The process's answer budget, set small for the test.
TEST(AnswerCharge, AnAnswerPastTheBudgetOrTheShareIsRefusedUnlessItMustGo) {
  constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
  RequestBudget& budget = RequestBudget::answers();
  const std::uint64_t total = budget.total_limit();
  const std::uint64_t per = budget.per_connection_limit();
  budget.set_limits(64 * MiB, 64 * MiB);
  {
    AnswerCharge mallory("mallory");
    AnswerCharge mallory_again("mallory");
    AnswerCharge trudy("trudy");
    AnswerCharge admin("admin");
    // Within the user's share (3/4 of the budget), over two connections together.
    EXPECT_TRUE(mallory.charge(30 * MiB, false));
    EXPECT_FALSE(mallory_again.charge(20 * MiB, false));  // 50 MiB: past the share of 48
    mallory_again.reset();
    EXPECT_TRUE(mallory_again.charge(1 * MiB, false));  // a small answer always goes
    // Another user has the rest of the budget; past it even an administrator's large answer is
    // refused, but not a small one, and an answer that must go is counted as far as it pays.
    EXPECT_TRUE(trudy.charge(30 * MiB, false));
    EXPECT_FALSE(admin.charge(8 * MiB, true));
    admin.reset();
    EXPECT_TRUE(admin.charge(1 * MiB, true));
    AnswerCharge write("trudy");
    write.count(8 * MiB);
    EXPECT_EQ(budget.held(), 64 * MiB);
    // Within the budget an administrator is bound by it alone.
    trudy.reset();
    write.reset();
    EXPECT_TRUE(admin.charge(20 * MiB, true));
    EXPECT_EQ(answer_shares().held_by("mallory"), 31 * MiB);
    mallory.reset();
    mallory_again.reset();
    EXPECT_EQ(answer_shares().held_by("mallory"), 0u);
  }
  // Everything went back with the charges.
  EXPECT_EQ(budget.held(), 0u);
  EXPECT_EQ(answer_shares().held_by("admin"), 0u);
  budget.set_limits(total, per);
}

TEST(UserShareText, NamesTheUserOrTheAnonymousClients) {
  EXPECT_EQ(user_share_refusal("bob"), "too many connections for user 'bob'");
  EXPECT_EQ(user_share_refusal(kAnonymousHolder), "too many connections for anonymous clients");
}

TEST(LiveSessions, EndingAUserEndsItsSessionsButTheActingOneAndTellsTheWatches) {
  LiveSessions sessions;
  std::vector<std::string> ended;
  auto session = [&](const std::string& user, const std::string& tag) {
    return sessions.add(user, [&ended, tag] { ended.push_back(tag); });
  };
  LiveSessions::Session a1 = session("alice", "a1");
  LiveSessions::Session a2 = session("alice", "a2");
  LiveSessions::Session a3 = session("alice", "a3");
  LiveSessions::Session b1 = session("bob", "b1");
  std::vector<std::string> told;
  LiveSessions::Watch watch = sessions.watch([&](const std::string& u) { told.push_back(u); });
  EXPECT_EQ(sessions.count("alice"), 3u);
  a3.reset();  // gone before the user is ended: not told
  EXPECT_EQ(sessions.count("alice"), 2u);
  {
    // The session that asks for the change keeps going.
    LiveSessions::Acting acting(a2);
    EXPECT_EQ(sessions.end_user("alice"), 1u);
  }
  EXPECT_EQ(ended, (std::vector<std::string>{"a1"}));
  EXPECT_EQ(told, (std::vector<std::string>{"alice"}));
  // Off the acting thread every session of the user ends.
  ended.clear();
  EXPECT_EQ(sessions.end_user("alice"), 2u);
  std::sort(ended.begin(), ended.end());
  EXPECT_EQ(ended, (std::vector<std::string>{"a1", "a2"}));
  // Another user's sessions stay; a user with none tells the watches all the same.
  EXPECT_EQ(sessions.count("bob"), 1u);
  watch.reset();
  EXPECT_EQ(sessions.end_user("carol"), 0u);
  EXPECT_EQ(told.size(), 2u);
}

TEST(LiveSessions, ASessionMayGoAwayWhileItIsEnded) {
  LiveSessions sessions;
  std::optional<LiveSessions::Session> s;
  // The end lets the session go at once, out of the registry, as a closing connection does.
  s = sessions.add("dave", [&s] { s.reset(); });
  EXPECT_EQ(sessions.end_user("dave"), 1u);
  EXPECT_FALSE(s.has_value());
  EXPECT_EQ(sessions.count("dave"), 0u);
}

}  // namespace
}  // namespace lumivale::server
