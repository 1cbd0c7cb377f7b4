// What a statement holds, measured against the memory limit: statements over it fail with the
// memory error and give back everything they held, and the statements after them run.
#include "cypher/eval/statement_memory.h"

#include <gtest/gtest.h>

#include <string>

#include "core/graph/graph_store.h"
#include "core/storage/memory_limit.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/query_limits.h"
#include "cypher/session/session.h"
#include "platform/allocator.h"
#include "platform/process.h"
#include "tests/cypher/scripted_memory_limit.h"

namespace lumivale::cypher {
namespace {

// Only what the statement itself accounts can refuse it under the small limit.
class StatementMemoryTest : public testing::ScriptedMemoryLimitTest {
 protected:

  std::string error_of(const std::string& statement) {
    try {
      session::execute_query(graph_, statement, {});
    } catch (const CypherError& e) {
      return e.what();
    }
    return "no error";
  }

  core::GraphStore graph_;
};

const std::string kMemoryError = std::string("runtime error: ") + eval::kMemoryLimitMessage;

TEST_F(StatementMemoryTest, HoldingOverTheLimitFailsAndTheNextStatementRuns) {
  // Each holds about a million rows or entries; each of the lists it starts from is small. The
  // second statement of a case is the same shape a thousand times smaller.
  struct Case {
    const char* what;
    std::string over;
    std::string under;
  };
  const std::string pairs = "UNWIND range(1, 1000) AS a UNWIND range(1, 1000) AS b ";
  const std::string few = "UNWIND range(1, 1000) AS a UNWIND range(1, 1) AS b ";
  const Case cases[] = {
      {"sort", pairs + "WITH a, b ORDER BY a DESC, b DESC RETURN count(*) AS c",
       few + "WITH a, b ORDER BY a DESC, b DESC RETURN count(*) AS c"},
      // Negative numbers, which DISTINCT cannot hold as bits of a dense range.
      {"distinct", pairs + "WITH DISTINCT -(a * 1000 + b) AS v RETURN count(*) AS c",
       few + "WITH DISTINCT -(a * 1000 + b) AS v RETURN count(*) AS c"},
      {"groups", pairs + "WITH a * 1000 + b AS k, count(*) AS n RETURN count(*) AS c",
       few + "WITH a * 1000 + b AS k, count(*) AS n RETURN count(*) AS c"},
      {"collect", pairs + "RETURN size(collect(a * 1000 + b)) AS c",
       few + "RETURN size(collect(a * 1000 + b)) AS c"},
      // Negative again: a dense range of integers is held as bits.
      {"count distinct", pairs + "RETURN count(DISTINCT -(a * 1000 + b)) AS c",
       few + "RETURN count(DISTINCT -(a * 1000 + b)) AS c"},
      {"count distinct strings", pairs + "RETURN count(DISTINCT toString(a * 1000 + b)) AS c",
       few + "RETURN count(DISTINCT toString(a * 1000 + b)) AS c"},
      {"result records", pairs + "RETURN a, b", few + "RETURN a, b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(error_of(c.over), kMemoryError);
    EXPECT_EQ(eval::charged_bytes_in_process(), 0u);
    const session::QueryResult small = session::execute_query(graph_, c.under, {});
    ASSERT_EQ(small.records.size(), std::string(c.what) == "result records" ? 1000u : 1u);
    EXPECT_EQ(eval::charged_bytes_in_process(), 0u);
  }
  // A million dense numbers are held as bits, well under the limit.
  EXPECT_EQ(error_of(pairs + "WITH DISTINCT a * 1000 + b AS v RETURN count(*) AS c"), "no error");
  EXPECT_EQ(eval::charged_bytes_in_process(), 0u);
  // Without the limit the same statements hold what they need.
  core::set_memory_limit(0);
  EXPECT_EQ(session::execute_query(graph_, cases[1].over, {}).records[0][0].as_int(), 1000000);
  EXPECT_EQ(eval::charged_bytes_in_process(), 0u);
}

TEST_F(StatementMemoryTest, AStatementIsMeasuredByWhatItHoldsNotByWhatItPasses) {
  // A million rows streamed through and counted hold nothing.
  const session::QueryResult r = session::execute_query(
      graph_, "UNWIND range(1, 1000) AS a UNWIND range(1, 1000) AS b RETURN count(*) AS c", {});
  EXPECT_EQ(r.records[0][0].as_int(), 1000000);
}

TEST_F(StatementMemoryTest, RowsOfALargeListParameterCountAgainstTheLimit) {
  // The rows read the parameter's elements in place: what the statement holds are its rows and
  // the copies it makes of the elements, not the parameter the caller keeps.
  const auto rows_of = [](std::int64_t n) {
    CypherValue::List rows;
    for (std::int64_t i = 0; i < n; ++i) {
      CypherValue::List row;
      row.push_back(CypherValue::integer(i));
      row.push_back(CypherValue::string("row"));
      rows.push_back(CypherValue::list(std::move(row)));
    }
    eval::ParameterMap map;
    map.emplace("rows", CypherValue::list(std::move(rows)));
    return map;
  };
  const eval::ParameterMap large = rows_of(300'000);
  const eval::ParameterMap small = rows_of(300);
  const auto error_with = [&](const std::string& statement, const eval::ParameterMap& map) {
    try {
      session::execute_query(graph_, statement, map);
    } catch (const CypherError& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  for (const std::string statement : {
           "UNWIND $rows AS r WITH r ORDER BY r[0] DESC RETURN count(*) AS c",
           "UNWIND $rows AS r RETURN size(collect(r)) AS c",
           "UNWIND $rows AS r WITH DISTINCT r RETURN count(*) AS c",
           "UNWIND $rows AS r RETURN r",
       }) {
    SCOPED_TRACE(statement);
    EXPECT_EQ(error_with(statement, large), kMemoryError);
    EXPECT_EQ(eval::charged_bytes_in_process(), 0u);
    EXPECT_EQ(error_with(statement, small), "no error");
    EXPECT_EQ(eval::charged_bytes_in_process(), 0u);
  }
  // Streamed through and counted, the large list holds nothing.
  const session::QueryResult counted = session::execute_query(
      graph_, "UNWIND $rows AS r WITH r WHERE r[1] = 'row' RETURN count(r[0]) AS c", large);
  EXPECT_EQ(counted.records.at(0).at(0).as_int(), 300'000);
}

TEST_F(StatementMemoryTest, ResidentGuardRefusesOnlyOnAFreshReading) {
  // The guard's cached sample was taken while the process was over the limit ...
  resident = 64 << 20;
  EXPECT_EQ(
      [] {
        try {
          eval::check_query_limits();
        } catch (const CypherError& e) {
          return std::string(e.what());
        }
        return std::string("no error");
      }(),
      kMemoryError);
  // ... and the memory has gone since: the next checks (which would reuse that sample) pass.
  resident = 1 << 20;
  for (int i = 0; i < 300; ++i) ASSERT_NO_THROW(eval::check_query_limits());
  EXPECT_NO_THROW(eval::check_memory_now());
  resident = 64 << 20;
  EXPECT_THROW(eval::check_memory_now(), CypherError);
}

TEST_F(StatementMemoryTest, ChargesMeetInTheirStatementAndGoBackWhenReleased) {
  eval::QueryContext context;
  eval::QueryContextGuard guard(context);
  eval::QueryContext worker = context.worker_copy();
  {
    eval::MemoryCharge a;
    eval::MemoryCharge b;
    a.add(10 << 20);
    {
      // A parallel worker's charge counts into the statement it works for.
      eval::QueryContextGuard in_worker(worker);
      b.add(5 << 20);
    }
    EXPECT_EQ(context.memory->held(), 15u << 20);
    // Together over the limit though each alone is under it.
    eval::MemoryCharge c;
    EXPECT_THROW(c.add(2 << 20), CypherError);
    EXPECT_EQ(context.memory->held(), 17u << 20);
    a.sub(10 << 20);
    EXPECT_EQ(context.memory->held(), 7u << 20);
    EXPECT_EQ(context.memory->peak(), 17u << 20);
  }
  EXPECT_EQ(context.memory->held(), 0u);
  EXPECT_EQ(eval::charged_bytes_in_process(), 0u);
  // Small changes stay local until they make a block.
  eval::MemoryCharge small;
  small.add(100);
  EXPECT_EQ(context.memory->held(), 0u);
  EXPECT_EQ(small.bytes(), 100u);
}

// The aggregates that hold their values, under a limit and measured by the process's real peak
// growth:
// what a list holds is its capacity, and its growth holds the old and the new room at once, so an
// aggregate charged only by its elements took the process to nearly twice the limit.
TEST(CollectingAggregatesTest, TheProcessPeakStaysWithinTheLimit) {
  constexpr std::uint64_t kLimit = std::uint64_t{256} << 20;
  struct Case {
    const char* what;
    std::string text;
  };
  const std::string rows = "UNWIND range(1, 60000000) AS x ";
  const Case cases[] = {
      {"collect", rows + "RETURN size(collect(x)) AS c"},
      {"collect distinct", rows + "RETURN size(collect(DISTINCT x)) AS c"},
      {"collect per group", rows + "WITH x % 2 AS k, collect(x) AS xs RETURN count(*) AS c"},
      {"percentile", rows + "RETURN percentileCont(x, 0.5) AS c"},
      {"deviation", rows + "RETURN stDev(x) AS c"},
      {"apoc median", rows + "RETURN apoc.agg.median(x) AS c"},
  };
  core::GraphStore graph;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The process's own memory (the test program, earlier cases' freed pages) is not the
    // statement's: the peak is measured above what the process holds before it.
    platform::release_free_memory();
    const std::uint64_t before = platform::process_resident_bytes();
    ASSERT_TRUE(platform::reset_process_peak_resident());
    core::set_memory_limit(kLimit);
    std::string error = "no error";
    try {
      session::execute_query(graph, c.text, {});
    } catch (const CypherError& e) {
      error = e.what();
    }
    core::set_memory_limit(0);
    const std::uint64_t peak = platform::process_peak_resident_bytes();
    EXPECT_EQ(error, kMemoryError);
    EXPECT_LE(peak - before, kLimit + kLimit / 10)
        << "peak MB " << (peak >> 20) << ", before MB " << (before >> 20);
    EXPECT_EQ(eval::charged_bytes_in_process(), 0u);
  }
}

}  // namespace
}  // namespace lumivale::cypher
