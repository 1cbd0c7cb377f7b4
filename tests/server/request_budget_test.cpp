// The request budget: owners charge their own bound and the server's count together, and give
// everything back when they go.
#include "server/request_budget.h"

#include <gtest/gtest.h>

#include <utility>

namespace lumivale::server {
namespace {

TEST(RequestBudget, OwnersShareTheTotalWithinTheirOwnBounds) {
  RequestBudget budget(100, 60);
  RequestCharge a(budget);
  RequestCharge b(budget);
  struct Step {
    RequestCharge* who;
    std::uint64_t bytes;
    bool admitted;
    std::uint64_t total_after;
  };
  const Step steps[] = {
      {&a, 60, true, 60},   // up to the connection's bound
      {&a, 1, false, 60},   // past it: refused, nothing charged
      {&b, 50, false, 60},  // within b's bound, past the total
      {&b, 40, true, 100},  // exactly the total
      {&b, 0, true, 100},   // nothing is always admitted
  };
  for (const Step& s : steps) {
    EXPECT_EQ(s.who->grow(s.bytes), s.admitted) << s.bytes;
    EXPECT_EQ(budget.held(), s.total_after) << s.bytes;
  }
  a.shrink(10);
  EXPECT_TRUE(b.grow(10));
  EXPECT_EQ(b.held(), 50u);
  a.shrink(1000);  // more than held gives back what is held
  EXPECT_EQ(a.held(), 0u);
  EXPECT_EQ(budget.held(), 50u);
}

TEST(RequestBudget, MovedAndDestroyedOwnersGiveTheirBytesBackOnce) {
  RequestBudget budget(100, 100);
  {
    RequestCharge a(budget, 30);
    EXPECT_FALSE(a.grow(31));  // an owner's own bound below the budget's
    EXPECT_TRUE(a.grow(30));
    RequestCharge b(std::move(a));
    EXPECT_EQ(a.held(), 0u);
    EXPECT_EQ(b.held(), 30u);
    RequestCharge c(budget);
    EXPECT_TRUE(c.grow(5));
    c = std::move(b);  // c's own 5 go back, b's 30 move over
    EXPECT_EQ(budget.held(), 30u);
  }
  EXPECT_EQ(budget.held(), 0u);
}

TEST(RequestBudget, SizedFromTheMemoryLimit) {
  RequestBudget& budget = RequestBudget::instance();
  configure_request_budget(std::uint64_t{1} << 30);  // 1 GiB
  EXPECT_EQ(budget.total_limit(), std::uint64_t{256} << 20);
  EXPECT_EQ(budget.per_connection_limit(), std::uint64_t{256} << 20);
  configure_request_budget(std::uint64_t{8} << 30);  // room for one whole import body
  EXPECT_EQ(budget.total_limit(), std::uint64_t{2} << 30);
  EXPECT_EQ(budget.per_connection_limit(), std::uint64_t{544} << 20);
  configure_request_budget(std::uint64_t{100} << 20);  // small limits keep a floor
  EXPECT_EQ(budget.total_limit(), std::uint64_t{64} << 20);
  EXPECT_EQ(budget.per_connection_limit(), std::uint64_t{64} << 20);
  configure_request_budget(0);
  EXPECT_EQ(budget.total_limit(), std::uint64_t{1} << 30);
  EXPECT_EQ(budget.per_connection_limit(), std::uint64_t{544} << 20);
  // The answers' sibling: the same total, a smaller share for one connection.
  RequestBudget& answers = RequestBudget::answers();
  for (const std::uint64_t limit :
       {std::uint64_t{1} << 30, std::uint64_t{100} << 20, std::uint64_t{0}}) {
    configure_request_budget(limit);
    EXPECT_EQ(answers.total_limit(), budget.total_limit()) << limit;
    EXPECT_EQ(answers.per_connection_limit(), std::uint64_t{64} << 20) << limit;
  }
}

TEST(RequestBudget, KeptPartsStayChargedUntilTheyAreDropped) {
  RequestBudget budget(100, 80);
  RequestCharge c(budget);
  ASSERT_TRUE(c.grow(30));
  RequestCharge::Kept first = c.keep();
  EXPECT_EQ(first.bytes(), 30u);
  ASSERT_TRUE(c.grow(20));
  c.release_unkept();  // the next request's bytes go, the kept part stays
  EXPECT_EQ(c.held(), 30u);
  EXPECT_EQ(budget.held(), 30u);
  c.shrink(100);  // nor does shrinking take what is kept
  EXPECT_EQ(c.held(), 30u);
  // Kept parts count in the owner's own bound.
  EXPECT_FALSE(c.grow(51));
  ASSERT_TRUE(c.grow(50));
  RequestCharge::Kept second = c.keep();
  EXPECT_EQ(c.keep().bytes(), 0u);  // nothing left to keep
  RequestCharge::Kept moved = std::move(first);
  EXPECT_EQ(first.bytes(), 0u);
  moved.reset();
  EXPECT_EQ(c.held(), 50u);
  EXPECT_EQ(budget.held(), 50u);
  moved.reset();  // once only
  EXPECT_EQ(budget.held(), 50u);
  second = RequestCharge::Kept();
  EXPECT_EQ(c.held(), 0u);
  EXPECT_EQ(budget.held(), 0u);
}

}  // namespace
}  // namespace lumivale::server
