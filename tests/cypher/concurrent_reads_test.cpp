// Reads of snapshots on several threads while writer transactions commit on another: parallel
// pipelines (whose chunks each keep the view's stripe entered) and streams pulled row by row under
// a held stripe (as the Bolt server pulls them). Every read sees its snapshot whole, every write
// gets through, and nobody waits for ever (a holder waiting for a thread whose read waits for the
// writer would hang here).
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "cypher/cypher_value.h"
#include "cypher/eval/query_context.h"
#include "cypher/executor/result_stream.h"
#include "cypher/operators/eager_aggregation.h"
#include "cypher/operators/pipeline_par_run.h"
#include "cypher/session/session.h"

using namespace lumivale;
using namespace lumivale::cypher;

namespace {

constexpr std::int64_t kNodes = 20000;  // above the size at which scans run as pipelines
constexpr std::int64_t kFan = 4;

// :L nodes v = 0 .. kNodes - 1, each with :T relationships to the next kFan.
core::GraphStore ring() {
  core::GraphStore graph;
  std::vector<std::uint64_t> ids;
  ids.reserve(kNodes);
  for (std::int64_t i = 0; i < kNodes; ++i) ids.push_back(graph.create_node({"L"}, {{"v", i}}));
  for (std::int64_t i = 0; i < kNodes; ++i) {
    for (std::int64_t k = 1; k <= kFan; ++k) graph.create_edge(ids[i], ids[(i + k) % kNodes], "T", {});
  }
  return graph;
}

// The records in debug text, one line each, sorted (the pipelines need not keep an order the
// statement does not ask for).
std::vector<std::string> lines(const executor::QueryResult& result) {
  std::vector<std::string> out;
  out.reserve(result.records.size());
  for (const executor::Record& record : result.records) {
    std::string line;
    for (const CypherValue& v : record) line += debug_value_text(v) + "|";
    out.push_back(std::move(line));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> answer(const core::GraphAccess& graph, std::string_view text) {
  return lines(session::execute_query(graph, text, {}));
}

// Commits small changes to values the readers read (and rolls some back) until `stop`, and at
// least `at_least` times, counting them in `commits` as they happen.
void write_until(core::SharedGraph& shared, const std::atomic<bool>& stop, int at_least,
                 std::atomic<int>& commits) {
  for (int i = 0; commits.load() < at_least || !stop.load(); ++i) {
    core::WriteTx w = shared.begin_write();
    eval::ParameterMap p;
    p.emplace("i", CypherValue::integer((i * 7919) % kNodes));
    p.emplace("j", CypherValue::integer((i * 104729) % kNodes));
    p.emplace("big", CypherValue::integer(kNodes + i));
    session::execute_query(w, "MATCH (n:L {v: $i}) SET n.v = -1 - n.v", p);
    // Many small writer sections, each of which a holder must let through.
    session::execute_query(w, "MATCH (n:L) WHERE 0 <= n.v < 500 SET n.w = $i", p);
    // Node j keeps its value or has it turned by the SET above.
    session::execute_query(
        w, "MATCH (a:L) WHERE a.v IN [$j, -1 - $j] CREATE (a)-[:T]->(:L {v: $big})", p);
    if (i % 5 == 4) {
      w.rollback();
    } else {
      w.commit();
      ++commits;
    }
  }
}

struct Read {
  const char* name;
  const char* text;
};

// Each of these runs as a parallel pipeline over the fixture: sorted, DISTINCT, an expansion
// under ORDER BY and LIMIT, and a plain scan streamed in windows.
const std::vector<Read>& pipeline_reads() {
  static const std::vector<Read> reads{
      {"ordered scan", "MATCH (n:L) RETURN n.v AS v ORDER BY v DESC"},
      {"distinct", "MATCH (n:L) WHERE n.v % 3 = 0 RETURN DISTINCT n.v % 1000 AS k"},
      {"expansion", "MATCH (a:L)-[:T]->(b:L) RETURN a.v * 100000 + b.v AS s ORDER BY s LIMIT 40"},
      {"streamed scan", "MATCH (n:L) RETURN n.v AS v"},
  };
  return reads;
}

// Reads whose walks run on the pool, a range of nodes per chunk, each chunk keeping the view's
// stripe entered while it walks: two steps to distinct ends, the starts of two steps kept by a
// filter on the middle's list, and counted steps grouped by their ends.
const std::vector<Read>& walk_reads() {
  static const std::vector<Read> reads{
      {"two-step ends", "MATCH (:L)-[:T]->()-[:T]->(b:L) RETURN DISTINCT b.v AS v"},
      {"two-step starts", "MATCH (a:L)-[:T]->()-[:T]->(:L) WHERE a.v >= 10 RETURN DISTINCT a.v"},
      {"counted steps", "MATCH (:L)-[:T]->()-[:T]->(b:L) RETURN b.v % 7 AS k, count(*) AS c"},
  };
  return reads;
}

// Each reader's snapshot answers `reads` the same on four workers before any write and twice
// more while writer transactions commit on another thread; every commit gets through.
void check_reads_while_writes_commit(core::SharedGraph& shared, const std::vector<Read>& reads) {
  constexpr int kReaders = 2;
  std::vector<core::ReadTx> snapshots;
  std::vector<std::vector<std::vector<std::string>>> expected(kReaders);
  for (int r = 0; r < kReaders; ++r) snapshots.push_back(shared.begin_read());
  tbb::task_arena arena(4);
  for (int r = 0; r < kReaders; ++r) {
    arena.execute([&] {
      for (const Read& read : reads) expected[r].push_back(answer(snapshots[r], read.text));
    });
  }
  EXPECT_EQ(expected[0], expected[1]);

  std::atomic<bool> stop{false};
  std::atomic<int> commits{0};
  std::thread writer([&] { write_until(shared, stop, 3, commits); });
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      tbb::task_arena own(4);
      own.execute([&] {
        for (int round = 0; round < 2; ++round) {
          for (std::size_t q = 0; q < reads.size(); ++q) {
            EXPECT_EQ(answer(snapshots[r], reads[q].text), expected[r][q])
                << reads[q].name << ", reader " << r << ", round " << round;
          }
        }
      });
    });
  }
  for (std::thread& t : readers) t.join();
  stop = true;
  writer.join();
  EXPECT_EQ(operators::pipeline_par::live_batched_pipeline_count(), 0u);

  // Every commit arrived, and a reader begun now sees them all.
  core::ReadTx after = shared.begin_read();
  const executor::QueryResult counts = session::execute_query(
      after, "MATCH (n:L) WITH count(n) AS n MATCH ()-[t:T]->() RETURN n, count(t)", {});
  ASSERT_EQ(counts.records.size(), 1u);
  EXPECT_GE(commits.load(), 3);
  EXPECT_EQ(counts.records[0][0].as_int(), kNodes + commits.load());
  EXPECT_EQ(counts.records[0][1].as_int(), kFan * kNodes + commits.load());
  EXPECT_EQ(answer(snapshots[0], reads[0].text), expected[0][0]);
}

TEST(ConcurrentReads, ParallelPipelinesOfASnapshotWhileWritesCommit) {
  core::SharedGraph shared{ring()};
  {
    // The reads run as pipelines, on workers: materialised runs and streamed windows both.
    core::ReadTx read = shared.begin_read();
    const std::uint64_t started = operators::pipeline_par::started_pipeline_count();
    const std::uint64_t streamed = operators::pipeline_par::streamed_chunk_count();
    tbb::task_arena arena(4);
    arena.execute([&] {
      // The ordered scan lists every node.
      EXPECT_EQ(answer(read, pipeline_reads()[0].text).size(), static_cast<std::size_t>(kNodes));
      for (std::size_t q = 1; q < pipeline_reads().size(); ++q) {
        (void)answer(read, pipeline_reads()[q].text);
      }
    });
    EXPECT_GE(operators::pipeline_par::started_pipeline_count() - started, 4u);
    EXPECT_GT(operators::pipeline_par::streamed_chunk_count(), streamed);
  }
  check_reads_while_writes_commit(shared, pipeline_reads());
}

TEST(ConcurrentReads, WalksOnThePoolOfASnapshotWhileWritesCommit) {
  core::SharedGraph shared{ring()};
  {
    // The two-step routes take the fixture (the route counts are the answering thread's).
    core::ReadTx read = shared.begin_read();
    tbb::task_arena arena(4);
    arena.execute([&] {
      auto& routes = operators::aggregation_route_counts();
      const std::size_t at = static_cast<std::size_t>(operators::AggregationRoute::TwoHopDistinct);
      const std::uint64_t before = routes[at];
      EXPECT_EQ(answer(read, walk_reads()[0].text).size(), static_cast<std::size_t>(kNodes));
      (void)answer(read, walk_reads()[1].text);
      EXPECT_EQ(routes[at] - before, 2u);
    });
  }
  check_reads_while_writes_commit(shared, walk_reads());
}

// A stream pulled row by row inside one held stripe, giving way after each row, as the Bolt
// server serves a PULL: with a streaming pipeline below it (the puller waits for its workers'
// chunks, which let writers through at their deadline checks) and with plain rows (every read
// nested in the hold). The writer commits meanwhile; the stream is read several times.
TEST(ConcurrentReads, AStreamHoldingItsStripeLetsWritersThrough) {
  core::SharedGraph shared{ring()};
  struct Case {
    const char* name;
    bool pipelines;
  };
  for (const Case c : {Case{"streaming pipeline", true}, Case{"plain rows", false}}) {
    SCOPED_TRACE(c.name);
    core::ReadTx read = shared.begin_read();
    const char* text = "MATCH (:L)-[:T]->(b:L) RETURN b.v AS v";
    const executor::Record before =
        session::execute_query(read, "MATCH (:L)-[:T]->(b:L) RETURN count(*), sum(b.v)", {})
            .records.at(0);
    const std::uint64_t streamed = operators::pipeline_par::streamed_chunk_count();
    std::atomic<bool> stop{false};
    std::atomic<int> commits{0};
    std::thread writer([&] { write_until(shared, stop, 2, commits); });
    tbb::task_arena arena(4);
    arena.execute([&] {
      eval::QueryContext context;
      context.aggregation_shortcuts = c.pipelines;
      eval::QueryContextGuard guard(context);
      const session::PreparedQuery prepared = session::prepare_query(read, text, {});
      for (int pass = 0; pass < 5; ++pass) {
        session::PreparedStream opened = session::open_prepared_stream(read, prepared, {});
        auto& stream = std::get<executor::ResultStream>(opened);
        const std::size_t slot = stream.layout().slot_of("v").value();
        std::int64_t rows = 0;
        std::int64_t sum = 0;
        const int seen = commits.load();
        const core::StripeReadGuard held = read.hold();
        for (;; read.give_way()) {
          std::optional<frame::Row> row = stream.next_row(read);
          if (!row) break;
          ++rows;
          sum += (*row)[slot].as_int();
          if (rows == 100) {
            // Still inside the hold: a commit must get through while the stream only gives way.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (commits.load() == seen && std::chrono::steady_clock::now() < until) {
              read.give_way();
              std::this_thread::yield();
            }
            EXPECT_GT(commits.load(), seen) << "no write got past the held stripe, pass " << pass;
          }
        }
        EXPECT_EQ(rows, before.at(0).as_int()) << pass;
        EXPECT_EQ(sum, before.at(1).as_int()) << pass;
      }
    });
    stop = true;
    writer.join();
    EXPECT_GE(before.at(0).as_int(), kFan * kNodes);
    EXPECT_GE(commits.load(), 3);
    EXPECT_EQ(operators::pipeline_par::streamed_chunk_count() > streamed, c.pipelines);
    EXPECT_EQ(operators::pipeline_par::live_batched_pipeline_count(), 0u);
  }
}

}  // namespace
