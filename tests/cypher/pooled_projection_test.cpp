// Long projections go to the pool a block at a time when there are workers: the ranges of a block
// are projected at once, then joined in order, and a stream read record by record gets its records
// made on the workers that joined the rows. On one, three and eight workers the rows, their order
// and the errors must be those of one worker, DISTINCT keeping the first occurrence of every row.
#include <gtest/gtest.h>
#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/graph/graph_store.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/query_limits.h"
#include "cypher/executor/compile_query.h"
#include "cypher/executor/result_stream.h"
#include "cypher/operators/projection_operators.h"
#include "tests/cypher/statement_run_util.h"

using namespace lumivale;
using namespace lumivale::cypher;

namespace {

constexpr std::int64_t kNodes = 80000;

// 80,000 nodes labelled S with v = i and w = i % 997 (every 13th node has no w); the even ones
// are labelled E too. Relationships T: i -> i+1, and i -> 7i+3 for every third i. Two steps from
// every node reach nearly all nodes: more ends than a block of the pool.
const core::GraphStore& graph() {
  static const core::GraphStore g = [] {
    core::GraphStore store;
    std::vector<std::uint64_t> ids;
    for (std::int64_t i = 0; i < kNodes; ++i) {
      std::vector<std::string> labels{"S"};
      if (i % 2 == 0) labels.emplace_back("E");
      core::PropertyMap props{{"v", i}};
      if (i % 13 != 0) props.emplace("w", i % 997);
      ids.push_back(store.create_node(labels, props));
    }
    for (std::int64_t i = 0; i < kNodes; ++i) {
      const auto at = static_cast<std::size_t>(i);
      store.create_edge(ids[at], ids[(at + 1) % kNodes], "T", {});
      if (i % 3 == 0) store.create_edge(ids[at], ids[(7 * at + 3) % kNodes], "T", {});
    }
    return store;
  }();
  return g;
}

// The statement read record by record from a result stream: each record as (v1;v2;...), then
// "error: " and the error text if it failed. With `cancel`, the flag is set after `cancel_after`
// records.
std::string streamed(std::string_view query,
                     const std::shared_ptr<std::atomic<bool>>& cancel = nullptr,
                     std::size_t cancel_after = 0, std::size_t stop_after = 0) {
  eval::QueryContext context;
  context.cancelled = cancel;
  std::size_t read = 0;
  std::string out;
  try {
    executor::CompiledQuery compiled = [&] {
      eval::QueryContextGuard guard(context);
      return executor::compile_query(query, graph());
    }();
    auto opened = executor::open_result_stream(graph(), std::move(compiled), std::move(context));
    auto& stream = std::get<executor::ResultStream>(opened);
    while (auto record = stream.next_output_record(graph())) {
      ++read;
      if (cancel && read == cancel_after) cancel->store(true);
      out += "(";
      for (const auto& v : *record) out += debug_value_text(v) + ";";
      out += ")";
      // Dropped with the next block still being made.
      if (read == stop_after) return out;
    }
    stream.finish();
  } catch (const CypherError& e) {
    out += std::string("error: ") + e.what();
  }
  eval::reset_query_thread_state();
  return out;
}

// The error text alone, for statements whose rows before the error depend on how far the
// projection had read.
std::string error_of(const std::string& result) {
  const std::size_t at = result.find("error: ");
  return at == std::string::npos ? "no error" : result.substr(at);
}

}  // namespace

TEST(PooledProjection, SameRowsInSameOrderOnOneThreeAndEightWorkers) {
  enum Pool { kNo, kYes, kEither };
  struct Case {
    const char* query;
    Pool pooled;  // long enough for the pool, and read to the end
    // Rows enough after the first block that a stream reads its records ahead, made on the
    // workers that projected them.
    bool records_on_workers = false;
  };
  const Case cases[] = {
      // Ends each once: nothing to drop, every row kept in walk order.
      {"MATCH (a:S)-[:T]->()-[:T]->(c) RETURN DISTINCT c.v AS v", kYes, true},
      // Few distinct values spread over every range: the join keeps each value's first row only.
      {"MATCH (a:S)-[:T]->()-[:T]->(c) RETURN DISTINCT c.w AS w", kYes},
      {"MATCH (a:S)-[:T]->()-[:T]->(c:E) RETURN DISTINCT c.w % 10 AS k, c.v > 40000 AS high", kYes},
      {"MATCH (a:S)-[:T]->()-[:T]->(c:E) RETURN DISTINCT c", kYes},
      // Integers, integral floats equal to them, strings and nulls in one column: the filters
      // key the integers from what the workers took of the rows, the others from the rows.
      {"MATCH (a:S)-[:T]->()-[:T]->(c) RETURN DISTINCT CASE c.v % 4 WHEN 0 THEN c.w "
       "WHEN 1 THEN c.w * 1.0 WHEN 2 THEN toString(c.w % 50) ELSE c.v END AS x",
       kYes},
      {"MATCH (a:S)-[:T]->()-[:T]->(c) RETURN DISTINCT c.v AS v LIMIT 40000", kNo},
      {"MATCH (a:S)-[:T]->()-[:T]->(c) RETURN DISTINCT c.v AS v ORDER BY v DESC LIMIT 5", kEither},
      {"MATCH (a:S)-[:T]->()-[:T]->(c) WITH DISTINCT c.w AS w RETURN w, w * 2 AS twice", kEither},
  };
  graph();
  tbb::task_arena one(1);
  tbb::task_arena three(3);
  tbb::task_arena eight(8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    std::string reference;
    std::string reference_streamed;
    one.execute([&] {
      reference = cypher::testing::run_statement(graph(), c.query);
      reference_streamed = streamed(c.query);
    });
    ASSERT_EQ(reference.find("error"), std::string::npos) << reference.substr(0, 200);
    EXPECT_EQ(reference_streamed, reference);
    for (tbb::task_arena* arena : {&one, &three, &eight}) {
      SCOPED_TRACE(std::to_string(arena->max_concurrency()) + " workers");
      const std::uint64_t before = operators::Projection::pooled_blocks();
      std::string rows;
      std::string read;
      std::uint64_t record_blocks = 0;
      arena->execute([&] {
        rows = cypher::testing::run_statement(graph(), c.query);
        const std::uint64_t records_before = operators::Projection::pooled_record_blocks();
        read = streamed(c.query);
        record_blocks = operators::Projection::pooled_record_blocks() - records_before;
      });
      EXPECT_EQ(rows, reference);
      EXPECT_EQ(read, reference);
      // One worker never pays for blocks; more do only for long inputs read to the end.
      const bool pooled = operators::Projection::pooled_blocks() > before;
      if (arena->max_concurrency() == 1 || c.pooled == kNo) {
        EXPECT_FALSE(pooled);
      }
      if (arena->max_concurrency() > 1 && c.pooled == kYes) {
        EXPECT_TRUE(pooled);
      }
      // A stream of a pooled projection at its root takes its records from the workers.
      if (arena->max_concurrency() == 1 || c.pooled == kNo) {
        EXPECT_EQ(record_blocks, 0u);
      }
      if (arena->max_concurrency() > 1 && c.records_on_workers) {
        EXPECT_GT(record_blocks, 0u);
      }
    }
  }
}

// An item that fails on one row deep in the input fails the statement with the same error on any
// number of workers, whether collected or read record by record.
TEST(PooledProjection, AnItemFailingDeepInTheInputFailsAlike) {
  const char* const queries[] = {
      "MATCH (a:S)-[:T]->()-[:T]->(c) RETURN DISTINCT 100 / (c.v - 45000) AS q",
      "MATCH (a:S)-[:T]->()-[:T]->(c:E) RETURN DISTINCT c.w AS w, 100 / (c.v - 45000) AS q",
  };
  graph();
  tbb::task_arena one(1);
  tbb::task_arena eight(8);
  for (const char* query : queries) {
    SCOPED_TRACE(query);
    std::string reference;
    one.execute([&] { reference = cypher::testing::run_statement(graph(), query); });
    ASSERT_EQ(reference.rfind("error: ", 0), 0u) << reference.substr(0, 200);
    for (tbb::task_arena* arena : {&one, &eight}) {
      std::string rows;
      std::string read;
      arena->execute([&] {
        rows = cypher::testing::run_statement(graph(), query);
        read = streamed(query);
      });
      EXPECT_EQ(rows, reference) << arena->max_concurrency() << " workers";
      EXPECT_EQ(error_of(read), reference) << arena->max_concurrency() << " workers";
    }
  }
}

// A stream cancelled while its records are made on the workers ends with the cancellation, having
// handed out the records before it in order; on one worker alike.
TEST(PooledProjection, ACancelledStreamEndsWithTheCancellation) {
  const char* const query = "MATCH (a:S)-[:T]->()-[:T]->(c) RETURN DISTINCT c.v AS v";
  graph();
  tbb::task_arena one(1);
  tbb::task_arena eight(8);
  std::string reference;
  one.execute([&] { reference = streamed(query); });
  ASSERT_EQ(reference.find("error"), std::string::npos);
  for (tbb::task_arena* arena : {&one, &eight}) {
    SCOPED_TRACE(std::to_string(arena->max_concurrency()) + " workers");
    // Past the first block's records, and just after the first one.
    for (const std::size_t after : {std::size_t{1}, std::size_t{70000}}) {
      SCOPED_TRACE("cancelled after " + std::to_string(after));
      std::string read;
      arena->execute([&] { read = streamed(query, std::make_shared<std::atomic<bool>>(false), after); });
      const std::size_t at = read.find("error: ");
      ASSERT_NE(at, std::string::npos) << read.size();
      EXPECT_NE(read.find(eval::kQueryCancelledMessage, at), std::string::npos) << read.substr(at);
      // What came before is the start of the whole result, at least the records read.
      EXPECT_EQ(reference.compare(0, at, read, 0, at), 0);
      EXPECT_LT(at, reference.size());
    }
  }
}

// While the caller takes a block's records, the next block is made on the pool. Without a free
// worker the caller makes each block itself when it comes to it; a stream dropped while its next
// block is queued or being made waits for no more than that block, and what runs next is
// untouched.
TEST(PooledProjection, TheBlockAfterTheRecordsReadIsMadeWhileTheyAreRead) {
  const char* const query = "MATCH (a:S)-[:T]->()-[:T]->(c) RETURN DISTINCT c.v AS v, c.w AS w";
  graph();
  tbb::task_arena one(1);
  tbb::task_arena four(4);
  std::string reference;
  one.execute([&] { reference = streamed(query); });
  ASSERT_EQ(reference.find("error"), std::string::npos);
  const auto check = [&] {
    const std::uint64_t before = operators::Projection::pooled_record_blocks();
    std::string read;
    four.execute([&] { read = streamed(query); });
    EXPECT_EQ(read, reference);
    EXPECT_GT(operators::Projection::pooled_record_blocks() - before, 1u);
    // Dropped just after its first block's first record (the second block queued or being made)
    // and in its second block.
    for (const std::size_t stop : {std::size_t{2}, std::size_t{70000}}) {
      SCOPED_TRACE("dropped after " + std::to_string(stop));
      four.execute([&] { read = streamed(query, nullptr, 0, stop); });
      EXPECT_EQ(read, reference.substr(0, read.size()));
      EXPECT_EQ(std::count(read.begin(), read.end(), '('), static_cast<std::ptrdiff_t>(stop));
    }
    four.execute([&] { read = streamed(query); });
    EXPECT_EQ(read, reference);
  };
  {
    SCOPED_TRACE("workers free");
    check();
  }
  {
    SCOPED_TRACE("no worker free");
    tbb::global_control only_the_caller(tbb::global_control::max_allowed_parallelism, 1);
    check();
  }
}
