// The loops Bolt connections run on: a new connection goes to the least busy loop, a closed one
// gives its place back, and a connection whose statement waits on the blocking pool leaves its
// loop free for the other connections on it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "bolt_test_server.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "server/bolt/connection_loops.h"
#include "server/registry/database_handle.h"
#include "server/registry/database_registry.h"

namespace lumivale::server::bolt::testing {
namespace {

using namespace std::chrono_literals;

std::vector<std::size_t> counts(const ConnectionLoops& loops) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < loops.size(); ++i) out.push_back(loops.connections(i));
  return out;
}

// Polls until `done` holds, for at most a few seconds.
template <class F>
bool eventually(F done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

TEST(BoltConnectionLoops, LeasesGoToTheLeastBusyLoopAndComeBack) {
  ConnectionLoops loops(3);
  ASSERT_EQ(loops.size(), 3u);
  std::vector<std::optional<ConnectionLoops::Lease>> held(7);
  // A burst spreads over every loop before any loop takes a second connection.
  for (std::size_t i = 0; i < 6; ++i) held[i].emplace(loops.lease());
  EXPECT_EQ(counts(loops), (std::vector<std::size_t>{2, 2, 2}));
  // Two connections of loop 1 close (leases are handed out in loop order: 0, 1, 2, 0, 1, 2):
  // the next two go there.
  held[1].reset();
  held[4].reset();
  EXPECT_EQ(counts(loops), (std::vector<std::size_t>{2, 0, 2}));
  held[1].emplace(loops.lease());
  held[4].emplace(loops.lease());
  EXPECT_EQ(counts(loops), (std::vector<std::size_t>{2, 2, 2}));
  held[6].emplace(loops.lease());
  EXPECT_EQ(counts(loops)[0] + counts(loops)[1] + counts(loops)[2], 7u);
  // A moved lease is counted once.
  ConnectionLoops::Lease moved = std::move(*held[6]);
  held[6].reset();
  EXPECT_EQ(counts(loops)[0] + counts(loops)[1] + counts(loops)[2], 7u);
}

TEST(BoltConnectionLoops, EachLoopRunsItsHandlersOnOneThreadUntilStopped) {
  auto loops = std::make_shared<ConnectionLoops>(2);
  std::vector<std::thread::id> ids;
  for (int i = 0; i < 2; ++i) {
    ConnectionLoops::Lease lease = loops->lease();
    std::promise<std::thread::id> first, second;
    asio::post(lease.executor(), [&] { first.set_value(std::this_thread::get_id()); });
    asio::post(lease.executor(), [&] { second.set_value(std::this_thread::get_id()); });
    const std::thread::id a = first.get_future().get();
    EXPECT_EQ(a, second.get_future().get());
    EXPECT_NE(a, std::this_thread::get_id());
    ids.push_back(a);
  }
  EXPECT_NE(ids[0], ids[1]);
  // Work queued after stop() never runs; close() drops it (and what it owns).
  ConnectionLoops::Lease lease = loops->lease();
  loops->stop();
  auto owned = std::make_shared<int>(1);
  bool ran = false;
  asio::post(lease.executor(), [&ran, owned] { ran = true; });
  EXPECT_EQ(owned.use_count(), 2);
  loops->stop();
  loops->close();
  EXPECT_FALSE(ran);
  EXPECT_EQ(owned.use_count(), 1);
}

TEST(BoltConnectionLoops, ConnectionsSpreadOverTheLoopsAndLeaveWhenClosed) {
  TestServerOptions options;
  options.io_threads = 4;
  TestBoltServer server(options);
  ConnectionLoops& loops = *server.state().loops;
  {
    std::vector<std::unique_ptr<TestBoltClient>> clients;
    for (int i = 0; i < 8; ++i) {
      clients.push_back(std::make_unique<TestBoltClient>(server.port()));
      clients.back()->login();
    }
    // The accept loop leases the next connection's place before it accepts it.
    EXPECT_TRUE(eventually([&] {
      const std::vector<std::size_t> c = counts(loops);
      std::size_t total = 0, high = 0, low = 100;
      for (std::size_t n : c) {
        total += n;
        high = std::max(high, n);
        low = std::min(low, n);
      }
      return total == 9 && high - low <= 1;
    }));
    for (auto& c : clients) {
      std::vector<PS> answers = c->run_pull("RETURN 1 AS one");
      ASSERT_EQ(answers.size(), 3u);
      EXPECT_EQ(record_values(answers[1]).at(0).as_int(), 1);
    }
  }
  EXPECT_TRUE(eventually([&] {
    const std::vector<std::size_t> c = counts(loops);
    return c[0] + c[1] + c[2] + c[3] == 1;
  }));
}

// Every connection on one loop: a write waiting for the writer lock (held here) waits on the
// blocking pool, and the other connection's statements, inline or on the pool, are answered
// meanwhile.
TEST(BoltConnectionLoops, AWaitingStatementLeavesItsLoopToTheOthers) {
  TestServerOptions options;
  options.io_threads = 1;
  TestBoltServer server(options);
  core::SharedGraph& graph = server.state().registry->default_database()->graph();
  TestBoltClient waiting(server.port());
  waiting.login();
  TestBoltClient other(server.port());
  other.login();
  std::optional<core::WriteTx> lock(graph.begin_write());
  waiting.send(TestBoltClient::run_message("CREATE (:Waited) RETURN 1 AS one"));
  waiting.send(TestBoltClient::pull_message());
  for (int i = 0; i < 20; ++i) {
    const char* text = i % 2 == 0 ? "RETURN $x AS x" : "UNWIND range(1, $x) AS y RETURN count(y)";
    PS::Map x;
    x.emplace_back("x", PS::integer(i + 1));
    std::vector<PS> answers = other.run_pull(text, x);
    ASSERT_EQ(answers.size(), 3u) << text;
    EXPECT_EQ(record_values(answers[1]).at(0).as_int(), i + 1) << text;
  }
  EXPECT_EQ(waiting.available(), 0u);
  lock->rollback();
  lock.reset();
  std::optional<PS> run = waiting.receive();
  ASSERT_TRUE(run);
  EXPECT_EQ(tag_of(*run), kSuccessTag);
  EXPECT_EQ(waiting.count_records(), (std::pair<std::uint64_t, std::uint8_t>{1, kSuccessTag}));
  std::vector<PS> count = other.run_pull("MATCH (n:Waited) RETURN count(n) AS c");
  ASSERT_EQ(count.size(), 3u);
  EXPECT_EQ(record_values(count[1]).at(0).as_int(), 1);
}

// Clients that leave right after sending statements that run on the blocking pool: the pool
// thread's answer meets a closed socket while the loop still holds the connection. Every such
// connection ends and gives its place on the loop back, and the loop goes on serving.
TEST(BoltConnectionLoops, ClientsLeavingWhileThePoolAnswersEndOnlyTheirConnections) {
  TestServerOptions options;
  options.io_threads = 1;
  TestBoltServer server(options);
  ConnectionLoops& loops = *server.state().loops;
  TestBoltClient stays(server.port());
  stays.login();
  for (int round = 0; round < 40; ++round) {
    TestBoltClient leaves(server.port());
    leaves.login();
    // Pool work with a large answer, and an autocommit write behind it.
    leaves.send(TestBoltClient::run_message("UNWIND range(1, 20000) AS x RETURN x, 'row ' + x"));
    leaves.send(TestBoltClient::pull_message());
    leaves.send(TestBoltClient::run_message("CREATE (:Left) RETURN 1 AS one"));
    leaves.send(TestBoltClient::pull_message());
    if (round % 2 == 1) ASSERT_TRUE(leaves.receive());  // the first answer has begun to come
  }
  PS::Map x;
  x.emplace_back("x", PS::integer(41));
  std::vector<PS> answers = stays.run_pull("UNWIND range(1, $x) AS y RETURN count(y) AS c", x);
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(record_values(answers[1]).at(0).as_int(), 41);
  // The one staying and the accept loop's next place.
  EXPECT_TRUE(eventually([&] { return loops.connections(0) == 2; }));
  // Each write either committed or rolled back whole.
  answers = stays.run_pull("MATCH (n:Left) RETURN count(n) AS c");
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_LE(record_values(answers[1]).at(0).as_int(), 40);
}

}  // namespace
}  // namespace lumivale::server::bolt::testing
