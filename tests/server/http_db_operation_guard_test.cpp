// One database operation at a time: the permit is taken without waiting, refused while held,
// follows its token when moved (into background work), and comes back when the token goes, even
// after the guard itself is gone.
#include "server/http/db_operation_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace lumivale::server::http {
namespace {

TEST(DbOperationGuard, OnePermitFollowsItsToken) {
  DbOperationGuard guard;
  EXPECT_FALSE(guard.in_use());
  std::optional<DbOperationPermit> first = guard.try_acquire();
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(guard.in_use());
  EXPECT_FALSE(guard.try_acquire().has_value()) << "a second operation got the permit";

  // Moved into work that outlives the request: the moved-from token releases nothing.
  std::optional<DbOperationPermit> background(std::move(*first));
  first.reset();
  EXPECT_TRUE(guard.in_use());
  EXPECT_FALSE(guard.try_acquire().has_value());
  background.reset();
  EXPECT_FALSE(guard.in_use());

  // Assigning over a held token releases the one it held first.
  std::optional<DbOperationPermit> a = guard.try_acquire();
  ASSERT_TRUE(a.has_value());
  DbOperationGuard other;
  std::optional<DbOperationPermit> b = other.try_acquire();
  ASSERT_TRUE(b.has_value());
  *a = std::move(*b);
  EXPECT_FALSE(guard.in_use());
  EXPECT_TRUE(other.in_use());
  a.reset();
  EXPECT_FALSE(other.in_use());
}

TEST(DbOperationGuard, APermitMayOutliveItsGuard) {
  std::optional<DbOperationPermit> permit;
  {
    DbOperationGuard guard;
    permit = guard.try_acquire();
    ASSERT_TRUE(permit.has_value());
  }
  permit.reset();  // must not touch freed memory (the sanitizer builds check it)
}

TEST(DbOperationGuard, RacingOperationsGetOnePermit) {
  DbOperationGuard guard;
  for (int round = 0; round < 50; ++round) {
    std::atomic<int> granted{0};
    std::atomic<bool> go{false};
    std::vector<std::optional<DbOperationPermit>> held(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&, i] {
        while (!go.load()) std::this_thread::yield();
        held[i] = guard.try_acquire();
        if (held[i]) granted.fetch_add(1);
      });
    }
    go.store(true);
    for (std::thread& t : threads) t.join();
    ASSERT_EQ(granted.load(), 1) << "round " << round;
    held.clear();
    ASSERT_FALSE(guard.in_use());
  }
}

}  // namespace
}  // namespace lumivale::server::http
