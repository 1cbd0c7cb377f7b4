// Sessions reading over Bolt while another session commits writes: streams pulled whole and in
// batches (the server keeps the stripe entered across a batch's rows, above parallel workers), a
// sorted read the server runs in parallel, and an explicit read transaction's statements. Every
// write keeps the sum of the values (each node is the end of kFan relationships, and the node a
// write adds is 0) and the difference of nodes and relationships fixed, so a read that saw part
// of a commit, or parts of two snapshots, answers another sum.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "bolt_test_server.h"
#include "core/graph/graph_store.h"
#include "server/packstream/value.h"

namespace lumivale::server::bolt::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kNodes = 20000;  // above the size at which scans run in parallel
constexpr std::int64_t kSum = kNodes * (kNodes - 1) / 2;
constexpr std::int64_t kFan = 4;

// :L {k: i, v: i}, each with :T relationships to the next kFan.
void ring(core::GraphStore& graph) {
  std::vector<std::uint64_t> ids;
  for (std::int64_t i = 0; i < kNodes; ++i) {
    ids.push_back(graph.create_node({"L"}, {{"k", i}, {"v", i}}));
  }
  for (std::int64_t i = 0; i < kNodes; ++i) {
    for (std::int64_t k = 1; k <= kFan; ++k) graph.create_edge(ids[i], ids[(i + k) % kNodes], "T", {});
  }
}

PS begin_read() {
  PS::Map extra;
  extra.emplace_back("mode", PS::string("r"));
  return PS::structure(kBeginTag, {PS::map(std::move(extra))});
}

// Rows and the sum of the first column of a statement's stream, pulled `batch` records at a time
// (-1: all in one PULL); the failure's text in `error` if one comes.
struct Drained {
  std::int64_t rows = 0;
  std::int64_t sum = 0;
  bool ascending = true;
  std::string error;
};

Drained run_and_drain(TestBoltClient& c, const std::string& query, std::int64_t batch) {
  Drained d;
  c.send(TestBoltClient::run_message(query));
  const std::optional<PS> run = c.receive();
  if (!run || tag_of(*run) != kSuccessTag) {
    d.error = run ? failure_message(*run) : "connection closed";
    return d;
  }
  std::optional<std::int64_t> last;
  for (bool more = true; more;) {
    c.send(TestBoltClient::pull_message(batch));
    for (;;) {
      const std::optional<PS> m = c.receive();
      if (!m) {
        d.error = "connection closed";
        return d;
      }
      if (tag_of(*m) == kRecordTag) {
        const std::int64_t v = record_values(*m).at(0).as_int();
        if (last && v < *last) d.ascending = false;
        last = v;
        ++d.rows;
        d.sum += v;
        continue;
      }
      if (tag_of(*m) != kSuccessTag) {
        d.error = failure_message(*m);
        return d;
      }
      const PS* has_more = meta(*m, "has_more");
      more = has_more != nullptr && has_more->as_bool();
      break;
    }
  }
  return d;
}

std::int64_t single_value(TestBoltClient& c, const std::string& query) {
  const std::vector<PS> answers = c.run_pull(query);
  if (answers.size() != 3 || tag_of(answers[1]) != kRecordTag) {
    ADD_FAILURE() << query << ": " << (answers.empty() ? "" : failure_message(answers.back()));
    return -1;
  }
  return record_values(answers[1]).at(0).as_int();
}

TEST(BoltConcurrentReads, SessionsReadWholeSnapshotsWhileAnotherSessionWrites) {
  TestServerOptions options;
  options.populate = ring;
  options.query_timeout = 600s;
  TestBoltServer server(options);

  std::atomic<bool> stop{false};
  std::atomic<int> commits{0};
  std::thread writer([&] {
    TestBoltClient c(server.port());
    c.login();
    for (std::int64_t i = 0; commits.load() < 3 || !stop.load(); ++i) {
      PS::Map p;
      p.emplace_back("i", PS::integer((i * 7919) % kNodes));
      p.emplace_back("j", PS::integer((i * 7919 + 1) % kNodes));
      p.emplace_back("big", PS::integer(kNodes + i));
      // Moves 7 from one value to another and adds a node with its relationship.
      const std::vector<PS> answers = c.run_pull(
          "MATCH (a:L {k: $i}), (b:L {k: $j}) SET a.v = a.v + 7, b.v = b.v - 7 "
          "CREATE (a)-[:T]->(:L {k: $big, v: 0})",
          std::move(p));
      ASSERT_EQ(answers.size(), 2u);
      ASSERT_EQ(tag_of(answers.back()), kSuccessTag) << failure_message(answers.back());
      ++commits;
    }
  });

  struct Read {
    const char* name;
    const char* query;
    std::int64_t batch;
    bool sorted;
    std::int64_t sum;
  };
  const std::vector<Read> reads{
      {"one PULL", "MATCH (n:L) RETURN n.v AS v", -1, false, kSum},
      {"batches", "MATCH (n:L) RETURN n.v AS v", 1000, false, kSum},
      {"sorted", "MATCH (n:L) RETURN n.v AS v ORDER BY v", -1, true, kSum},
      {"expansion", "MATCH (a:L)-[:T]->(b:L) RETURN b.v AS v", 5000, false, kFan * kSum},
      {"expansion, one PULL", "MATCH (a:L)-[:T]->(b:L) RETURN b.v AS v", -1, false, kFan * kSum},
  };
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      TestBoltClient c(server.port());
      c.login();
      for (const Read& read : reads) {
        SCOPED_TRACE(read.name);
        const Drained d = run_and_drain(c, read.query, read.batch);
        ASSERT_EQ(d.error, "");
        EXPECT_GE(d.rows, kNodes);
        EXPECT_EQ(d.sum, read.sum);
        if (read.sorted) {
          EXPECT_TRUE(d.ascending);
        }
      }
      // An explicit read transaction: its statements share one snapshot, a stream among them.
      c.send(begin_read());
      ASSERT_EQ(tag_of(c.receive().value()), kSuccessTag);
      const std::int64_t nodes = single_value(c, "MATCH (n:L) RETURN count(n) AS c");
      const Drained d = run_and_drain(c, "MATCH (n:L) RETURN n.v AS v", 777);
      EXPECT_EQ(d.error, "");
      EXPECT_EQ(d.rows, nodes);
      EXPECT_EQ(d.sum, kSum);
      EXPECT_EQ(single_value(c, "MATCH ()-[t:T]->() RETURN count(t) AS c"),
                nodes + (kFan - 1) * kNodes);
      c.send(PS::structure(kCommitTag, {}));
      EXPECT_EQ(tag_of(c.receive().value()), kSuccessTag);
    });
  }
  for (std::thread& t : readers) t.join();
  stop = true;
  writer.join();

  TestBoltClient c(server.port());
  c.login();
  EXPECT_EQ(single_value(c, "MATCH (n:L) RETURN count(n) AS c"), kNodes + commits.load());
  EXPECT_EQ(single_value(c, "MATCH (n:L) RETURN sum(n.v) AS s"), kSum);
}

}  // namespace
}  // namespace lumivale::server::bolt::testing
