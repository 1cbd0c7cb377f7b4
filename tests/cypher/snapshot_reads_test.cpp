// Statements on a read transaction see exactly its snapshot through text and point indexes and
// through the token listings, while another transaction writes (open, rolled back or committed),
// and every kind of index answers exactly while other sessions commit.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/tx/shared_graph.h"
#include "cypher/session/session.h"
#include "tests/cypher/statement_run_util.h"

using namespace lumivale;
using namespace lumivale::cypher;

namespace {

std::string run(const core::GraphAccess& graph, std::string_view text) {
  return cypher::testing::run_statement(graph, text);
}

// The statements the indexes answer, each with the ids of :T it finds on the fixture.
struct IndexRead {
  const char* name;
  const char* text;
};

const std::vector<IndexRead>& index_reads() {
  static const std::vector<IndexRead> reads{
      {"starts with", "MATCH (n:T) WHERE n.s STARTS WITH 'abc' RETURN n.id ORDER BY n.id"},
      {"contains", "MATCH (n:T) WHERE n.s CONTAINS 'bc' RETURN n.id ORDER BY n.id"},
      {"ends with", "MATCH (n:T) WHERE n.s ENDS WITH 'c' + n.id RETURN n.id ORDER BY n.id"},
      {"ends with constant", "MATCH (n:T) WHERE n.s ENDS WITH '2' RETURN n.id ORDER BY n.id"},
      {"equals", "MATCH (n:T) WHERE n.s = 'abc1' RETURN n.id ORDER BY n.id"},
      {"distance",
       "MATCH (n:T) WHERE point.distance(n.p, point({x: 0, y: 0})) < 10 "
       "RETURN n.id ORDER BY n.id"},
      {"bounding box",
       "MATCH (n:T) WHERE point.withinBBox(n.p, point({x: 0, y: -1}), "
       "point({x: 5, y: 1})) RETURN n.id ORDER BY n.id"},
      {"nearest",
       "MATCH (n:T) RETURN n.id ORDER BY point.distance(n.p, point({x: 0, y: 0})) "
       "LIMIT 2"},
      {"label scan", "MATCH (n:T) RETURN n.id ORDER BY n.id"},
  };
  return reads;
}

struct SnapshotReads : ::testing::Test {
  void SetUp() override {
    core::WriteTx w = shared.begin_write();
    run(w, "CREATE TEXT INDEX t FOR (n:T) ON (n.s)");
    run(w, "CREATE POINT INDEX p FOR (n:T) ON (n.p)");
    run(w, "UNWIND range(1, 3) AS i CREATE (:T {id: i, s: 'abc' + i, p: point({x: i, y: 0})})");
    w.commit();
  }

  // Moves node 1's string and point out of every read above, takes node 2's label away and
  // deletes node 3; node 4 is new and would match every read.
  static void change(const core::GraphAccess& w) {
    const std::string changed =
        run(w,
            "MATCH (n:T {id: 1}) SET n.s = 'zzz', n.p = point({x: 100, y: 100}) "
            "WITH 1 AS one MATCH (m:T {id: 2}) REMOVE m:T "
            "WITH 1 AS one MATCH (k:T {id: 3}) DETACH DELETE k "
            "CREATE (:T {id: 4, s: 'abc4', p: point({x: 0.5, y: 0})})");
    ASSERT_EQ(changed.rfind("error", 0), std::string::npos) << changed;
  }

  // The answers of every read, each a line.
  static std::vector<std::string> answers(const core::GraphAccess& r) {
    std::vector<std::string> out;
    for (const IndexRead& read : index_reads())
      out.push_back(read.name + (": " + run(r, read.text)));
    return out;
  }

  core::SharedGraph shared{core::GraphStore{}};
};

TEST_F(SnapshotReads, IndexAnswersStayAtTheSnapshotWhileAnotherTransactionWrites) {
  core::ReadTx before = shared.begin_read();
  const std::vector<std::string> then = answers(before);
  EXPECT_EQ(then,
            (std::vector<std::string>{
                "starts with: (1;)(2;)(3;)", "contains: (1;)(2;)(3;)", "ends with: (1;)(2;)(3;)",
                "ends with constant: (2;)", "equals: (1;)", "distance: (1;)(2;)(3;)",
                "bounding box: (1;)(2;)(3;)", "nearest: (1;)(2;)", "label scan: (1;)(2;)(3;)"}));
  {
    core::WriteTx w = shared.begin_write();
    change(w);
    // Neither the older reader nor one begun while the write is open sees any of it.
    EXPECT_EQ(answers(before), then);
    EXPECT_EQ(answers(shared.begin_read()), then);
    w.rollback();
  }
  EXPECT_EQ(answers(before), then);
  {
    core::WriteTx w = shared.begin_write();
    change(w);
    w.commit();
  }
  EXPECT_EQ(answers(before), then);
  EXPECT_EQ(answers(shared.begin_read()),
            (std::vector<std::string>{"starts with: (4;)", "contains: (4;)", "ends with: (4;)",
                                      "ends with constant: ", "equals: ", "distance: (4;)",
                                      "bounding box: (4;)", "nearest: (4;)(1;)",
                                      "label scan: (1;)(4;)"}));
}

TEST_F(SnapshotReads, ValuesChangedWithinTheMatchAreFoundByTheirSnapshotValue) {
  core::ReadTx before = shared.begin_read();
  {
    core::WriteTx w = shared.begin_write();
    // Still matching, but by another value: the index now holds 'abcX' and a moved point.
    run(w, "MATCH (n:T {id: 1}) SET n.s = 'abcX', n.p = point({x: 0.25, y: 0})");
    w.commit();
  }
  EXPECT_EQ(run(before, "MATCH (n:T) WHERE n.s = 'abc1' RETURN n.s"), "('abc1';)");
  EXPECT_EQ(run(before, "MATCH (n:T) WHERE n.s = 'abcX' RETURN n.s"), "");
  EXPECT_EQ(run(before,
                "MATCH (n:T) RETURN n.id ORDER BY point.distance(n.p, point({x: 0, y: 0}))"
                " LIMIT 1"),
            "(1;)");
  EXPECT_EQ(run(shared.begin_read(),
                "MATCH (n:T) RETURN n.p.x ORDER BY point.distance(n.p, point({x: 0, y: 0})) "
                "LIMIT 1"),
            "(0.25;)");
}

// The three listings, each as one list.
std::string listings(const core::GraphAccess& r) {
  return run(r, "CALL db.labels() YIELD label RETURN collect(label)") +
         run(r,
             "CALL db.relationshipTypes() YIELD relationshipType RETURN "
             "collect(relationshipType)") +
         run(r, "CALL db.propertyKeys() YIELD propertyKey RETURN collect(propertyKey)");
}

TEST_F(SnapshotReads, TokenListingsNameOnlyWhatTheSnapshotHolds) {
  const std::string base = "(['T'];)([];)(['id', 'p', 's'];)";
  core::ReadTx before = shared.begin_read();
  EXPECT_EQ(listings(before), base);
  {
    core::WriteTx w = shared.begin_write();
    run(w, "CREATE (:Ghost {ghost_key: 1})-[:GHOST_T]->()");
    EXPECT_EQ(listings(before), base);
    EXPECT_EQ(listings(shared.begin_read()), base);
    w.rollback();
  }
  EXPECT_EQ(listings(shared.begin_read()), base);
  {
    core::WriteTx w = shared.begin_write();
    run(w, "CREATE (:Ghost {ghost_key: 1})-[:GHOST_T]->()");
    // Deleting the last :T takes its label out of the listing of later snapshots only.
    run(w, "MATCH (n:T) DETACH DELETE n");
    w.commit();
  }
  EXPECT_EQ(listings(before), base);
  EXPECT_EQ(listings(shared.begin_read()),
            "(['Ghost'];)(['GHOST_T'];)(['ghost_key', 'id', 'p', 's'];)");
}

// A writer commits changes to a property no index covers while readers count through every kind
// of index, each read a transaction of its own: the counts never change, so every answer must be
// the one read before the writer started. A writer that took a node out of the indexes and put it
// back in separate sections let a reader between them miss the node.
TEST(IndexReadsUnderCommits, EveryIndexCountsExactlyWhileAnUncoveredPropertyChanges) {
  constexpr int kNodes = 2000;
  constexpr int kReaders = 4;
  constexpr int kReadsEach = 2500;
  core::SharedGraph shared{core::GraphStore{}};
  {
    core::WriteTx w = shared.begin_write();
    for (const char* schema : {
             "CREATE TEXT INDEX ts FOR (n:T) ON (n.s)",
             "CREATE POINT INDEX tp FOR (n:T) ON (n.p)",
             "CREATE INDEX ti FOR (n:T) ON (n.id)",
             "CREATE FULLTEXT INDEX tf FOR (n:T) ON EACH [n.f]",
             "CREATE VECTOR INDEX tv FOR (n:T) ON (n.e) OPTIONS {indexConfig: "
             "{`vector.dimensions`: 2, `vector.similarity_function`: 'euclidean'}}",
         }) {
      ASSERT_EQ(run(w, schema).rfind("error", 0), std::string::npos) << schema;
    }
    const std::string made =
        run(w, "UNWIND range(0, " + std::to_string(kNodes - 1) +
                   ") AS i CREATE (:T {id: i, s: 'abc' + i, p: point({x: i % 50, y: i % 37}), "
                   "t: 'x', f: 'word' + (i % 10), e: [toFloat(i), toFloat(i % 37)]})");
    ASSERT_EQ(made.rfind("error", 0), std::string::npos) << made;
    w.commit();
  }
  const std::vector<IndexRead> reads{
      {"text", "MATCH (n:T) WHERE n.s STARTS WITH 'abc1' RETURN count(*)"},
      {"point",
       "MATCH (n:T) WHERE point.distance(n.p, point({x: 0, y: 0})) < 20 "
       "RETURN count(*)"},
      {"range", "MATCH (n:T) WHERE n.id >= 100 AND n.id < 1600 RETURN count(*)"},
      {"equality", "MATCH (n:T) WHERE n.id IN [3, 500, 1999] RETURN count(*)"},
      {"fulltext",
       "CALL db.index.fulltext.queryNodes('tf', 'word3') YIELD node "
       "RETURN count(node)"},
      {"vector",
       "CALL db.index.vector.queryNodes('tv', 5, [1000.0, 3.0]) YIELD node "
       "RETURN node.id ORDER BY node.id"},
  };
  std::vector<std::string> expected;
  for (const IndexRead& read : reads) {
    expected.push_back(run(shared.begin_read(), read.text));
    ASSERT_EQ(expected.back().rfind("error", 0), std::string::npos) << read.name;
  }
  ASSERT_EQ(expected[0], "(1111;)");
  ASSERT_EQ(expected[2], "(1500;)");

  std::atomic<bool> stop{false};
  std::atomic<int> commits{0};
  std::thread writer([&] {
    for (int i = 0; !stop.load(); ++i) {
      core::WriteTx w = shared.begin_write();
      eval::ParameterMap p;
      p.emplace("i", CypherValue::integer((i * 7919) % kNodes));
      p.emplace("t", CypherValue::string("x" + std::to_string(i)));
      session::execute_query(w, "MATCH (n:T {id: $i}) SET n.t = $t", p);
      w.commit();
      ++commits;
    }
  });
  std::vector<std::vector<std::string>> wrong(kReaders);
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      for (int k = 0; k < kReadsEach; ++k) {
        const std::size_t q = static_cast<std::size_t>(k + r) % reads.size();
        const std::string got = run(shared.begin_read(), reads[q].text);
        if (got != expected[q]) wrong[r].push_back(std::string(reads[q].name) + ": " + got);
      }
    });
  }
  for (std::thread& t : readers) t.join();
  stop = true;
  writer.join();
  EXPECT_GT(commits.load(), 0);
  for (int r = 0; r < kReaders; ++r) {
    std::string kinds;
    for (const IndexRead& read : reads) {
      const auto n = std::count_if(wrong[r].begin(), wrong[r].end(), [&](const std::string& w) {
        return w.rfind(std::string(read.name) + ":", 0) == 0;
      });
      if (n != 0) kinds += " " + std::string(read.name) + " " + std::to_string(n);
    }
    EXPECT_TRUE(wrong[r].empty()) << "reader " << r << " wrong:" << kinds << "; the first "
                                  << wrong[r].front();
  }
}

}  // namespace
