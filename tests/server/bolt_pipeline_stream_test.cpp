// Results large enough to run as a streaming pipeline, whose workers write the RECORD messages
// themselves, served over a real Bolt connection: the records, their order and the has_more
// answers must be those of a single reader, whatever the PULL sizes and wherever they cut the
// chunks; records too long for one Bolt chunk, graph values and errors in a late chunk included.
#include <gtest/gtest.h>

#include "bolt_test_server.h"
#include "core/tx/write_tx.h"
#include "cypher/cypher_error.h"
#include "cypher/operators/pipeline_par_run.h"
#include "cypher/session/session.h"

namespace lumivale::server::bolt::testing {
namespace {

namespace pipeline_par = cypher::operators::pipeline_par;

// More source ids than the ordinary tree takes, several pipeline chunks' worth.
constexpr std::int64_t kRows = 3 * pipeline_par::BatchedMorsels::kChunk * 2 + 123;

// :Row nodes with i = 0 … kRows - 1 and s = "r<i>".
void populate_rows(core::SharedGraph& graph) {
  core::WriteTx tx = graph.begin_write();
  cypher::session::execute_query(
      tx, "UNWIND range(0, " + std::to_string(kRows - 1) + ") AS i CREATE (:Row {i: i, s: 'r' + i})",
      {});
  tx.commit();
}

TestServerOptions rows_options() {
  TestServerOptions options;
  options.populate_shared = populate_rows;
  return options;
}

PS discard(std::int64_t n) {
  PS::Map extra;
  extra.emplace_back("n", PS::integer(n));
  return PS::structure(kDiscardTag, {PS::map(std::move(extra))});
}

// The records up to the next non-RECORD message, which goes to `end`.
std::vector<PS::List> records_until_end(TestBoltClient& c, PS& end) {
  std::vector<PS::List> out;
  for (;;) {
    std::optional<PS> m = c.receive();
    if (!m) {
      ADD_FAILURE() << "connection closed";
      return out;
    }
    if (tag_of(*m) != kRecordTag) {
      end = std::move(*m);
      return out;
    }
    out.push_back(record_values(*m));
  }
}

class BoltPipelineStreamTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new TestBoltServer(rows_options()); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  static TestBoltServer* server;
};
TestBoltServer* BoltPipelineStreamTest::server = nullptr;

TEST_F(BoltPipelineStreamTest, PullSizesCutTheStreamAnywhere) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> pulls;  // the PULL sizes in turn; -1 takes the rest
  };
  const std::int64_t chunk = static_cast<std::int64_t>(pipeline_par::BatchedMorsels::kChunk);
  const Case cases[] = {
      {"all at once", {-1}},
      {"one, then the rest", {1, -1}},
      {"around chunk edges", {chunk - 1, 2, chunk, chunk + 1, -1}},
      {"exactly every row", {kRows}},
      {"every row in two exact parts", {kRows - chunk, chunk}},
      {"past the end", {kRows - 5, 1000}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    TestBoltClient c(server->port());
    c.login();
    const std::uint64_t chunks_before = pipeline_par::streamed_chunk_count();
    c.send(TestBoltClient::run_message("MATCH (n:Row) RETURN n.i AS i, n.i * 2.5 AS f, n.s AS s"));
    ASSERT_EQ(tag_of(*c.receive()), kSuccessTag);
    std::int64_t next = 0;
    for (std::size_t p = 0; p < test.pulls.size(); ++p) {
      const std::int64_t n = test.pulls[p];
      c.send(TestBoltClient::pull_message(n));
      PS end;
      const std::vector<PS::List> records = records_until_end(c, end);
      const std::int64_t left = kRows - next;
      const std::int64_t expected = n < 0 ? left : std::min(n, left);
      ASSERT_EQ(static_cast<std::int64_t>(records.size()), expected) << "pull " << p;
      for (const PS::List& r : records) {
        ASSERT_EQ(r.size(), 3u);
        ASSERT_EQ(r[0].as_int(), next);
        ASSERT_EQ(r[1].as_float(), static_cast<double>(next) * 2.5);
        ASSERT_EQ(r[2].as_string(), "r" + std::to_string(next));
        ++next;
      }
      ASSERT_EQ(tag_of(end), kSuccessTag) << packstream::debug_text(end);
      const PS* has_more = meta(end, "has_more");
      const bool more = next < kRows;
      EXPECT_EQ(has_more != nullptr && has_more->as_bool(), more) << "pull " << p;
      EXPECT_EQ(meta(end, "t_last") != nullptr, !more) << "pull " << p;
    }
    EXPECT_EQ(next, kRows);
    // The rows came through the pipeline's chunks, not the ordinary tree.
    EXPECT_GT(pipeline_par::streamed_chunk_count(), chunks_before);
  }
}

TEST_F(BoltPipelineStreamTest, DiscardSkipsRowsOfLaterChunks) {
  TestBoltClient c(server->port());
  c.login();
  c.send(TestBoltClient::run_message("MATCH (n:Row) RETURN n.i AS i"));
  ASSERT_EQ(tag_of(*c.receive()), kSuccessTag);
  c.send(TestBoltClient::pull_message(3000));
  PS end;
  ASSERT_EQ(records_until_end(c, end).size(), 3000u);
  // DISCARD of part of the rest keeps the stream open; the next PULL starts behind the skipped.
  c.send(discard(5000));
  std::optional<PS> skipped = c.receive();
  ASSERT_TRUE(skipped);
  ASSERT_EQ(tag_of(*skipped), kSuccessTag);
  ASSERT_TRUE(meta(*skipped, "has_more"));
  EXPECT_TRUE(meta(*skipped, "has_more")->as_bool());
  c.send(TestBoltClient::pull_message(2));
  const std::vector<PS::List> records = records_until_end(c, end);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0][0].as_int(), 8000);
  EXPECT_EQ(records[1][0].as_int(), 8001);
  c.send(discard(-1));
  std::optional<PS> rest = c.receive();
  ASSERT_TRUE(rest);
  ASSERT_EQ(tag_of(*rest), kSuccessTag);
  const PS* more = meta(*rest, "has_more");
  EXPECT_TRUE(more == nullptr || !more->as_bool());
  // The connection serves the next statement.
  const std::vector<PS> again = c.run_pull("RETURN 7 AS x");
  ASSERT_EQ(again.size(), 3u);
  EXPECT_EQ(record_values(again[1]).at(0).as_int(), 7);
}

TEST_F(BoltPipelineStreamTest, GraphValuesAndLongRecordsFromTheWorkers) {
  TestBoltClient c(server->port());
  c.login();
  // A text longer than one Bolt chunk in one row of a late chunk, the node itself in every row.
  const std::string big(70000, 'x');
  const std::int64_t big_row = kRows - 100;
  PS::Map params;
  params.emplace_back("big", PS::string(big));
  params.emplace_back("at", PS::integer(big_row));
  c.send(TestBoltClient::run_message(
      "MATCH (n:Row) RETURN n, CASE WHEN n.i = $at THEN $big ELSE n.s END AS s", params));
  ASSERT_EQ(tag_of(*c.receive()), kSuccessTag);
  c.send(TestBoltClient::pull_message(-1));
  PS end;
  const std::vector<PS::List> records = records_until_end(c, end);
  ASSERT_EQ(tag_of(end), kSuccessTag) << packstream::debug_text(end);
  ASSERT_EQ(static_cast<std::int64_t>(records.size()), kRows);
  for (std::int64_t i = 0; i < kRows; ++i) {
    const PS::List& r = records[static_cast<std::size_t>(i)];
    ASSERT_EQ(r.size(), 2u);
    const auto& node = r[0].as_structure();
    ASSERT_EQ(node.tag, 0x4E) << "row " << i;  // Node
    const PS::List& labels = node.fields.at(1).as_list();
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0].as_string(), "Row");
    const PS* id = packstream::find_key(node.fields.at(2).as_map(), "i");
    ASSERT_TRUE(id);
    ASSERT_EQ(id->as_int(), i);
    ASSERT_EQ(r[1].as_string(), i == big_row ? big : "r" + std::to_string(i)) << "row " << i;
  }
  // The same long record from the ordinary tree.
  const std::vector<PS> small = c.run_pull("UNWIND [1, 2] AS x RETURN x, $big AS s", params);
  ASSERT_EQ(small.size(), 4u);
  EXPECT_EQ(record_values(small[1]).at(1).as_string(), big);
  EXPECT_EQ(record_values(small[2]).at(0).as_int(), 2);
}

TEST_F(BoltPipelineStreamTest, ErrorOfALateChunkEndsTheStreamAsOneReaderWould) {
  // The engine's own text for the failing row.
  std::string expected;
  {
    core::SharedGraph graph{core::GraphStore()};
    core::WriteTx tx = graph.begin_write();
    try {
      cypher::session::execute_query(tx, "UNWIND [0] AS i RETURN i / (i - 0) AS q", {});
      FAIL() << "no error";
    } catch (const cypher::CypherError& e) {
      expected = e.message();
    }
  }
  TestBoltClient c(server->port());
  c.login();
  const std::int64_t bad = kRows - 10;
  c.send(TestBoltClient::run_message("MATCH (n:Row) RETURN n.i / (n.i - " + std::to_string(bad) +
                                     ") AS q"));
  ASSERT_EQ(tag_of(*c.receive()), kSuccessTag);
  c.send(TestBoltClient::pull_message(-1));
  PS end;
  const std::vector<PS::List> records = records_until_end(c, end);
  ASSERT_EQ(tag_of(end), kFailureTag) << packstream::debug_text(end);
  EXPECT_EQ(failure_message(end), expected);
  // What came before the failure is a prefix of the rows, in order.
  EXPECT_LT(static_cast<std::int64_t>(records.size()), bad);
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::int64_t v = static_cast<std::int64_t>(i);
    ASSERT_EQ(records[i].at(0).as_int(), v / (v - bad)) << "row " << i;
  }
  // FAILED until RESET, then the connection serves again.
  c.send(TestBoltClient::run_message("RETURN 1"));
  EXPECT_EQ(tag_of(*c.receive()), kIgnoredTag);
  c.send(PS::structure(kResetTag, {}));
  ASSERT_EQ(tag_of(*c.receive()), kSuccessTag);
  const std::vector<PS> again = c.run_pull("RETURN 7 AS x");
  ASSERT_EQ(again.size(), 3u);
  EXPECT_EQ(record_values(again[1]).at(0).as_int(), 7);
}

}  // namespace
}  // namespace lumivale::server::bolt::testing
