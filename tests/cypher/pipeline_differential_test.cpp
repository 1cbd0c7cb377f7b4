// Batched parallel pipelines return exactly the rows of the ordinary operator tree, in the same
// order: every read query of the table runs on a pool of one worker, on a pool of eight and with
// shortcuts off (ordinary tree), and the three results must be equal. Afterwards no worker keeps
// any statement's state. Streams read chunk by chunk meet errors in source order, stop their
// workers when dropped early and carry the statement's deadline to them.
#include <gtest/gtest.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/graph/graph_store.h"
#include "core/graph/sample_graphs.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/property_access.h"
#include "cypher/eval/query_context.h"
#include "cypher/eval/regex_match.h"
#include "cypher/executor/compile_query.h"
#include "cypher/executor/result_stream.h"
#include "cypher/operators/pipeline_par_run.h"
#include "cypher/session/session.h"
#include "platform/clock.h"
#include "tests/cypher/arena_threads.h"
#include "tests/cypher/statement_run_util.h"

using namespace lumivale;
using namespace lumivale::cypher;

namespace {

constexpr std::uint64_t kNodes = 30000;

// 30,000 nodes labelled L: v = i; g = i % 97 except every 11th node (no g); w alternates integer
// and float forms of i % 10, so ORDER BY w ties 3 with 3.0; h = i % 50 except on the last node,
// where it is 2.5. Relationships: i -> i+1 (T) for all,
// i -> 7i+3 (T) for even i, i -> 13i (U) for every 5th; the last node also has a self-loop.
// An index on g gives range scans.
const core::GraphStore& fixture() {
  static const core::GraphStore graph = [] {
    core::GraphStore g;
    std::vector<std::uint64_t> ids;
    for (std::uint64_t i = 0; i < kNodes; ++i) {
      core::PropertyMap props;
      props.emplace("v", static_cast<std::int64_t>(i));
      if (i % 11 != 0) props.emplace("g", static_cast<std::int64_t>(i % 97));
      if (i % 2 == 0) {
        props.emplace("w", static_cast<std::int64_t>(i % 10));
      } else {
        props.emplace("w", static_cast<double>(i % 10));
      }
      if (i + 1 < kNodes) {
        props.emplace("h", static_cast<std::int64_t>(i % 50));
      } else {
        props.emplace("h", 2.5);
      }
      ids.push_back(g.create_node({"L"}, std::move(props)));
    }
    for (std::uint64_t i = 0; i < kNodes; ++i) {
      g.create_edge(ids[i], ids[(i + 1) % kNodes], "T", {});
      if (i % 2 == 0) g.create_edge(ids[i], ids[(7 * i + 3) % kNodes], "T", {});
      if (i % 5 == 0) g.create_edge(ids[i], ids[(13 * i) % kNodes], "U", {});
    }
    g.create_edge(ids.back(), ids.back(), "T", {});
    g.create_index("by_g", "L", "g");
    return g;
  }();
  return graph;
}

struct Case {
  const char* query;
  bool pipelined;  // runs as a pipeline on eight workers
};

const Case kCases[] = {
    // Scans and filters: streaming pipelines.
    {"MATCH (n:L) RETURN n.v AS v", true},
    {"MATCH (n) RETURN n.v AS v, n.g AS g", true},
    {"MATCH (n:L) WHERE n.v % 7 = 0 RETURN n.v", true},
    {"MATCH (n:L) WHERE n.g > 50 AND n.w < 4 RETURN n.v AS v, n.w AS w", true},
    {"MATCH (n:L) RETURN n", true},
    // One and two hops.
    {"MATCH (n:L)-[:T]->(m) RETURN n.v AS a, m.v AS b", true},
    {"MATCH (n:L)-[r]-(m) WHERE m.v < 100 RETURN n.v AS a, type(r) AS t, m.v AS b", true},
    // A DISTINCT over two steps that reads only the end (or none of the steps) walks each middle
    // once on one thread; one that reads the middle too runs in chunks.
    {"MATCH (n:L)-[:T]->(m)-[:T]->(o) RETURN DISTINCT o.g AS g", false},
    {"MATCH (n:L)-[:T]->(m)-[:T]->(o) RETURN DISTINCT o.v AS v ORDER BY v DESC LIMIT 7", false},
    // The modulo may fail on a value of another kind, so it is not tested at a scan of o ahead
    // of the hops: the walk starts at n and tests the ends it reaches, in chunks.
    {"MATCH (n:L)-[:T]->()-[:T]->(o) WHERE o.v % 3 = 0 RETURN DISTINCT o", true},
    {"MATCH (n:L)-[:T]->()-[:U]->(o) RETURN DISTINCT n.w AS w", false},
    {"MATCH (n:L)-[:T]->(m)-[:T]->(o) RETURN DISTINCT m.g AS a, o.g AS b", true},
    {"MATCH (n:L)-[:T]->(m)-[:U]->(o) RETURN o.v AS v", false},
    {"MATCH (n:L)-[:T*1..2]->(m) RETURN DISTINCT m.g AS g", true},
    // Counts over two steps: the walks are cut into chunks on the pool, each node's tallies kept
    // by one worker, so the counts and the order of the groups stay those of one thread.
    {"MATCH (n:L)-[:T]->()-[:T]->(m:L) RETURN m.g AS g, count(*) AS c", false},
    {"MATCH (n:L)-[:T]->(x)<-[:T]-(m) RETURN m.w AS w, count(x) AS c", false},
    {"MATCH (n:L)-[]-()-[:U]-(m) RETURN m.g AS g, count(m) AS c", false},
    {"MATCH (n:L)-[:T]->(x) MATCH (x)-[:T]->(m) RETURN m.g AS g, count(*) AS c", false},
    {"MATCH (n:L)-[:T]->()-[:U]->(m) RETURN count(*) AS c", false},
    {"MATCH (n:L)-[]->()-[]-(m) RETURN count(*) AS c", false},
    // DISTINCT.
    {"MATCH (n:L) RETURN DISTINCT n.g AS g", true},
    {"MATCH (n:L) RETURN DISTINCT n.w AS w", true},
    {"MATCH (n:L)-[:U]->(m) RETURN DISTINCT m.g AS g, n.w AS w", true},
    // ORDER BY with ties (source order decides), mixed integer and float keys, missing values.
    {"MATCH (n:L) RETURN n.g AS g, n.v AS v ORDER BY g", true},
    {"MATCH (n:L) RETURN n.w AS w, n.v AS v ORDER BY w DESC", true},
    {"MATCH (n:L) RETURN n.g AS g, n.v AS v ORDER BY n.g DESC, v", true},
    {"MATCH (n:L) RETURN n.v AS v ORDER BY n.g", false},
    {"MATCH (n:L)-[:T]->(m) RETURN m.g AS g, n.v AS v ORDER BY g LIMIT 300", true},
    {"MATCH (n:L) RETURN DISTINCT n.g AS g ORDER BY g DESC LIMIT 5", true},
    // LIMIT as a literal and as a parameter, SKIP.
    {"MATCH (n:L) RETURN n.v AS v LIMIT 25", true},
    {"MATCH (n:L) WHERE n.g = 3 RETURN n.v AS v LIMIT 40", false},  // an index seek
    {"MATCH (n:L) RETURN n.v AS v LIMIT $k", true},
    {"MATCH (n:L)-[:T]->(m) RETURN m.v AS v LIMIT $k", true},
    {"MATCH (n:L) RETURN n.v AS v LIMIT $big", true},
    {"MATCH (n:L) RETURN n.v AS v LIMIT 0", true},
    {"MATCH (n:L) RETURN n.g AS g ORDER BY g LIMIT $k", true},
    {"MATCH (n:L) RETURN n.v AS v SKIP 29990", false},
    {"MATCH (n:L) RETURN n.v AS v ORDER BY v DESC SKIP 3 LIMIT 4", false},
    {"MATCH (n:L) WITH n LIMIT 10 UNWIND [1, 2] AS k RETURN n.v AS v, k", false},
    {"MATCH (n:L) WITH n LIMIT 12 RETURN DISTINCT n.w AS w", false},
    {"MATCH (n:L) WITH DISTINCT n.g AS g RETURN g ORDER BY g", false},
    // Index ranges: the chunks run over the ids the ordinary range scan would emit.
    {"MATCH (n:L) WHERE n.g >= 20 RETURN n.v AS v, n.g AS g", true},
    {"MATCH (n:L) WHERE n.g < $k * 3 RETURN DISTINCT n.g AS g", true},
    {"MATCH (n:L) WHERE n.g < $k RETURN DISTINCT n.g AS g", false},  // under 10,000 ids
    {"MATCH (n:L) WHERE n.g > 90 RETURN n.v AS v", false},
    // Parameters and the statement clock reach every chunk.
    {"MATCH (n:L) WHERE n.v >= $k * 1000 RETURN n.v AS v, $k AS k", true},
    {"MATCH (n:L) RETURN DISTINCT datetime.statement() = datetime.statement() AS same", true},
};

struct Outcome {
  std::string rows;
  bool pipelined = false;
};

Outcome run(std::string_view query, bool shortcuts) {
  eval::QueryContext outer;
  outer.aggregation_shortcuts = shortcuts;
  eval::QueryContextGuard guard(outer);
  eval::ParameterMap parameters;
  parameters.emplace("k", CypherValue::integer(17));
  parameters.emplace("big", CypherValue::integer(1000000));
  const std::uint64_t before = operators::pipeline_par::started_pipeline_count();
  Outcome outcome;
  try {
    outcome.rows =
        cypher::testing::render_result(session::execute_query(fixture(), query, parameters));
  } catch (const CypherError& e) {
    outcome.rows = std::string("error: ") + e.what();
  }
  outcome.pipelined = operators::pipeline_par::started_pipeline_count() != before;
  return outcome;
}

bool thread_clean() {
  return eval::current_query_context() == nullptr && !eval::take_seed_ids().has_value() &&
         !eval::csv_row_context(0).has_value() && eval::regex_cache_size() <= 256;
}

// Whether every thread of an arena of `n` threads holds no statement state.
bool arena_threads_clean(tbb::task_arena& arena, int n) {
  return lumivale::cypher::testing::holds_on_every_arena_thread(arena, n,
                                                                [] { return thread_clean(); });
}

TEST(PipelineDifferential, SameRowsInSameOrderOnOneAndEightWorkersAndWithoutShortcuts) {
  fixture();
  tbb::task_arena one(1);
  tbb::task_arena eight(8);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.query);
    Outcome ordinary;
    eight.execute([&] { ordinary = run(c.query, false); });
    EXPECT_FALSE(ordinary.pipelined);
    EXPECT_EQ(ordinary.rows.rfind("error", 0), std::string::npos) << ordinary.rows;
    Outcome single;
    one.execute([&] { single = run(c.query, true); });
    Outcome parallel;
    eight.execute([&] { parallel = run(c.query, true); });
    EXPECT_EQ(parallel.pipelined, c.pipelined);
    // One worker runs the ordinary operators: chunking on it would be pure overhead.
    EXPECT_FALSE(single.pipelined);
    EXPECT_EQ(single.rows, ordinary.rows);
    EXPECT_EQ(parallel.rows, ordinary.rows);
  }
  EXPECT_EQ(operators::pipeline_par::active_pipeline_count(), 0u);
  EXPECT_EQ(operators::pipeline_par::live_batched_pipeline_count(), 0u);
  EXPECT_TRUE(arena_threads_clean(eight, 8));
  EXPECT_EQ(eval::current_query_context(), nullptr);
}

// Aggregations over a node scan, with or without filters, that the stored columns answer: counts
// grouped by a property are tallied in ranges of rows on the pool (tests of the grouping column
// alone decide per group), and counts of values come from the columns' own counts. Each must give
// the rows one worker gets without the optimizer (row by row), whatever the workers and
// shortcuts; so must the ones that meet a value of another kind, early (w) or only in the last
// range (h), and go back to the rows.
TEST(PipelineDifferential, ScanAggregatesFromColumnsMatchTheRowsOnAnyNumberOfWorkers) {
  const char* queries[] = {
      "MATCH (n:L) RETURN n.g AS g, count(*) AS c",
      "MATCH (n) RETURN n.g AS g, count(n) AS c",
      "MATCH (n:L) RETURN n.v AS v, count(*) AS c",
      "MATCH (n:L) WHERE n.v >= 700 RETURN n.g AS g, count(*) AS c",
      "MATCH (n:L) WHERE n.g >= 18 RETURN n.g AS g, count(*) AS c",
      "MATCH (n:L) WHERE n.g >= 18 AND n.g < 60 RETURN n.g AS g, count(n) AS c",
      "MATCH (n:L) WHERE n.g IS NULL RETURN n.g AS g, count(*) AS c",
      "MATCH (n:L) WHERE n.g IS NOT NULL AND n.g <> 7 RETURN n.g AS g, count(*) AS c",
      "MATCH (n:L) WHERE n.h IS NULL RETURN n.h AS h, count(*) AS c",
      "MATCH (n:L) WHERE n.h > 10 RETURN n.h AS h, count(*) AS c",
      "MATCH (n) WHERE n.v < 20000 AND n.g <> 5 RETURN n.g AS g, count(*) AS c",
      "MATCH (n) WHERE n.v > 1000 AND n.g IS NULL RETURN n.v AS v, count(*) AS c",
      "MATCH (n:L) RETURN n.w AS w, count(*) AS c",
      "MATCH (n:L) RETURN n.h AS h, count(*) AS c",
      "MATCH (n:L) WHERE n.h > 10 RETURN n.g AS g, count(*) AS c",
      "MATCH (n:L) WHERE n.v > 10 RETURN n.h AS h, count(*) AS c",
      "MATCH (n) RETURN count(n) AS a, count(n.g) AS b, count(n.w) AS c, count(n.none) AS d",
      "MATCH (n:L) RETURN count(n.h) AS h, count(*) AS rows, count(n.g) AS g",
      "MATCH (n:L) WHERE n.v < 100 RETURN count(n.g) AS g",
  };
  fixture();
  const auto rows_of = [](const char* query, bool optimize, bool shortcuts) {
    return cypher::testing::session_rows(fixture(), query, optimize, shortcuts);
  };
  tbb::task_arena one(1);
  tbb::task_arena three(3);
  tbb::task_arena eight(8);
  for (const char* query : queries) {
    SCOPED_TRACE(query);
    std::string reference;
    one.execute([&] { reference = rows_of(query, false, false); });
    ASSERT_EQ(reference.rfind("error", 0), std::string::npos) << reference;
    for (tbb::task_arena* arena : {&one, &three, &eight}) {
      for (const bool shortcuts : {true, false}) {
        SCOPED_TRACE(shortcuts ? "shortcuts" : "general path");
        std::string rows;
        arena->execute([&] { rows = rows_of(query, true, shortcuts); });
        EXPECT_EQ(rows, reference) << arena->max_concurrency() << " workers";
      }
    }
  }
  EXPECT_TRUE(arena_threads_clean(eight, 8));
}

// Aggregates over chains of steps that feed only their end node, counted level by level with the
// paths to each node: sums, DISTINCT, computed and property keys (3 and 3.0 in one group, nulls),
// floats and empty results, one way, the other and both ways, over two steps and three. The
// levels run in chunks on the pool where they are large enough; every form must give the rows one
// worker gets without the optimizer, in the same order.
TEST(PipelineDifferential, CountedChainAggregatesMatchTheRowsOnAnyNumberOfWorkers) {
  const char* queries[] = {
      "MATCH (n:L)-[:T]->()-[:T]->(m) RETURN sum(m.v) AS s",
      "MATCH (n:L)-[:T]->()-[:T]->(m:L) RETURN count(DISTINCT m) AS d, count(*) AS c",
      "MATCH (n:L)-[:T]->()-[:T]->(m) RETURN m.v % 10 AS k, count(*) AS c",
      "MATCH (n:L)-[:T]->()-[:T]->(m) RETURN m.v % 10 AS k, count(*) AS c ORDER BY k DESC",
      // Groups first met late in the plain rows: within the first rows' reach and past it.
      "MATCH (n:L)-[:T]->()-[:T]->(m) RETURN m.v > 20000 AS late, count(*) AS c",
      "MATCH (n:L)-[:T]->()-[:T]->(m) RETURN m.v >= 29990 AS late, sum(m.v) AS s",
      "MATCH (n:L)-[:T]->()-[:T]->(m) RETURN m.g AS g, sum(m.v) AS s, max(m.v) AS top",
      "MATCH (n:L)-[:T]->()-[:T]->(m) RETURN m.w AS w, count(*) AS c, sum(m.v) AS s",
      "MATCH (n:L)-[:T]->()-[:T]->(m) RETURN sum(m.w) AS s, avg(m.w) AS a",
      "MATCH (n:L)-[:T]->()-[:T]->(m) RETURN avg(m.h) AS a, min(m.h) AS lo, max(m.g) AS hi",
      "MATCH (n:L)-[:T]->()-[:T]->(m) RETURN count(DISTINCT m.g) AS d, sum(DISTINCT m.g) AS s",
      "MATCH (n:L)-[:T]->()-[:T]->(m) RETURN m.w % 4 AS k, sum(m.h) AS s",
      "MATCH (n:L)-[:T]->()-[:T]->(m:Nope) RETURN sum(m.v) AS s, count(DISTINCT m) AS d",
      "MATCH (n:L)-[:T]->()-[:T]->(m:Nope) RETURN m.v % 3 AS k, count(*) AS c",
      "MATCH (n:L)-[]-()-[:U]-(m) RETURN m.v % 7 AS k, count(*) AS c, count(DISTINCT m) AS d",
      "MATCH (n:L)<-[:T]-()<-[:T]-(m) RETURN m.v % 5 AS k, sum(m.v) AS s",
      "MATCH (n:L)-[:T]->(x)-[:T]->(m) WHERE x.v % 2 = 0 RETURN m.v % 3 AS k, count(*) AS c",
      "MATCH (n:L)-[:T]->(x) MATCH (x)-[:T]->(y) MATCH (y)-[:T|U]->(m) "
      "RETURN m.g % 4 AS k, count(*) AS c, sum(m.v) AS s",
      "MATCH (n:L)-[:T]->(x) MATCH (x)-[:T]->(y) MATCH (y)-[:U]->(m) "
      "RETURN sum(m.v) AS s, count(DISTINCT m) AS d",
  };
  fixture();
  const auto rows_of = [](const char* query, bool optimize, bool shortcuts) {
    return cypher::testing::session_rows(fixture(), query, optimize, shortcuts);
  };
  tbb::task_arena one(1);
  tbb::task_arena three(3);
  tbb::task_arena eight(8);
  for (const char* query : queries) {
    SCOPED_TRACE(query);
    std::string reference;
    one.execute([&] { reference = rows_of(query, false, false); });
    ASSERT_EQ(reference.rfind("error", 0), std::string::npos) << reference;
    for (tbb::task_arena* arena : {&one, &three, &eight}) {
      for (const bool shortcuts : {true, false}) {
        SCOPED_TRACE(shortcuts ? "shortcuts" : "general path");
        std::string rows;
        arena->execute([&] { rows = rows_of(query, true, shortcuts); });
        EXPECT_EQ(rows, reference) << arena->max_concurrency() << " workers";
      }
    }
  }
  EXPECT_TRUE(arena_threads_clean(eight, 8));
}

TEST(PipelineDifferential, StreamingPipelineCountsAsLiveUntilDropped) {
  tbb::task_arena eight(8);
  eight.execute([&] {
    const session::PreparedQuery query =
        session::prepare_query(fixture(), "MATCH (n:L) RETURN n.v AS v", {});
    auto stream = session::open_prepared_stream(fixture(), query, {});
    auto* live = std::get_if<executor::ResultStream>(&stream);
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(operators::pipeline_par::live_batched_pipeline_count(), 1u);
    // The first window holds 2,048 ids per worker; reading stops early without the rest.
    for (std::int64_t i = 0; i < 5000; ++i) {
      auto record = live->next_output_record(fixture());
      ASSERT_TRUE(record);
      ASSERT_EQ(record->at(0).as_int(), i);
    }
  });
  EXPECT_EQ(operators::pipeline_par::live_batched_pipeline_count(), 0u);
  EXPECT_TRUE(arena_threads_clean(eight, 8));
}

TEST(PipelineDifferential, TimeOutStopsPipelinesWithTheOrdinaryMessage) {
  tbb::task_arena eight(8);
  for (bool shortcuts : {true, false}) {
    eight.execute([&] {
      eval::QueryContext outer;
      outer.aggregation_shortcuts = shortcuts;
      outer.deadline_ns = 0;  // long passed
      eval::QueryContextGuard guard(outer);
      try {
        session::execute_query(fixture(), "MATCH (n:L)-[:T]->(m) RETURN DISTINCT m.v AS v", {});
        ADD_FAILURE() << "no time-out";
      } catch (const CypherError& e) {
        EXPECT_NE(std::string(e.what()).find("query timed out (exceeded LUMIVALE_QUERY_TIMEOUT)"),
                  std::string::npos)
            << e.what();
      }
    });
  }
}

// 200,000 nodes labelled L with v = i: about a hundred chunks, more than a small pool runs ahead.
const core::GraphStore& large_fixture() {
  static const core::GraphStore graph = [] {
    core::GraphStore g;
    core::build_label_graph(g, 200000);
    return g;
  }();
  return graph;
}

// The statement opened as a stream under `context`, whose deadline applies to the pulls only.
executor::ResultStream open_stream(const core::GraphAccess& graph, std::string_view query,
                                   eval::QueryContext context) {
  const std::optional<std::int64_t> deadline = std::exchange(context.deadline_ns, std::nullopt);
  executor::CompiledQuery compiled = [&] {
    eval::QueryContextGuard guard(context);
    return executor::compile_query(query, graph);
  }();
  context.deadline_ns = deadline;
  auto opened = executor::open_result_stream(graph, std::move(compiled), std::move(context));
  return std::move(std::get<executor::ResultStream>(opened));
}

// Collected statements get their records from the workers; a stream read record by record gets
// rows and converts them itself. Both must give the ordinary tree's records, entities included.
TEST(PipelineStreaming, RecordsBuiltByWorkersEqualThoseTheReaderBuilds) {
  const char* queries[] = {
      "MATCH (n:L) RETURN n",
      "MATCH (n:L)-[r:T]->(m) RETURN r, m.w AS w",
      "MATCH (n:L) WHERE n.g > 50 RETURN n.v AS v, n.w AS w, n.g AS g",
      "MATCH (n:L)-[:U]->(m) RETURN m, n.v * 2 AS twice",
  };
  tbb::task_arena eight(8);
  for (const char* query : queries) {
    SCOPED_TRACE(query);
    eight.execute([&] {
      const Outcome ordinary = run(query, false);
      const Outcome collected = run(query, true);
      EXPECT_TRUE(collected.pipelined);
      EXPECT_EQ(collected.rows, ordinary.rows);
      executor::ResultStream stream = open_stream(fixture(), query, {});
      executor::QueryResult read;
      read.columns = stream.columns();
      while (auto record = stream.next_output_record(fixture())) {
        read.records.push_back(std::move(*record));
      }
      EXPECT_EQ(cypher::testing::render_result(read), ordinary.rows);
    });
  }
  EXPECT_EQ(operators::pipeline_par::live_batched_pipeline_count(), 0u);
}

// Two chunks fail with different errors; the later one may well fail first. The reader gets
// every record before the earlier failing chunk, then that chunk's error (the error the ordinary
// tree raises), again on every later pull.
TEST(PipelineStreaming, ErrorsMidStreamComeInSourceOrder) {
  const char* query =
      "MATCH (n:L) RETURN CASE WHEN n.v = 9000 THEN n.v - 'a' ELSE n.v / (n.v - 20000) END AS x";
  const std::string expected = run(query, false).rows;
  ASSERT_EQ(expected.rfind("error", 0), 0u) << expected;
  ASSERT_NE(expected, run("MATCH (n:L) RETURN n.v / (n.v - 20000) AS x", false).rows);
  const std::size_t chunk = operators::pipeline_par::BatchedMorsels::kChunk;
  tbb::task_arena eight(8);
  eight.execute([&] {
    for (int round = 0; round < 5; ++round) {
      const Outcome collected = run(query, true);
      EXPECT_TRUE(collected.pipelined);
      EXPECT_EQ(collected.rows, expected);

      executor::ResultStream stream = open_stream(fixture(), query, {});
      const std::size_t x = stream.layout().slot_of("x").value();
      std::int64_t v = 0;
      std::string error;
      try {
        while (auto row = stream.next_row(fixture())) {
          ASSERT_EQ((*row)[x].as_int(), v / (v - 20000));
          ++v;
        }
      } catch (const CypherError& e) {
        error = std::string("error: ") + e.what();
      }
      EXPECT_EQ(error, expected);
      EXPECT_EQ(static_cast<std::size_t>(v), 9000 / chunk * chunk);
      EXPECT_THROW(stream.next_row(fixture()), CypherError);
    }
  });
  EXPECT_EQ(operators::pipeline_par::live_batched_pipeline_count(), 0u);
}

// A reader that stops early (as a client that wants a few records does) leaves the chunks beyond
// those already run ahead unrun, and dropping the stream waits for no more than those.
TEST(PipelineStreaming, AReaderThatStopsEarlyStopsTheWorkers) {
  large_fixture();
  tbb::task_arena two(2);
  two.execute([&] {
    const std::uint64_t before = operators::pipeline_par::streamed_chunk_count();
    {
      executor::ResultStream stream =
          open_stream(large_fixture(), "MATCH (n:L) RETURN n.v AS v", {});
      const std::size_t slot = stream.layout().slot_of("v").value();
      for (std::int64_t v = 0; v < 3; ++v) {
        auto row = stream.next_row(large_fixture());
        ASSERT_TRUE(row);
        EXPECT_EQ((*row)[slot].as_int(), v);
      }
      EXPECT_EQ(operators::pipeline_par::live_batched_pipeline_count(), 1u);
    }
    const std::uint64_t run = operators::pipeline_par::streamed_chunk_count() - before;
    EXPECT_GE(run, 1u);
    EXPECT_LT(run, 200000 / operators::pipeline_par::BatchedMorsels::kChunk / 2);
  });
  EXPECT_EQ(operators::pipeline_par::live_batched_pipeline_count(), 0u);
  EXPECT_TRUE(arena_threads_clean(two, 2));
}

// The statement's deadline reaches the chunks the workers start after it passed: a stream read
// row by row (the reader checks no deadline of its own) fails with the time-out.
TEST(PipelineStreaming, DeadlineReachesTheWorkers) {
  large_fixture();
  tbb::task_arena two(2);
  two.execute([&] {
    eval::QueryContext context;
    const std::int64_t deadline = platform::monotonic_ns() + 300'000'000;
    context.deadline_ns = deadline;
    executor::ResultStream stream =
        open_stream(large_fixture(), "MATCH (n:L) WHERE n.v >= 0 RETURN n.v", std::move(context));
    std::size_t rows = 0;
    std::string error = "no error";
    try {
      if (stream.next_row(large_fixture())) ++rows;
      while (platform::monotonic_ns() < deadline + 50'000'000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      while (stream.next_row(large_fixture())) ++rows;
    } catch (const CypherError& e) {
      error = e.what();
    }
    EXPECT_EQ(error, "runtime error: query timed out (exceeded LUMIVALE_QUERY_TIMEOUT)");
    EXPECT_LT(rows, 200000u);
  });
  EXPECT_EQ(operators::pipeline_par::live_batched_pipeline_count(), 0u);
}

}  // namespace
