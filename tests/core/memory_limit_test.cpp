// The process-wide memory limit: full checks, the load budget of three times the file size, the
// one-in-256 sampling rule and the size texts of MemoryLimitExceeded.
#include "core/storage/memory_limit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "core/graph/graph_error.h"
#include "tests/core/storage_test_util.h"

namespace lumivale::core {
namespace {

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

std::optional<std::uint64_t> g_working_set;
int g_samples = 0;

std::optional<std::uint64_t> fake_working_set() {
  ++g_samples;
  return g_working_set;
}

class memory_limit : public ::testing::Test {
 protected:
  void SetUp() override {
    g_working_set = 4 * kGiB;
    g_samples = 0;
    set_working_set_reader_for_testing(&fake_working_set);
    reset_memory_check_counter_for_testing();
  }
  void TearDown() override {
    set_memory_limit(0);
    set_working_set_reader_for_testing(nullptr);
  }
};

TEST_F(memory_limit, NoLimitNeverSamples) {
  set_memory_limit(0);
  const std::uint64_t before = last_working_set();
  check_memory_limit();
  check_memory_for_load(100 * kGiB);
  EXPECT_FALSE(sampled_memory_check(~std::uint64_t{0}).exceeded);
  EXPECT_EQ(g_samples, 0);
  EXPECT_EQ(last_working_set(), before);
}

TEST_F(memory_limit, LoadBudgetIsTheFileAndAQuarter) {
  set_memory_limit(10 * kGiB);
  // A file larger than a third of the limit whose open fits it: 4 + 1.25 x 4.8 = 10.
  check_memory_for_load(4 * kGiB + 4 * kGiB / 5);
  EXPECT_EQ(last_working_set(), 4 * kGiB);
  EXPECT_EQ(load_estimate(4 * kGiB), 5 * kGiB);
  EXPECT_EQ(expect_graph_error([] { check_memory_for_load(4 * kGiB + 4 * kGiB / 5 + 8); }),
            "memory limit exceeded: using 4.00 GB, limit is 10.00 GB");
  // A size near 2^64 must not wrap the projection back under the limit.
  EXPECT_EQ(expect_graph_error([] { check_memory_for_load(~std::uint64_t{0} / 2); }),
            "memory limit exceeded: using 4.00 GB, limit is 10.00 GB");
}

TEST_F(memory_limit, FullCheckTripsOneByteAbove) {
  set_memory_limit(4 * kGiB);
  check_memory_limit();
  g_working_set = 4 * kGiB + 1;
  try {
    check_memory_limit();
    FAIL() << "expected MemoryLimitExceeded";
  } catch (const GraphError& e) {
    const auto* p = e.get_if<GraphError::MemoryLimitExceeded>();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->current, 4 * kGiB + 1);
    EXPECT_EQ(p->limit, 4 * kGiB);
  }
  EXPECT_EQ(last_working_set(), 4 * kGiB + 1);
}

TEST_F(memory_limit, SizeTexts) {
  set_memory_limit(kGiB);
  g_working_set = kGiB + 1;
  EXPECT_EQ(expect_graph_error([] { check_memory_limit(); }),
            "memory limit exceeded: using 1.00 GB, limit is 1.00 GB");
  set_memory_limit(536870912);
  g_working_set = kGiB - 1;
  EXPECT_EQ(expect_graph_error([] { check_memory_limit(); }),
            "memory limit exceeded: using 1024.0 MB, limit is 512.0 MB");
}

TEST_F(memory_limit, FailedSampleCountsAsZero) {
  set_memory_limit(1);
  g_working_set = std::nullopt;
  check_memory_limit();
  EXPECT_EQ(last_working_set(), 0u);
  EXPECT_EQ(g_samples, 1);
}

TEST_F(memory_limit, SampledCheckAsksOncePer256) {
  set_memory_limit(10 * kGiB);
  EXPECT_FALSE(sampled_memory_check().exceeded);  // 1st: samples
  EXPECT_EQ(g_samples, 1);
  g_working_set = 20 * kGiB;  // not seen until the next sample
  for (int i = 2; i <= 256; ++i) {
    SampledMemoryCheck c = sampled_memory_check();
    ASSERT_FALSE(c.exceeded) << i;
    ASSERT_EQ(c.used, 4 * kGiB);
  }
  EXPECT_EQ(g_samples, 1);
  SampledMemoryCheck c = sampled_memory_check();  // 257th: samples again
  EXPECT_EQ(g_samples, 2);
  EXPECT_TRUE(c.exceeded);
  EXPECT_EQ(c.used, 20 * kGiB);
  EXPECT_EQ(c.limit, 10 * kGiB);
  // The caller's own addition counts: cached 20 GiB aside, a fresh limit shows the rule.
  set_memory_limit(20 * kGiB);
  EXPECT_FALSE(sampled_memory_check(0).exceeded);
  EXPECT_TRUE(sampled_memory_check(1).exceeded);
}

// A cached sample may be as old as a statement that has freed what it held since: a trip on one
// reads again before it refuses, and the fresh reading is the one cached.
TEST_F(memory_limit, ATripOnACachedSampleIsConfirmedByAFreshReading) {
  set_memory_limit(10 * kGiB);
  g_working_set = 20 * kGiB;
  EXPECT_TRUE(sampled_memory_check().exceeded);  // 1st: samples
  EXPECT_EQ(g_samples, 1);
  g_working_set = 1 * kGiB;
  const SampledMemoryCheck c = sampled_memory_check();
  EXPECT_FALSE(c.exceeded);
  EXPECT_EQ(c.used, 1 * kGiB);
  EXPECT_EQ(g_samples, 2);
  EXPECT_FALSE(sampled_memory_check().exceeded);
  EXPECT_EQ(g_samples, 2);
  // Still over by a reading taken now: refused, with that reading.
  g_working_set = 30 * kGiB;
  const SampledMemoryCheck over = sampled_memory_check(9 * kGiB + 1);
  EXPECT_TRUE(over.exceeded);
  EXPECT_EQ(over.used, 30 * kGiB);
  EXPECT_EQ(g_samples, 3);
}

TEST(memory_limit_real, ReadsTheResidentSetSize) {
  std::optional<std::uint64_t> bytes = process_working_set_bytes();
  ASSERT_TRUE(bytes.has_value());
  EXPECT_GT(*bytes, 1024u * 1024u);
}

}  // namespace
}  // namespace lumivale::core
