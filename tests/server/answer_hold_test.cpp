// What an HTTP-side statement holds until its answer is out: its place in its address's share,
// the lane and reader reserve its address's crowd decides, its answer's bytes in the answer
// budget, and the stall limit a client that does not read is given.
#include "server/http/answer_hold.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace lumivale::server::http {
namespace {

TEST(AnswerHold, ControlsTakeTheAdministratorsLaneAndNoPlace) {
  AnswerHold hold("192.0.2.10");
  const AnswerHold::Admission a = hold.admit(true);
  EXPECT_FALSE(a.refusal);
  EXPECT_EQ(a.lane, Lane::Admin);
  EXPECT_EQ(api_key_shares().held_by(api_key_share_name("192.0.2.10")), 0u);
}

TEST(AnswerHold, APlaceIsHeldUntilTheHoldGoes) {
  const std::string name = api_key_share_name("192.0.2.11");
  {
    auto hold = std::make_shared<AnswerHold>("192.0.2.11");
    const AnswerHold::Admission a = hold->admit(false);
    EXPECT_FALSE(a.refusal);
    EXPECT_EQ(api_key_shares().held_by(name), 1u);
    // Admitted again (a second statement of the same request), it keeps one place.
    (void)hold->admit(false);
    EXPECT_EQ(api_key_shares().held_by(name), 1u);
  }
  EXPECT_EQ(api_key_shares().held_by(name), 0u);
}

TEST(AnswerHold, ACrowdedAddressKeepsTheReserveAndStopsAtItsShare) {
  std::vector<std::unique_ptr<AnswerHold>> holds;
  const std::size_t share = api_key_shares().user_share();
  ASSERT_GT(share, kAdministratorStatements);
  std::optional<std::string> refusal;
  for (std::size_t i = 0; i <= share && !refusal; ++i) {
    holds.push_back(std::make_unique<AnswerHold>("192.0.2.12"));
    const AnswerHold::Admission a = holds.back()->admit(false);
    refusal = a.refusal;
    if (!refusal) {
      // The first few are the administrator's; the crowd after them leaves the reserve.
      EXPECT_EQ(a.reader.admin, i < kAdministratorStatements) << i;
      EXPECT_EQ(a.reader.user, api_key_share_name("192.0.2.12"));
    }
  }
  ASSERT_TRUE(refusal);
  EXPECT_EQ(*refusal, kShareBusyMessage);
  EXPECT_EQ(holds.size(), share + 1);
  // A clean address is served beside the crowd, as the administrator.
  AnswerHold clean("192.0.2.13");
  const AnswerHold::Admission a = clean.admit(false);
  EXPECT_FALSE(a.refusal);
  EXPECT_TRUE(a.reader.admin);
}

TEST(AnswerHold, TheAnswerCountsInTheAnswerBudgetWhileHeld) {
  RequestBudget& answers = RequestBudget::answers();
  const std::uint64_t before = answers.held();
  {
    AnswerHold hold("192.0.2.14");
    hold.charge(1 << 20);
    EXPECT_EQ(hold.charged(), std::uint64_t{1} << 20);
    EXPECT_EQ(answers.held(), before + (1 << 20));
    hold.discharge();
    EXPECT_EQ(answers.held(), before);
    // More than one hold may count: what does not fit is left uncounted.
    hold.charge(answers.per_connection_limit() + 1);
    EXPECT_EQ(hold.charged(), answers.per_connection_limit());
  }
  EXPECT_EQ(answers.held(), before);
}

TEST(AnswerHold, TheStallLimitIsTheIdleStreamTimeOutAtMostTheWriteLimit) {
  ServerSettings settings;
  settings.idle_stream_timeout = std::chrono::milliseconds(5000);
  EXPECT_EQ(answer_stall_limit(settings, std::chrono::milliseconds(60000)),
            std::chrono::milliseconds(5000));
  EXPECT_EQ(answer_stall_limit(settings, std::chrono::milliseconds(3000)),
            std::chrono::milliseconds(3000));
  settings.idle_stream_timeout.reset();
  EXPECT_EQ(answer_stall_limit(settings, std::chrono::milliseconds(60000)),
            std::chrono::milliseconds(60000));
}

}  // namespace
}  // namespace lumivale::server::http
