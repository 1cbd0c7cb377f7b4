// Cheap autocommit reads answered on the connection's I/O thread: which plans qualify, and that
// the answer, its deadline, its failures and RESET behave exactly as on the blocking pool; work the
// budget cannot hold goes on in (or starts again on) the pool.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "bolt_test_server.h"
#include "core/tx/read_tx.h"
#include "core/tx/read_view.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "libraries/register_libraries.h"
#include "cypher/session/session.h"
#include "server/bolt/pull.h"
#include "server/packstream/value.h"
#include "server/registry/database_handle.h"
#include "server/registry/database_registry.h"
#include "server/statement/inline_read.h"

namespace lumivale::server::bolt::testing {
namespace {

using namespace std::chrono_literals;

PS reset() { return PS::structure(kResetTag, {}); }

PS::Map params(std::initializer_list<std::pair<const char*, PS>> entries) {
  PS::Map out;
  for (const auto& [k, v] : entries) out.emplace_back(k, v);
  return out;
}

// 1000 :User nodes with ids 0..999, 300 of them with group 7, indexed by id and by group.
void populate_users(core::SharedGraph& graph) {
  {
    core::WriteTx tx = graph.begin_write();
    cypher::session::execute_query(tx,
                                   "UNWIND range(0, 999) AS i CREATE (:User {id: i, name: 'u' + "
                                   "toString(i), group: CASE WHEN i % 10 < 3 THEN 7 ELSE i END})",
                                   {});
    tx.commit();
  }
  for (const char* text :
       {"CREATE INDEX FOR (u:User) ON (u.id)", "CREATE INDEX FOR (u:User) ON (u.group)"}) {
    core::WriteTx tx = graph.begin_write();
    cypher::session::execute_query(tx, text, {});
    tx.commit();
  }
}

TestServerOptions users_options() {
  TestServerOptions options;
  options.populate_shared = populate_users;
  return options;
}

struct PlanCase {
  const char* text;
  bool cheap;
};

TEST(BoltInlineRead, OnlyBoundedPlansQualify) {
  libraries::register_libraries();
  core::SharedGraph graph{core::GraphStore()};
  populate_users(graph);
  const PlanCase cases[] = {
      {"RETURN 1", true},
      {"RETURN $x AS x", true},
      {"RETURN $x + 1 AS y, toString($x) AS s, coalesce($x, 0) AS c", true},
      {"MATCH (n:User {id: $id}) RETURN n", true},
      {"MATCH (n:User) WHERE n.id = $id RETURN n.name, n.id * 2", true},
      {"MATCH (n:User {id: $id}) WHERE n.name STARTS WITH 'u' RETURN n LIMIT 1", true},
      {"MATCH (n) WHERE id(n) = $id RETURN labels(n)", true},
      // Loops over the graph, over lists or over what a pattern finds.
      {"MATCH (n) RETURN n", false},
      {"MATCH (n:User) RETURN count(n)", false},
      {"MATCH (n:User {name: $name}) RETURN n", false},
      {"MATCH (n:User) WHERE n.id IN $ids RETURN n", false},
      {"MATCH (n:User {id: $id})-->(m) RETURN m", false},
      {"MATCH (n:User {id: $id}) RETURN DISTINCT n.name", false},
      {"MATCH (n:User {id: $id}) RETURN n ORDER BY n.name", false},
      {"UNWIND $xs AS x RETURN x", false},
      {"RETURN [x IN range(1, 1000000) | x] AS xs", false},
      {"RETURN reduce(s = 0, x IN $xs | s + x) AS s", false},
      {"RETURN size(range(1, 100000000)) AS n", false},
      {"RETURN $s =~ $p AS m", false},
      {"MATCH (n:User {id: $id}) RETURN EXISTS { (n)-->() } AS e", false},
      {"MATCH (n:User {id: $id}) RETURN COUNT { (n)-->() } AS c", false},
      // Not a plain read.
      {"EXPLAIN RETURN 1", false},
      {"PROFILE RETURN 1", false},
      {"CREATE (n:User) RETURN n", false},
      {"MATCH (n:User {id: $id}) SET n.seen = true RETURN n", false},
  };
  for (const PlanCase& c : cases) {
    core::UnregisteredReadView view(graph);
    const cypher::session::PreparedQuery q = cypher::session::prepare_query(view, c.text, {});
    EXPECT_EQ(statement::is_cheap_read(q), c.cheap) << c.text;
  }
}

// Every message the client gets for the requests, in order, as text; sent in one write.
std::vector<std::string> exchange(TestBoltClient& c, const std::vector<PS>& requests,
                                  std::size_t answers) {
  std::vector<std::uint8_t> bytes;
  for (const PS& r : requests) {
    std::vector<std::uint8_t> one = c.message_bytes(r);
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  c.send_raw(bytes);
  std::vector<std::string> out;
  while (out.size() < answers) {
    std::optional<PS> m = c.receive();
    if (!m) break;
    // Timings differ from run to run.
    if (tag_of(*m) == kSuccessTag) {
      PS::Map kept;
      for (const auto& [k, v] : metadata_of(*m)) {
        if (k != "t_first" && k != "t_last" && !k.ends_with("_time")) kept.emplace_back(k, v);
      }
      out.push_back("SUCCESS " + packstream::debug_text(PS::map(std::move(kept))));
    } else {
      out.push_back(packstream::debug_text(*m));
    }
    if (tag_of(*m) == kRecordTag) ++answers;  // records come on top of the answers counted
  }
  return out;
}

struct Exchange {
  const char* what;
  std::vector<PS> requests;
  std::size_t answers;  // summaries, failures and IGNORED; records are counted on top
};

// Each exchange on a warm plan cache, against a server answering cheap reads inline and one that
// sends everything to the blocking pool: the client sees the same answers either way.
TEST(BoltInlineRead, AnswersAsThePoolDoes) {
  const PS run_x = TestBoltClient::run_message("RETURN $x AS x", params({{"x", PS::integer(5)}}));
  const PS point = TestBoltClient::run_message("MATCH (n:User {id: $id}) RETURN n.name AS name",
                                               params({{"id", PS::integer(42)}}));
  const PS group = TestBoltClient::run_message("MATCH (n:User {group: 7}) RETURN n.id AS id");
  const PS zero = TestBoltClient::run_message("RETURN 1 / $z AS q", params({{"z", PS::integer(0)}}));
  const PS pull = TestBoltClient::pull_message();
  const std::vector<Exchange> exchanges = {
      {"parameter", {run_x, pull}, 2},
      {"point read", {point, pull}, 2},
      {"no match", {TestBoltClient::run_message("MATCH (n:User {id: 5000}) RETURN n"), pull}, 2},
      // 300 records: more than one inline turn holds, the pool sends the rest.
      {"long stream", {group, pull}, 2},
      {"bounded pulls", {group, TestBoltClient::pull_message(100), TestBoltClient::pull_message(250)},
       3},
      {"bounded then reset", {group, TestBoltClient::pull_message(2), reset(), run_x, pull}, 5},
      {"failure", {zero, pull, run_x, pull, reset(), run_x, pull}, 7},
      {"two in one write", {run_x, pull, point, pull}, 4},
  };
  TestServerOptions inline_options = users_options();
  TestServerOptions pool_options = users_options();
  pool_options.inline_read_budget.reset();
  TestBoltServer inline_server(inline_options);
  TestBoltServer pool_server(pool_options);
  for (const Exchange& e : exchanges) {
    TestBoltClient a(inline_server.port());
    a.login();
    TestBoltClient b(pool_server.port());
    b.login();
    // Each side twice, the first compiling: the plan cache keeps one plan per text, the one of
    // the schema that compiled it last, so the inline side goes second.
    exchange(b, e.requests, e.answers);
    const InlineReadCounts pool_before = inline_read_counts();
    const std::vector<std::string> expected = exchange(b, e.requests, e.answers);
    EXPECT_EQ(inline_read_counts().started, pool_before.started) << e.what;
    exchange(a, e.requests, e.answers);
    const InlineReadCounts before = inline_read_counts();
    EXPECT_EQ(exchange(a, e.requests, e.answers), expected) << e.what;
    EXPECT_GT(inline_read_counts().started, before.started) << e.what;
  }
}

TEST(BoltInlineRead, HonoursTheDeadline) {
  TestServerOptions options;
  options.query_timeout = 0ms;
  TestBoltServer server(options);
  TestBoltClient c(server.port());
  c.login();
  const PS::Map x = params({{"x", PS::integer(1)}});
  c.run_pull("RETURN $x AS x", x);  // compiles the plan
  c.send(reset());
  ASSERT_TRUE(c.receive());
  const InlineReadCounts before = inline_read_counts();
  std::vector<PS> answers = c.run_pull("RETURN $x AS x", x);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(tag_of(answers[0]), kSuccessTag);
  EXPECT_EQ(failure_code(answers[1]), "Neo.TransientError.Transaction.TransactionTimedOut");
  EXPECT_NE(failure_message(answers[1]).find("timed out"), std::string::npos);
  // Its own deadline, not the inline budget: the read was not started again on the pool.
  EXPECT_EQ(inline_read_counts().started, before.started + 1);
  EXPECT_EQ(inline_read_counts().restarted, before.restarted);
  c.send(reset());
  std::optional<PS> r = c.receive();
  ASSERT_TRUE(r);
  EXPECT_EQ(tag_of(*r), kSuccessTag);
}

TEST(BoltInlineRead, WorkOverTheBudgetStartsAgainOnThePool) {
  TestServerOptions options = users_options();
  options.inline_read_budget = 0us;
  TestBoltServer server(options);
  TestBoltClient c(server.port());
  c.login();
  const PS::Map id = params({{"id", PS::integer(7)}});
  c.run_pull("MATCH (n:User {id: $id}) RETURN n.name AS name", id);
  const InlineReadCounts before = inline_read_counts();
  std::vector<PS> answers = c.run_pull("MATCH (n:User {id: $id}) RETURN n.name AS name", id);
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(record_values(answers[1]).at(0).as_string(), "u7");
  EXPECT_EQ(tag_of(answers[2]), kSuccessTag);
  EXPECT_EQ(inline_read_counts().started, before.started + 1);
  EXPECT_EQ(inline_read_counts().restarted, before.restarted + 1);
}

TEST(BoltInlineRead, ExpensiveAndTransactionalStatementsStayOnThePool) {
  TestBoltServer server(users_options());
  TestBoltClient c(server.port());
  c.login();
  for (const char* text : {"MATCH (n:User) RETURN count(n) AS c", "UNWIND range(1, 3) AS x RETURN x",
                           "MATCH (n:User {id: 1})-->(m) RETURN m"}) {
    c.run_pull(text);
    const InlineReadCounts before = inline_read_counts();
    std::vector<PS> answers = c.run_pull(text);
    ASSERT_FALSE(answers.empty()) << text;
    EXPECT_EQ(tag_of(answers.back()), kSuccessTag) << text;
    EXPECT_EQ(inline_read_counts().started, before.started) << text;
  }
  // Inside an explicit transaction.
  c.run_pull("RETURN 1 AS one");
  c.send(PS::structure(kBeginTag, {PS::map({})}));
  ASSERT_TRUE(c.receive());
  const InlineReadCounts before = inline_read_counts();
  std::vector<PS> answers = c.run_pull("RETURN 1 AS one");
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(inline_read_counts().started, before.started);
}

// COMMIT and ROLLBACK of a read transaction with nothing open end only its snapshot, on the I/O
// thread; with a result left open (or in a write transaction) they go to the pool. Either way the
// answers are the same and every reader slot comes back: more transactions than there are slots
// run one after another, each ending its own way.
TEST(BoltInlineRead, ReadTransactionsEndAndGiveTheirSlotBack) {
  TestBoltServer server(users_options());
  TestBoltClient c(server.port());
  c.login();
  PS::Map read_mode;
  read_mode.emplace_back("mode", PS::string("r"));
  struct Ending {
    const char* what;
    bool read_mode;
    bool leave_open;  // RUN without PULL: the result stays open at the end
    std::uint8_t tag;  // kCommitTag or kRollbackTag
  };
  const Ending endings[] = {
      {"read, commit", true, false, kCommitTag},
      {"read, rollback", true, false, kRollbackTag},
      {"read, result open, commit", true, true, kCommitTag},
      {"read, result open, rollback", true, true, kRollbackTag},
      {"write, commit", false, false, kCommitTag},
      {"write, rollback", false, false, kRollbackTag},
  };
  const PS::Map id = params({{"id", PS::integer(5)}});
  for (std::size_t round = 0; round < core::ReaderSlots::kMaxReaders / 2 + 2; ++round) {
    for (const Ending& e : endings) {
      c.send(PS::structure(kBeginTag, {PS::map(e.read_mode ? read_mode : PS::Map{})}));
      std::optional<PS> begun = c.receive();
      ASSERT_TRUE(begun) << e.what;
      ASSERT_EQ(tag_of(*begun), kSuccessTag) << e.what;
      if (e.leave_open) {
        c.send(TestBoltClient::run_message("MATCH (n:User {id: $id}) RETURN n.name AS name", id));
        std::optional<PS> run = c.receive();
        ASSERT_TRUE(run);
        ASSERT_EQ(tag_of(*run), kSuccessTag) << e.what;
      } else {
        std::vector<PS> answers = c.run_pull("MATCH (n:User {id: $id}) RETURN n.name AS name", id);
        ASSERT_EQ(answers.size(), 3u) << e.what;
        EXPECT_EQ(record_values(answers[1]).at(0).as_string(), "u5") << e.what;
      }
      c.send(PS::structure(e.tag, {}));
      std::optional<PS> ended = c.receive();
      ASSERT_TRUE(ended) << e.what;
      ASSERT_EQ(tag_of(*ended), kSuccessTag) << e.what;
      if (e.tag == kCommitTag) {
        const PS* bookmark = meta(*ended, "bookmark");
        ASSERT_NE(bookmark, nullptr) << e.what;
        EXPECT_EQ(bookmark->as_string().rfind("FB:", 0), 0u) << e.what;
      } else {
        EXPECT_TRUE(metadata_of(*ended).empty()) << e.what;
      }
      // Back in READY: a second end is refused as before.
      c.send(PS::structure(e.tag, {}));
      std::optional<PS> again = c.receive();
      ASSERT_TRUE(again);
      EXPECT_EQ(tag_of(*again), kFailureTag) << e.what;
      c.send(reset());
      ASSERT_TRUE(c.receive());
    }
  }
  std::vector<PS> answers = c.run_pull("MATCH (n:User) RETURN count(n) AS c");
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(record_values(answers[1]).at(0).as_int(), 1000);
}

TEST(BoltInlineRead, WaitsForAReaderSlotOnThePool) {
  TestBoltServer server;
  TestBoltClient c(server.port());
  c.login();
  c.run_pull("RETURN 3 AS x");
  core::SharedGraph& graph = server.state().registry->default_database()->graph();
  std::vector<std::unique_ptr<core::ReadTx>> held;
  for (std::size_t i = 0; i < core::ReaderSlots::kMaxReaders; ++i) {
    held.push_back(std::make_unique<core::ReadTx>(graph.begin_read()));
  }
  auto answers = std::async(std::launch::async, [&] { return c.run_pull("RETURN 3 AS x"); });
  EXPECT_EQ(answers.wait_for(100ms), std::future_status::timeout);
  held.pop_back();
  std::vector<PS> got = answers.get();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(record_values(got[1]).at(0).as_int(), 3);
}

}  // namespace
}  // namespace lumivale::server::bolt::testing
