// A fixture for statements under a small memory limit: the process's resident size is scripted
// (small unless a test says otherwise) and the limit is 16 MiB, so only what a statement itself
// accounts can refuse it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "core/storage/memory_limit.h"
#include "cypher/eval/query_limits.h"

namespace lumivale::cypher::testing {

class ScriptedMemoryLimitTest : public ::testing::Test {
 protected:
  // What the process reports as its resident size.
  static inline std::uint64_t resident = 0;

  void SetUp() override {
    resident = 1 << 20;
    core::set_working_set_reader_for_testing(&scripted_resident);
    eval::reset_memory_check_state_for_tests();
    core::set_memory_limit(16 << 20);
  }
  void TearDown() override {
    core::set_memory_limit(0);
    core::set_working_set_reader_for_testing(nullptr);
    eval::reset_memory_check_state_for_tests();
  }

 private:
  static std::optional<std::uint64_t> scripted_resident() { return resident; }
};

}  // namespace lumivale::cypher::testing
