// The loops Bolt connections run on: a new connection goes to the least busy loop, a closed one
// gives its place back, and a connection whose statement waits on the blocking pool leaves its
// loop free for the other connections on it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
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
  auto owned = std::make_shared<int>(1);
  bool ran = false;
  {
    // A lease ends before its loop does: it counts on the loop.
    ConnectionLoops::Lease lease = loops->lease();
    loops->stop();
    asio::post(lease.executor(), [&ran, owned] { ran = true; });
  }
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
    // Only accepted connections count: the accept loop's wait holds no place.
    EXPECT_TRUE(eventually([&] {
      const std::vector<std::size_t> c = counts(loops);
      std::size_t total = 0, high = 0, low = 100;
      for (std::size_t n : c) {
        total += n;
        high = std::max(high, n);
        low = std::min(low, n);
      }
      return total == 8 && high - low <= 1;
    }));
    for (auto& c : clients) {
      std::vector<PS> answers = c->run_pull("RETURN 1 AS one");
      ASSERT_EQ(answers.size(), 3u);
      EXPECT_EQ(record_values(answers[1]).at(0).as_int(), 1);
    }
  }
  EXPECT_TRUE(eventually([&] {
    const std::vector<std::size_t> c = counts(loops);
    return c[0] + c[1] + c[2] + c[3] == 0;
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
  // Only the one staying.
  EXPECT_TRUE(eventually([&] { return loops.connections(0) == 1; }));
  // Each write either committed or rolled back whole.
  answers = stays.run_pull("MATCH (n:Left) RETURN count(n) AS c");
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_LE(record_values(answers[1]).at(0).as_int(), 40);
}

// A statement of the pipelined mix below: answered on the I/O thread, on the blocking pool, or
// failing (the last of a pipeline: a RESET sent with the pipeline would interrupt what runs before
// it, so the client sends it once the failure is in).
enum class Step { Inline, Pool, Fails };

struct PipelinedStatement {
  Step step;
  std::int64_t x;
};

// RUN+PULL of `s`, as bytes of one write.
std::vector<std::uint8_t> statement_bytes(TestBoltClient& c, const PipelinedStatement& s) {
  PS::Map x;
  x.emplace_back("x", PS::integer(s.x));
  const char* text = s.step == Step::Inline ? "RETURN $x AS x"
                     : s.step == Step::Pool ? "UNWIND range(1, $x) AS y RETURN count(y) AS x"
                                            : "RETURN $x / 0 AS x";
  std::vector<std::uint8_t> bytes;
  for (const PS& m : {TestBoltClient::run_message(text, x), TestBoltClient::pull_message()}) {
    std::vector<std::uint8_t> one = c.message_bytes(m);
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  return bytes;
}

// Reads the answers of `s` and checks them: the record holds x; a failure is the PULL's, the
// statement running there.
void expect_answers(TestBoltClient& c, const PipelinedStatement& s, const std::string& what) {
  std::optional<PS> run = c.receive();
  ASSERT_TRUE(run) << what;
  if (s.step == Step::Fails) {
    EXPECT_EQ(tag_of(*run), kSuccessTag) << what;
    std::optional<PS> pull = c.receive();
    ASSERT_TRUE(pull) << what;
    EXPECT_EQ(tag_of(*pull), kFailureTag) << what;
    return;
  }
  ASSERT_EQ(tag_of(*run), kSuccessTag) << what << ": " << packstream::debug_text(*run);
  std::optional<PS> record = c.receive();
  ASSERT_TRUE(record) << what;
  ASSERT_EQ(tag_of(*record), kRecordTag) << what << ": " << packstream::debug_text(*record);
  EXPECT_EQ(record_values(*record).at(0).as_int(), s.x) << what;
  std::optional<PS> summary = c.receive();
  ASSERT_TRUE(summary) << what;
  EXPECT_EQ(tag_of(*summary), kSuccessTag) << what;
  const PS* more = meta(*summary, "has_more");
  EXPECT_TRUE(more == nullptr || !more->as_bool()) << what;
}

// Several connections on one loop each send a long pipeline in one write before any of them
// reads: the loop answers connection after connection, the answers of one connection's requests
// going out together, and every client still gets its own answers whole and in order, whether
// they came from the I/O thread, from the pool or from a failure (reset once it is in).
TEST(BoltConnectionLoops, PipelinedAnswersOfConnectionsSharingALoopComeWholeAndInOrder) {
  TestServerOptions options;
  options.io_threads = 1;
  TestBoltServer server(options);
  constexpr int kClients = 5;
  constexpr int kStatements = 60;
  std::vector<std::unique_ptr<TestBoltClient>> clients;
  std::vector<std::vector<PipelinedStatement>> statements(kClients);
  for (int k = 0; k < kClients; ++k) {
    clients.push_back(std::make_unique<TestBoltClient>(server.port()));
    clients.back()->login();
    for (int i = 0; i < kStatements; ++i) {
      const Step step = i == kStatements - 1 ? Step::Fails
                        : i % 4 == 3             ? Step::Pool
                                                 : Step::Inline;
      statements[k].push_back({step, 1000 * (k + 1) + i});
    }
  }
  for (int round = 0; round < 2; ++round) {  // the second on cached plans, answered inline
    for (int k = 0; k < kClients; ++k) {
      std::vector<std::uint8_t> bytes;
      for (const PipelinedStatement& s : statements[k]) {
        std::vector<std::uint8_t> one = statement_bytes(*clients[k], s);
        bytes.insert(bytes.end(), one.begin(), one.end());
      }
      clients[k]->send_raw(bytes);
    }
    for (int k = 0; k < kClients; ++k) {
      for (int i = 0; i < kStatements; ++i) {
        expect_answers(*clients[k], statements[k][i],
                       "round " + std::to_string(round) + " client " + std::to_string(k) +
                           " statement " + std::to_string(i));
      }
      EXPECT_EQ(clients[k]->available(), 0u);
      clients[k]->send(PS::structure(kResetTag, {}));
      std::optional<PS> reset = clients[k]->receive();
      ASSERT_TRUE(reset);
      EXPECT_EQ(tag_of(*reset), kSuccessTag);
    }
  }
}

// Answers far larger than a socket takes at once, to a client that does not read them yet: what
// the socket refuses waits on the connection's loop, and the other connection on that loop is
// answered meanwhile. Once the first client reads, its answers arrive whole and in order.
TEST(BoltConnectionLoops, AnswersLargerThanTheSocketTakesWaitWithoutHoldingTheLoop) {
  TestServerOptions options;
  options.io_threads = 1;
  TestBoltServer server(options);
  TestBoltClient slow(server.port());
  slow.set_receive_buffer(65536);
  slow.login();
  TestBoltClient other(server.port());
  other.login();
  constexpr int kStatements = 80;
  std::vector<std::string> texts;
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < kStatements; ++i) {
    // About 12 KB each, a cheap read answered on the I/O thread once its plan is cached.
    texts.push_back(std::string(12000, static_cast<char>('a' + i % 26)) + std::to_string(i));
    PS::Map s;
    s.emplace_back("s", PS::string(texts.back()));
    for (const PS& m :
         {TestBoltClient::run_message("RETURN $s AS s", s), TestBoltClient::pull_message()}) {
      std::vector<std::uint8_t> one = slow.message_bytes(m);
      bytes.insert(bytes.end(), one.begin(), one.end());
    }
  }
  for (int round = 0; round < 2; ++round) {
    std::thread sender([&] { slow.send_raw(bytes); });
    for (int i = 0; i < 20; ++i) {
      PS::Map x;
      x.emplace_back("x", PS::integer(i));
      std::vector<PS> answers = other.run_pull("RETURN $x AS x", x);
      ASSERT_EQ(answers.size(), 3u);
      EXPECT_EQ(record_values(answers[1]).at(0).as_int(), i);
    }
    for (int i = 0; i < kStatements; ++i) {
      std::optional<PS> run = slow.receive();
      ASSERT_TRUE(run);
      ASSERT_EQ(tag_of(*run), kSuccessTag) << i;
      std::optional<PS> record = slow.receive();
      ASSERT_TRUE(record);
      ASSERT_EQ(tag_of(*record), kRecordTag) << i;
      EXPECT_EQ(record_values(*record).at(0).as_string(), texts[i]) << i;
      std::optional<PS> summary = slow.receive();
      ASSERT_TRUE(summary);
      EXPECT_EQ(tag_of(*summary), kSuccessTag) << i;
    }
    sender.join();
  }
}

}  // namespace
}  // namespace lumivale::server::bolt::testing
