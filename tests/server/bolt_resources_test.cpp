// What one client may hold of the server's shared resources: reader slots (waited for when all
// are taken, given back by idle result streams), open results per connection, and explicit
// transactions bounded by the server's transaction limit whatever the client asks for.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <regex>
#include <thread>
#include <vector>

#include "bolt_test_server.h"
#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "server/packstream/value.h"
#include "server/registry/database_handle.h"
#include "server/registry/database_registry.h"

namespace lumivale::server::bolt::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTimedOut = "Neo.TransientError.Transaction.TransactionTimedOut";

PS answer(TestBoltClient& c, const PS& request) {
  c.send(request);
  std::optional<PS> m = c.receive();
  EXPECT_TRUE(m.has_value());
  return m.value_or(PS());
}

PS reset() { return PS::structure(kResetTag, {}); }

PS begin(std::string_view mode = "w", std::optional<std::int64_t> tx_timeout = std::nullopt) {
  PS::Map extra;
  extra.emplace_back("mode", PS::string(std::string(mode)));
  if (tx_timeout) extra.emplace_back("tx_timeout", PS::integer(*tx_timeout));
  return PS::structure(kBeginTag, {PS::map(std::move(extra))});
}

core::SharedGraph& graph_of(TestBoltServer& server) {
  return server.state().registry->default_database()->graph();
}

// Polls `condition` for up to `limit`.
template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = 5000ms) {
  const Clock::time_point end = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Takes every reader slot of the server's database (as 64 open streams of other clients would).
std::vector<std::unique_ptr<core::ReadTx>> fill_reader_table(core::SharedGraph& graph) {
  std::vector<std::unique_ptr<core::ReadTx>> held;
  for (std::size_t i = 0; i < core::ReaderSlots::kMaxReaders; ++i) {
    held.push_back(std::make_unique<core::ReadTx>(graph.begin_read()));
  }
  return held;
}

TEST(BoltResources, ReadsWaitForAReaderSlotUpToTheirDeadline) {
  TestServerOptions options;
  options.query_timeout = 400ms;
  TestBoltServer server(options);
  core::SharedGraph& graph = graph_of(server);
  auto held = fill_reader_table(graph);

  // An autocommit read and a read transaction both wait, and go on once a slot frees.
  TestBoltClient pull(server.port());
  pull.login();
  TestBoltClient tx(server.port());
  tx.login();
  auto pulled = std::async(std::launch::async, [&] { return pull.run_pull("RETURN 7 AS x"); });
  auto begun = std::async(std::launch::async, [&] { return answer(tx, begin("r")); });
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(pulled.wait_for(0ms), std::future_status::timeout) << "the read failed at once";
  held.pop_back();
  held.pop_back();
  const std::vector<PS> r = pulled.get();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(tag_of(r[1]), kRecordTag);
  EXPECT_EQ(record_values(r[1]).at(0).as_int(), 7);
  EXPECT_EQ(tag_of(begun.get()), kSuccessTag);
  EXPECT_EQ(tx.run_pull("RETURN 8 AS x").size(), 3u);
  EXPECT_EQ(tag_of(answer(tx, PS::structure(kCommitTag, {}))), kSuccessTag);

  // With the table staying full the wait ends at the read's deadline, not before.
  held.push_back(std::make_unique<core::ReadTx>(graph.begin_read()));
  held.push_back(std::make_unique<core::ReadTx>(graph.begin_read()));
  const Clock::time_point start = Clock::now();
  const std::vector<PS> refused = pull.run_pull("RETURN 9 AS x");
  EXPECT_GE(Clock::now() - start, 350ms);
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_EQ(failure_message(refused[1]), "too many concurrent readers (max 64)");
  EXPECT_EQ(tag_of(answer(pull, reset())), kSuccessTag);
  const Clock::time_point tx_start = Clock::now();
  const PS no_tx = answer(tx, begin("r"));
  EXPECT_GE(Clock::now() - tx_start, 350ms);
  EXPECT_EQ(failure_message(no_tx), "too many concurrent readers (max 64)");
}

TEST(BoltResources, IdleStreamsAreClosedAndGiveTheirSlotBack) {
  TestServerOptions options;
  // Well above the test's own pauses, which a loaded machine stretches.
  options.idle_stream_timeout = 1000ms;
  TestBoltServer server(options);
  core::SharedGraph& graph = graph_of(server);

  TestBoltClient c(server.port());
  c.login();
  std::vector<PS> first = c.run_pull("UNWIND range(1, 100) AS x RETURN x", {}, 2);
  ASSERT_EQ(first.size(), 4u) << failure_message(first.back());
  EXPECT_EQ(graph.active_readers(), 1u) << "the open stream holds its snapshot";
  // Keep-alives do not count as use of the stream.
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(60ms);
    c.send_raw({0, 0});
  }
  // A stream in use is kept: each PULL starts the idle time afresh.
  c.send(TestBoltClient::pull_message(2));
  auto [records, tag] = c.count_records();
  EXPECT_EQ(records, 2u);
  EXPECT_EQ(tag, kSuccessTag);
  EXPECT_TRUE(eventually([&] { return graph.active_readers() == 0; }))
      << "the idle stream kept its reader slot";
  const PS closed = answer(c, TestBoltClient::pull_message(2));
  EXPECT_EQ(failure_code(closed), kTimedOut);
  EXPECT_TRUE(std::regex_match(failure_message(closed),
                               std::regex(R"(result stream closed after [1-9]\.[0-9] s without a PULL)")))
      << failure_message(closed);
  EXPECT_EQ(tag_of(answer(c, reset())), kSuccessTag);
  EXPECT_EQ(c.run_pull("RETURN 1 AS x").size(), 3u);

  // A RUN left without any PULL is closed the same way, and so is its DISCARD.
  EXPECT_EQ(tag_of(answer(c, TestBoltClient::run_message("RETURN 2 AS x"))), kSuccessTag);
  std::this_thread::sleep_for(1300ms);
  PS::Map all;
  all.emplace_back("n", PS::integer(-1));
  const PS discarded = answer(c, PS::structure(kDiscardTag, {PS::map(std::move(all))}));
  EXPECT_EQ(failure_code(discarded), kTimedOut);
  EXPECT_EQ(tag_of(answer(c, reset())), kSuccessTag);
}

TEST(BoltResources, AConnectionKeepsAtMostSixteenOpenResults) {
  TestBoltServer server;
  TestBoltClient c(server.port());
  c.login();
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(tag_of(answer(c, TestBoltClient::run_message("RETURN 1 AS x"))), kSuccessTag) << i;
  }
  const PS refused = answer(c, TestBoltClient::run_message("RETURN 1 AS x"));
  EXPECT_EQ(failure_message(refused), "too many open results on this connection");
  EXPECT_EQ(tag_of(answer(c, reset())), kSuccessTag);
  EXPECT_EQ(c.run_pull("RETURN 1 AS x").size(), 3u);
  // Inside a transaction the same bound holds.
  EXPECT_EQ(tag_of(answer(c, begin("r"))), kSuccessTag);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(tag_of(answer(c, TestBoltClient::run_message("RETURN 1 AS x"))), kSuccessTag) << i;
  }
  EXPECT_EQ(failure_message(answer(c, TestBoltClient::run_message("RETURN 1 AS x"))),
            "too many open results on this connection");
}

// A silent client's transaction ends at the server's limit, even when it asked for a longer one:
// its reader slot or writer lock goes back and its changes are rolled back.
TEST(BoltResources, TheServersTransactionLimitEndsSilentTransactions) {
  TestServerOptions options;
  options.transaction_timeout = 300ms;
  TestBoltServer server(options);
  core::SharedGraph& graph = graph_of(server);

  TestBoltClient reader(server.port());
  reader.login();
  EXPECT_EQ(tag_of(answer(reader, begin("r", 20000))), kSuccessTag);
  EXPECT_EQ(reader.run_pull("RETURN 1 AS x").size(), 3u);
  EXPECT_EQ(graph.active_readers(), 1u);
  EXPECT_TRUE(eventually([&] { return graph.active_readers() == 0; }))
      << "the read transaction kept its slot";
  EXPECT_EQ(failure_code(answer(reader, TestBoltClient::run_message("RETURN 1 AS x"))), kTimedOut);
  EXPECT_EQ(tag_of(answer(reader, reset())), kSuccessTag);

  TestBoltClient writer(server.port());
  writer.login();
  EXPECT_EQ(tag_of(answer(writer, begin("w", 20000))), kSuccessTag);
  EXPECT_EQ(writer.run_pull("CREATE (:Dropped)").size(), 2u);
  // Another client's write gets the lock once the silent transaction is rolled back.
  TestBoltClient other(server.port());
  other.login();
  const Clock::time_point start = Clock::now();
  const std::vector<PS> created = other.run_pull("CREATE (:Kept) RETURN 1 AS x");
  EXPECT_LT(Clock::now() - start, 10s);
  ASSERT_EQ(created.size(), 3u);
  EXPECT_EQ(tag_of(created[1]), kRecordTag);
  const std::vector<PS> counts = other.run_pull(
      "OPTIONAL MATCH (d:Dropped) WITH count(d) AS d OPTIONAL MATCH (k:Kept) RETURN d, count(k)");
  ASSERT_EQ(counts.size(), 3u);
  EXPECT_EQ(record_values(counts[1]).at(0).as_int(), 0);
  EXPECT_EQ(record_values(counts[1]).at(1).as_int(), 1);
  EXPECT_EQ(failure_code(answer(writer, PS::structure(kCommitTag, {}))), kTimedOut);
}

// The values of the records a PULL answers, up to its closing message (returned last).
std::vector<PS> pull_rows(TestBoltClient& c, std::int64_t n, std::int64_t qid) {
  c.send(TestBoltClient::pull_message(n, qid));
  std::vector<PS> out;
  for (;;) {
    std::optional<PS> m = c.receive();
    if (!m) break;
    out.push_back(tag_of(*m) == kRecordTag ? record_values(*m).at(0) : *m);
    if (tag_of(*m) != kRecordTag) break;
  }
  return out;
}

// A read transaction's statements stream from its snapshot: a result far larger than memory is
// pulled a batch at a time, another statement runs beside it, neither sees a later commit, and
// the snapshot goes with the transaction.
TEST(BoltResources, StatementsOfAReadTransactionStream) {
  TestServerOptions options;
  options.query_timeout = 60s;
  TestBoltServer server(options);
  core::SharedGraph& graph = graph_of(server);
  TestBoltClient writer(server.port());
  writer.login();
  ASSERT_EQ(writer.run_pull("CREATE (:Before)").size(), 2u);

  TestBoltClient reader(server.port());
  reader.login();
  ASSERT_EQ(tag_of(answer(reader, begin("r"))), kSuccessTag);
  const Clock::time_point start = Clock::now();
  // Ten billion rows: held whole, they would need hundreds of gigabytes.
  const PS run = answer(reader, TestBoltClient::run_message(
                                    "UNWIND range(1, 100000) AS a UNWIND range(1, 100000) AS b "
                                    "RETURN a * 100000 + b AS x"));
  ASSERT_EQ(tag_of(run), kSuccessTag) << failure_message(run);
  const std::int64_t big =
      packstream::find_key(run.as_structure().fields.at(0).as_map(), "qid")->as_int();
  std::vector<PS> first = pull_rows(reader, 3, big);
  ASSERT_EQ(first.size(), 4u) << failure_message(first.back());
  EXPECT_EQ(first[0].as_int(), 100001);
  EXPECT_EQ(first[2].as_int(), 100003);
  EXPECT_LT(Clock::now() - start, 20s) << "the result was collected before its first rows";

  ASSERT_EQ(writer.run_pull("CREATE (:After)").size(), 2u);
  const PS count = answer(reader, TestBoltClient::run_message("MATCH (n) RETURN count(n) AS c"));
  ASSERT_EQ(tag_of(count), kSuccessTag);
  const std::int64_t small =
      packstream::find_key(count.as_structure().fields.at(0).as_map(), "qid")->as_int();
  std::vector<PS> counted = pull_rows(reader, -1, small);
  ASSERT_EQ(counted.size(), 2u);
  EXPECT_EQ(counted[0].as_int(), 1) << "a statement of the transaction saw a later commit";
  std::vector<PS> more = pull_rows(reader, 2, big);
  ASSERT_EQ(more.size(), 3u);
  EXPECT_EQ(more[0].as_int(), 100004);
  EXPECT_EQ(graph.active_readers(), 1u) << "the streams share the transaction's one snapshot";

  EXPECT_EQ(tag_of(answer(reader, PS::structure(kCommitTag, {}))), kSuccessTag);
  EXPECT_EQ(graph.active_readers(), 0u);
  EXPECT_EQ(reader.run_pull("RETURN 1 AS x").size(), 3u);
}

// A client that disconnects while its autocommit write runs cancels it: the write rolls back
// and the writer lock is free at once, instead of the write running on and committing for nobody.
TEST(BoltResources, ADisconnectCancelsTheRunningWrite) {
  TestServerOptions options;
  options.query_timeout = 60s;
  TestBoltServer server(options);
  {
    TestBoltClient leaving(server.port());
    leaving.login();
    leaving.send_raw(leaving.message_bytes(TestBoltClient::run_message(
        "UNWIND range(1, 100000) AS a UNWIND range(1, 100000) AS b CREATE (:Big {a: a, b: b})")));
    std::this_thread::sleep_for(300ms);
  }  // the client closes its socket mid-statement
  TestBoltClient other(server.port());
  other.login();
  const Clock::time_point start = Clock::now();
  const std::vector<PS> created = other.run_pull("CREATE (:After) RETURN 1 AS x");
  EXPECT_LT(Clock::now() - start, 20s) << "the writer lock stayed taken";
  ASSERT_EQ(created.size(), 3u);
  EXPECT_EQ(tag_of(created[1]), kRecordTag);
  const std::vector<PS> counts = other.run_pull(
      "OPTIONAL MATCH (b:Big) WITH count(b) AS b OPTIONAL MATCH (a:After) RETURN b, count(a)");
  ASSERT_EQ(counts.size(), 3u);
  EXPECT_EQ(record_values(counts[1]).at(0).as_int(), 0) << "the cancelled write committed";
  EXPECT_EQ(record_values(counts[1]).at(1).as_int(), 1);
}

}  // namespace
}  // namespace lumivale::server::bolt::testing
