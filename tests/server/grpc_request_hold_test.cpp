// The count a gRPC connection keeps of its request bytes: what is charged, what stays uncharged
// (its window not given back), and that everything goes back when its streams end.
#include <gtest/gtest.h>

#include "server/grpc/request_hold.h"

namespace lumivale::server::grpc_api {
namespace {

TEST(grpc_request_hold, BytesOfAStreamNotReadYetStayUnchargedUntilItOpens) {
  RequestBudget budget(1000, 600);
  ConnectionHold hold(budget);
  StreamHold s;
  EXPECT_EQ(hold.arrived(s, 100), 0u);  // its call checks credentials: no window back
  EXPECT_EQ(budget.held(), 0u);
  EXPECT_EQ(hold.uncharged(), 100u);
  EXPECT_EQ(hold.open(s), 100u);  // charged now, and their window goes back
  EXPECT_EQ(budget.held(), 100u);
  EXPECT_EQ(hold.arrived(s, 50), 50u);
  EXPECT_EQ(hold.ended(s), 0u);
  EXPECT_EQ(budget.held(), 0u);
}

// Each row: bytes arriving on an open stream, the window given back, then what is charged and
// what stays uncharged.
TEST(grpc_request_hold, PastTheBoundBytesAreHeldUnchargedAndTheirWindowKept) {
  RequestBudget budget(1000, 300);
  ConnectionHold hold(budget);
  StreamHold s;
  hold.open(s);
  struct Row {
    std::uint64_t arrives, given_back, charged, uncharged;
  };
  const Row rows[] = {{200, 200, 200, 0}, {100, 100, 300, 0}, {10, 0, 300, 10}, {5, 0, 300, 15}};
  for (const Row& r : rows) {
    EXPECT_EQ(hold.arrived(s, r.arrives), r.given_back) << r.arrives;
    EXPECT_EQ(hold.charged(), r.charged) << r.arrives;
    EXPECT_EQ(hold.uncharged(), r.uncharged) << r.arrives;
  }
  // A message handed on and used: the uncharged bytes go first, their window back at once.
  EXPECT_EQ(hold.released(s, 100), 15u);
  EXPECT_EQ(hold.charged(), 215u);
  EXPECT_EQ(hold.uncharged(), 0u);
  EXPECT_EQ(hold.recharge(s), 0u);
  EXPECT_EQ(hold.ended(s), 0u);
  EXPECT_EQ(budget.held(), 0u);
}

TEST(grpc_request_hold, AFullServerBudgetStopsAConnectionUntilAnotherGivesBack) {
  RequestBudget budget(400, 400);
  ConnectionHold a(budget);
  ConnectionHold b(budget);
  StreamHold sa;
  StreamHold sb;
  a.open(sa);
  b.open(sb);
  EXPECT_EQ(a.arrived(sa, 400), 400u);
  EXPECT_EQ(b.arrived(sb, 64), 0u);
  EXPECT_EQ(b.recharge(sb), 0u);
  a.ended(sa);
  EXPECT_EQ(b.recharge(sb), 64u);
  EXPECT_EQ(budget.held(), 64u);
}

TEST(grpc_request_hold, HeadsAreChargedStrictlyAndMessagesCheckedAgainstBothBounds) {
  RequestBudget budget(1000, 300);
  ConnectionHold hold(budget);
  StreamHold s;
  EXPECT_TRUE(hold.charge_head(s, 250));
  EXPECT_FALSE(hold.charge_head(s, 51));
  EXPECT_FALSE(hold.charge_body(s, 51));
  EXPECT_EQ(s.head, 250u);
  EXPECT_TRUE(hold.could_ever_hold(300));
  EXPECT_FALSE(hold.could_ever_hold(301));
  hold.ended(s);
  EXPECT_EQ(budget.held(), 0u);
}

}  // namespace
}  // namespace lumivale::server::grpc_api
