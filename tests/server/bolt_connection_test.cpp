// A real Bolt server on a loopback port, driven by a raw client: handshake and framing, the
// request state machine, RUN, PULL and DISCARD, the listener's limits.
#include <gtest/gtest.h>

#include "bolt_test_server.h"
#include "core/tx/read_view.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "cypher/session/parameterize_literals.h"
#include "cypher/session/plan_cache.h"
#include "server/bolt/pull.h"
#include "server/packstream/decode.h"
#include "server/registry/database_handle.h"
#include "server/registry/database_registry.h"

namespace lumivale::server::bolt::testing {
namespace {

PS hello() { return PS::structure(kHelloTag, {PS::map({})}); }
PS logon_basic(std::string user, std::string password) {
  PS::Map auth;
  auth.emplace_back("scheme", PS::string("basic"));
  auth.emplace_back("principal", PS::string(std::move(user)));
  auth.emplace_back("credentials", PS::string(std::move(password)));
  return PS::structure(kLogonTag, {PS::map(std::move(auth))});
}
PS reset() { return PS::structure(kResetTag, {}); }
PS discard(std::int64_t n) {
  PS::Map extra;
  extra.emplace_back("n", PS::integer(n));
  return PS::structure(kDiscardTag, {PS::map(std::move(extra))});
}

PS answer(TestBoltClient& c, const PS& request) {
  c.send(request);
  std::optional<PS> m = c.receive();
  EXPECT_TRUE(m.has_value());
  return m.value_or(PS());
}

std::vector<std::int64_t> int_column(const std::vector<PS>& messages) {
  std::vector<std::int64_t> out;
  for (const PS& m : messages) {
    if (tag_of(m) == kRecordTag) out.push_back(record_values(m).at(0).as_int());
  }
  return out;
}

class BoltConnectionTest : public ::testing::Test {
 protected:
  TestBoltServer server;
};

TEST_F(BoltConnectionTest, HandshakeAnswersAndRefusals) {
  {
    TestBoltClient c(server.port());
    EXPECT_EQ(c.handshake({0, 8, 8, 5}), (std::vector<std::uint8_t>{0, 0, 8, 5}));
  }
  {
    TestBoltClient c(server.port());
    EXPECT_EQ(c.handshake({0, 0, 4, 4}), (std::vector<std::uint8_t>{0, 0, 0, 0}));
    EXPECT_TRUE(c.closed_without_bytes());
  }
  {
    TestBoltClient c(server.port());
    c.send_raw({'G', 'E', 'T', ' ', '/',  ' ',  'H',  'T',  'T', 'P',
                '/', '1', '.', '1', '\r', '\n', '\r', '\n', 0,   0});
    EXPECT_TRUE(c.closed_without_bytes());
  }
}

TEST_F(BoltConnectionTest, BadStreamsCloseOnlyTheirConnection) {
  TestBoltClient good(server.port());
  good.login();
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<std::uint8_t> nested;
  for (int i = 0; i < 65; ++i) nested.push_back(0x91);  // 65 nested one-element lists
  nested.push_back(0x01);
  std::vector<std::uint8_t> nested_msg = {static_cast<std::uint8_t>(nested.size() >> 8),
                                          static_cast<std::uint8_t>(nested.size() & 0xFF)};
  nested_msg.insert(nested_msg.end(), nested.begin(), nested.end());
  nested_msg.push_back(0);
  nested_msg.push_back(0);
  std::vector<std::uint8_t> oversized;
  // 257 full chunks announce 16,777,215 + ... bytes: the cap is tested before a chunk is read.
  for (int i = 0; i < 256; ++i) {
    oversized.push_back(0xFF);
    oversized.push_back(0xFF);
    oversized.insert(oversized.end(), 65535, 0x01);
  }
  oversized.push_back(0x01);
  oversized.push_back(0x01);  // 257 more bytes: 16,777,217 in total
  const Case cases[] = {
      {"unknown tag", {0x00, 0x02, 0xB0, 0x70, 0x00, 0x00}},
      {"65 nested lists", nested_msg},
      {"cut chunk", {0x00, 0x10, 0xB1, 0x01}},
      {"not packstream", {0x00, 0x01, 0xC7, 0x00, 0x00}},
      {"oversized", oversized},
  };
  for (const Case& c : cases) {
    TestBoltClient bad(server.port());
    bad.login();
    if (std::string_view(c.name) == "cut chunk") {
      bad.send_raw(c.bytes);
      bad.send_raw({});  // the client goes away inside the chunk
    } else {
      bad.send_raw(c.bytes);
      EXPECT_TRUE(bad.closed_without_bytes()) << c.name;
    }
    std::vector<PS> r = good.run_pull("RETURN 1 AS x");
    ASSERT_EQ(r.size(), 3u) << c.name;
    EXPECT_EQ(int_column(r), std::vector<std::int64_t>{1}) << c.name;
  }
}

TEST_F(BoltConnectionTest, KeepAliveAndPipelinedRequests) {
  TestBoltClient c(server.port());
  c.login();
  c.send_raw({0, 0});  // keep-alive: never answered
  std::vector<PS> r = c.run_pull("UNWIND [1, 2, 3] AS x RETURN x");
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(int_column(r), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(keys_of(metadata_of(r[0])),
            (std::vector<std::string>{"fields", "t_first", "type", "qid", "db"}));
  EXPECT_EQ(meta(r[0], "fields")->as_list().at(0).as_string(), "x");
  EXPECT_EQ(meta(r[0], "db")->as_string(), "lumivale");
  const PS& summary = r.back();
  EXPECT_EQ(keys_of(metadata_of(summary)),
            (std::vector<std::string>{"has_more", "t_last", "type", "parsing_time", "planning_time",
                                      "plan_execution_time", "db"}));
  EXPECT_EQ(meta(summary, "type")->as_string(), "r");
}

TEST_F(BoltConnectionTest, StateMachine) {
  TestBoltClient c(server.port());
  ASSERT_EQ(c.handshake(), (std::vector<std::uint8_t>{0, 0, 8, 5}));
  EXPECT_EQ(tag_of(answer(c, hello())), kSuccessTag);
  PS h = answer(c, hello());  // a second HELLO before LOGON is fine
  ASSERT_EQ(tag_of(h), kSuccessTag);
  EXPECT_EQ(keys_of(metadata_of(h)),
            (std::vector<std::string>{"server", "connection_id", "hints", "patch_bolt"}));
  EXPECT_EQ(meta(h, "server")->as_string(), "Lumivale/0.8.2");
  EXPECT_EQ(meta(h, "connection_id")->as_string().rfind("lumivale-", 0), 0u);
  // PULL before LOGON: unexpected, state unchanged.
  PS p = answer(c, TestBoltClient::pull_message());
  EXPECT_EQ(failure_message(p), "unexpected PULL");
  EXPECT_EQ(tag_of(answer(c, logon_basic("anyone", "anything"))), kSuccessTag);  // no users
  EXPECT_EQ(failure_message(answer(c, hello())), "unexpected HELLO");
  // Still READY: a RUN works; a bad statement enters FAILED, where all but RESET is IGNORED.
  PS bad = answer(c, TestBoltClient::run_message("MATCH ("));
  EXPECT_EQ(failure_code(bad), "Neo.ClientError.Statement.SyntaxError");
  EXPECT_EQ(tag_of(answer(c, TestBoltClient::run_message("RETURN 1"))), kIgnoredTag);
  EXPECT_EQ(tag_of(answer(c, TestBoltClient::pull_message())), kIgnoredTag);
  EXPECT_EQ(tag_of(answer(c, hello())), kIgnoredTag);
  EXPECT_EQ(tag_of(answer(c, reset())), kSuccessTag);
  std::vector<PS> r = c.run_pull("RETURN 1");
  ASSERT_EQ(r.size(), 3u);
  // "RETURN 1" is normalised to a parameter; its column keeps the text the client wrote.
  EXPECT_EQ(meta(r[0], "fields")->as_list().at(0).as_string(), "1");
  // No result open: PULL in READY is unexpected, DISCARD too.
  EXPECT_EQ(failure_message(answer(c, TestBoltClient::pull_message())), "unexpected PULL");
  EXPECT_EQ(failure_message(answer(c, discard(-1))), "unexpected DISCARD");
  // A second BEGIN inside the transaction is unexpected and leaves it open; RESET drops it.
  EXPECT_EQ(tag_of(answer(c, PS::structure(kBeginTag, {PS::map({})}))), kSuccessTag);
  EXPECT_EQ(failure_message(answer(c, PS::structure(kBeginTag, {PS::map({})}))),
            "unexpected BEGIN");
  EXPECT_EQ(tag_of(answer(c, reset())), kSuccessTag);
  EXPECT_EQ(failure_message(answer(c, PS::structure(kCommitTag, {}))), "unexpected COMMIT");
  // LOGOFF back to AUTHENTICATION.
  EXPECT_EQ(tag_of(answer(c, PS::structure(kLogoffTag, {}))), kSuccessTag);
  EXPECT_EQ(failure_message(answer(c, TestBoltClient::run_message("RETURN 1"))), "unexpected RUN");
}

TEST(BoltAuthentication, SchemesAndPerStatementRole) {
  TestServerOptions options;
  options.user = std::make_pair(std::string("admin"), std::string("pw"));
  TestBoltServer server(options);
  struct Case {
    PS::Map auth;
    std::string message;
  };
  auto auth = [](std::initializer_list<std::pair<const char*, const char*>> entries) {
    PS::Map m;
    for (auto [k, v] : entries) m.emplace_back(k, PS::string(v));
    return m;
  };
  const Case cases[] = {
      {auth({{"scheme", "basic"}, {"principal", "admin"}, {"credentials", "wrong"}}),
       "invalid principal or credentials"},
      {auth({{"scheme", "basic"}, {"principal", "nobody"}, {"credentials", "pw"}}),
       "invalid principal or credentials"},
      {auth({{"scheme", "basic"}, {"principal", "admin"}}), "invalid principal or credentials"},
      {auth({{"scheme", "none"}}), "authentication required"},
      {auth({}), "authentication required"},
      {auth({{"scheme", "Basic"}, {"principal", "admin"}, {"credentials", "pw"}}),
       "unsupported auth scheme: Basic"},
  };
  for (const Case& k : cases) {
    TestBoltClient c(server.port());
    ASSERT_EQ(c.handshake().size(), 4u);
    PS r = answer(c, PS::structure(kLogonTag, {PS::map(k.auth)}));
    EXPECT_EQ(failure_code(r), "Neo.ClientError.Security.Unauthorized") << k.message;
    EXPECT_EQ(failure_message(r), k.message);
    // RESET from a failed LOGON goes back to AUTHENTICATION.
    EXPECT_EQ(tag_of(answer(c, reset())), kSuccessTag);
    EXPECT_EQ(failure_message(answer(c, TestBoltClient::run_message("RETURN 1"))),
              "unexpected RUN");
  }
  TestBoltClient c(server.port());
  c.login(std::make_pair(std::string("admin"), std::string("pw")));
  EXPECT_EQ(int_column(c.run_pull("RETURN 7 AS x")), std::vector<std::int64_t>{7});
  // The user is removed: the next statement finds no role.
  server.state().auth->remove_user("admin");
  server.state().auth->add_user("other", "pw2", auth::Role::ADMIN);
  PS r = answer(c, TestBoltClient::run_message("RETURN 1"));
  EXPECT_EQ(failure_message(r), "authentication required");
}

TEST_F(BoltConnectionTest, RouteAdvertisesTheListenAddressBeforeLogon) {
  TestBoltClient c(server.port());
  ASSERT_EQ(c.handshake().size(), 4u);
  auto route = [&](std::optional<std::string> db) {
    return PS::structure(kRouteTag, {PS::map({}), PS::list({}), db ? PS::string(*db) : PS::null()});
  };
  PS r = answer(c, route(std::nullopt));
  ASSERT_EQ(tag_of(r), kSuccessTag);
  const PS::Map& rt = meta(r, "rt")->as_map();
  EXPECT_EQ(keys_of(rt), (std::vector<std::string>{"ttl", "db", "servers"}));
  EXPECT_EQ(rt[1].second.as_string(), "lumivale");
  const PS::List& servers = rt[2].second.as_list();
  ASSERT_EQ(servers.size(), 3u);
  EXPECT_EQ(servers[0].as_map()[0].second.as_string(), "WRITE");
  EXPECT_EQ(servers[0].as_map()[1].second.as_list().at(0).as_string(),
            "127.0.0.1:" + std::to_string(server.port()));
  PS missing = answer(c, route("nope"));
  EXPECT_EQ(failure_code(missing), "Neo.ClientError.Database.DatabaseNotFound");
  EXPECT_EQ(failure_message(missing), "database 'nope' not found");
  // "unexpected" and DatabaseNotFound answers of ROUTE leave the state: HELLO still works.
  EXPECT_EQ(tag_of(answer(c, hello())), kSuccessTag);
}

TEST_F(BoltConnectionTest, BatchesQidsAndDiscard) {
  TestBoltClient c(server.port());
  c.login();
  c.send(TestBoltClient::run_message("UNWIND [1, 2, 3, 4, 5] AS x RETURN x"));
  PS run = *c.receive();
  EXPECT_EQ(meta(run, "qid")->as_int(), 0);
  std::vector<std::int64_t> seen;
  for (;;) {
    c.send(TestBoltClient::pull_message(2));
    std::vector<PS> batch;
    for (;;) {
      PS m = *c.receive();
      batch.push_back(m);
      if (tag_of(m) != kRecordTag) break;
    }
    for (auto v : int_column(batch)) seen.push_back(v);
    const PS& last = batch.back();
    ASSERT_EQ(tag_of(last), kSuccessTag) << packstream::debug_text(last);
    if (!meta(last, "has_more")->as_bool()) {
      EXPECT_TRUE(meta(last, "t_last"));  // the summary
      break;
    }
    EXPECT_EQ(metadata_of(last).size(), 1u);
  }
  EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 2, 3, 4, 5}));

  // Two open results, pulled by qid; a missing qid fails.
  c.send(TestBoltClient::run_message("RETURN 1 AS a"));
  EXPECT_EQ(meta(*c.receive(), "qid")->as_int(), 1);
  c.send(TestBoltClient::run_message("RETURN 2 AS a"));
  EXPECT_EQ(meta(*c.receive(), "qid")->as_int(), 2);
  c.send(TestBoltClient::pull_message(-1, 1));
  EXPECT_EQ(record_values(*c.receive()).at(0).as_int(), 1);
  EXPECT_EQ(tag_of(*c.receive()), kSuccessTag);
  // DISCARD of part of the other leaves it open; of the rest finishes it.
  c.send(TestBoltClient::run_message("UNWIND [1, 2, 3, 4, 5, 6, 7, 8, 9, 10] AS x RETURN x"));
  EXPECT_EQ(meta(*c.receive(), "qid")->as_int(), 3);
  EXPECT_TRUE(meta(answer(c, discard(4)), "has_more")->as_bool());
  c.send(TestBoltClient::pull_message(1));
  EXPECT_EQ(record_values(*c.receive()).at(0).as_int(), 5);
  EXPECT_TRUE(meta(*c.receive(), "has_more")->as_bool());
  EXPECT_FALSE(meta(answer(c, discard(-1)), "has_more")->as_bool());
  PS missing = answer(c, TestBoltClient::pull_message(-1, 42));
  EXPECT_EQ(failure_message(missing), "no pending result for qid");
  EXPECT_EQ(tag_of(answer(c, TestBoltClient::pull_message())), kIgnoredTag);
}

TEST_F(BoltConnectionTest, BoundedPullKeepsTheStreamOpen) {
  TestBoltClient c(server.port());
  c.login();
  const std::uint64_t before = stream_rows_pulled();
  // 1,000,000 rows counting up from 1.
  std::string hundred = "[";
  for (int i = 0; i < 100; ++i) hundred += (i ? ", " : "") + std::to_string(i);
  hundred += "]";
  c.send(TestBoltClient::run_message("UNWIND " + hundred + " AS a UNWIND " + hundred +
                                     " AS b UNWIND " + hundred +
                                     " AS c RETURN a * 10000 + b * 100 + c + 1 AS x"));
  ASSERT_EQ(tag_of(*c.receive()), kSuccessTag);
  c.send(TestBoltClient::pull_message(1000));
  std::int64_t records = 0;
  for (;;) {
    PS m = *c.receive();
    if (tag_of(m) != kRecordTag) {
      EXPECT_TRUE(meta(m, "has_more")->as_bool());
      break;
    }
    ++records;
  }
  EXPECT_EQ(records, 1000);
  EXPECT_LE(stream_rows_pulled() - before, 2000u);
  // The rest streams on from where the batch stopped.
  c.send(TestBoltClient::pull_message(-1));
  std::int64_t next = 1001, count = 0;
  for (;;) {
    PS m = *c.receive();
    if (tag_of(m) != kRecordTag) {
      EXPECT_FALSE(meta(m, "has_more")->as_bool());
      break;
    }
    if (record_values(m).at(0).as_int() != next++) break;
    ++count;
  }
  EXPECT_EQ(count, 999000);
}

// Every accepted connection takes the next number of one process-wide counter, and a connection
// that goes away inside a write transaction leaves nothing of it, not even the writer lock.
TEST_F(BoltConnectionTest, ConnectionIdsCountUpAndADroppedTransactionLeavesNothing) {
  auto id_of = [&](TestBoltClient& c) {
    c.handshake();
    const PS h = answer(c, hello());
    const std::string id = meta(h, "connection_id")->as_string();
    EXPECT_EQ(id.rfind("lumivale-", 0), 0u) << id;
    return std::stoull(id.substr(9));
  };
  std::optional<TestBoltClient> first(std::in_place, server.port());
  const std::uint64_t n = id_of(*first);
  TestBoltClient second(server.port());
  EXPECT_EQ(id_of(second), n + 1);
  EXPECT_EQ(tag_of(answer(second, logon_basic("anyone", "anything"))), kSuccessTag);

  EXPECT_EQ(tag_of(answer(*first, logon_basic("anyone", "anything"))), kSuccessTag);
  EXPECT_EQ(tag_of(answer(*first, PS::structure(kBeginTag, {PS::map({})}))), kSuccessTag);
  std::vector<PS> made = first->run_pull("CREATE (:Dropped) RETURN 1 AS one");
  ASSERT_EQ(made.size(), 3u) << packstream::debug_text(made.back());
  first.reset();  // the client goes away without COMMIT
  // An autocommit write needs the writer lock the dropped transaction held.
  std::vector<PS> after = second.run_pull("CREATE (:After) RETURN 1 AS one");
  ASSERT_EQ(after.size(), 3u) << packstream::debug_text(after.back());
  EXPECT_EQ(int_column(second.run_pull("MATCH (n:Dropped) RETURN count(n) AS n")),
            std::vector<std::int64_t>{0});
  EXPECT_EQ(int_column(second.run_pull("MATCH (n:After) RETURN count(n) AS n")),
            std::vector<std::int64_t>{1});
}

TEST_F(BoltConnectionTest, WritesCommitWithBookmarkAndCounters) {
  TestBoltClient c(server.port());
  c.login();
  std::vector<PS> r = c.run_pull("CREATE (:P {a: 1}) RETURN 5 AS five");
  ASSERT_EQ(r.size(), 3u) << packstream::debug_text(r.back());
  EXPECT_EQ(meta(r[0], "type")->as_string(), "rw");
  const PS& s = r.back();
  EXPECT_EQ(keys_of(metadata_of(s)),
            (std::vector<std::string>{"has_more", "t_last", "type", "nodes-created",
                                      "properties-set", "labels-added", "parsing_time",
                                      "planning_time", "plan_execution_time", "db", "bookmark",
                                      "contains_updates", "stats"}));
  const std::string bookmark = meta(s, "bookmark")->as_string();
  EXPECT_EQ(bookmark.rfind("FB:", 0), 0u);
  // A failing write leaves graph and bookmark alone.
  std::vector<PS> f = c.run_pull("CREATE (:P {a: 2}) RETURN 9223372036854775807 + 1");
  EXPECT_EQ(failure_code(f[0]), "Neo.ClientError.Statement.TypeError");
  EXPECT_EQ(tag_of(answer(c, reset())), kSuccessTag);
  std::vector<PS> n = c.run_pull("MATCH (p:P) RETURN count(p) AS n");
  EXPECT_EQ(int_column(n), std::vector<std::int64_t>{1});
  EXPECT_EQ(meta(n.back(), "bookmark")->as_string(), bookmark);
  // Read access refuses what the plan says writes.
  PS::Map extra;
  extra.emplace_back("mode", PS::string("r"));
  c.send(TestBoltClient::run_message("CREATE ()", {}, std::move(extra)));
  PS refused = *c.receive();
  EXPECT_EQ(failure_code(refused), "Neo.ClientError.Statement.AccessMode");
  EXPECT_EQ(failure_message(refused), "writing in read access mode not allowed");
}

// Statements inside an explicit transaction take their plans from the process's plan cache under
// their literal-normalised text, answer for their own literals and keep the column names as the
// client wrote them.
TEST_F(BoltConnectionTest, TransactionStatementsUseThePlanCache) {
  TestBoltClient c(server.port());
  c.login();
  ASSERT_EQ(tag_of(c.run_pull("UNWIND range(1, 10) AS i CREATE (:TxCache {v: i})").back()),
            kSuccessTag);
  core::SharedGraph& graph = server.state().registry->default_database()->graph();
  const auto stamp = [&] {
    return *cypher::session::plan_stamp(core::UnregisteredReadView(graph));
  };
  const std::string normalized = cypher::session::parameterize_literals(
                                     "MATCH (n:TxCache) WHERE n.v > 3 RETURN count(n) AS c, 7")
                                     .text;
  cypher::session::PlanCache& cache = cypher::session::process_plan_cache();
  ASSERT_EQ(cache.get(normalized, stamp()), nullptr);

  EXPECT_EQ(tag_of(answer(c, PS::structure(kBeginTag, {PS::map({})}))), kSuccessTag);
  struct Case {
    int bound;
    std::int64_t count;
  };
  cypher::session::PlanCache::Plan plan;
  for (const Case k : {Case{3, 7}, Case{8, 2}, Case{9, 1}}) {
    std::vector<PS> r = c.run_pull("MATCH (n:TxCache) WHERE n.v > " + std::to_string(k.bound) +
                                   " RETURN count(n) AS c, 7");
    ASSERT_EQ(r.size(), 3u) << k.bound << packstream::debug_text(r.front());
    const PS::List& fields = meta(r[0], "fields")->as_list();
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[0].as_string(), "c");
    EXPECT_EQ(fields[1].as_string(), "7");
    EXPECT_EQ(record_values(r[1]).at(0).as_int(), k.count) << k.bound;
    EXPECT_EQ(record_values(r[1]).at(1).as_int(), 7);
    // The first statement stored the plan; the others took it.
    if (!plan) plan = cache.get(normalized, stamp());
    ASSERT_NE(plan, nullptr);
    EXPECT_EQ(cache.get(normalized, stamp()), plan);
  }
  EXPECT_EQ(tag_of(answer(c, PS::structure(kCommitTag, {}))), kSuccessTag);
}

TEST_F(BoltConnectionTest, EngineErrorsAndParameters) {
  TestBoltClient c(server.port());
  c.login();
  struct Case {
    const char* query;
    const char* code;
  };
  const Case cases[] = {
      {"RETURN $p", "Neo.ClientError.Statement.ParameterMissing"},
      {"RETURN 9223372036854775807 + 1", "Neo.ClientError.Statement.TypeError"},
      {"MATCH (", "Neo.ClientError.Statement.SyntaxError"},
  };
  for (const Case& k : cases) {
    std::vector<PS> r = c.run_pull(k.query);
    // A read fails when PULL runs it, a statement that does not compile at RUN.
    auto failed =
        std::find_if(r.begin(), r.end(), [](const PS& m) { return tag_of(m) == kFailureTag; });
    ASSERT_NE(failed, r.end()) << k.query;
    EXPECT_EQ(failure_code(*failed), k.code) << k.query;
    EXPECT_EQ(tag_of(answer(c, reset())), kSuccessTag);
  }
  PS::Map params;
  params.emplace_back("x", PS::integer(-9223372036854775807LL - 1));
  params.emplace_back("s", PS::string("Grüße"));
  std::vector<PS> r = c.run_pull("RETURN $x AS x, $s AS s", std::move(params));
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(record_values(r[1]).at(0).as_int(), -9223372036854775807LL - 1);
  EXPECT_EQ(record_values(r[1]).at(1).as_string(), "Grüße");
}

TEST(BoltTimeBounds, HandshakeAndIdleLimits) {
  TestServerOptions options;
  options.handshake_timeout = std::chrono::milliseconds(200);
  options.idle_timeout = std::chrono::milliseconds(400);
  TestBoltServer server(options);
  {
    TestBoltClient silent(server.port());
    const auto t = std::chrono::steady_clock::now();
    EXPECT_TRUE(silent.closed_without_bytes());
    EXPECT_LT(std::chrono::steady_clock::now() - t, std::chrono::seconds(2));
  }
  TestBoltClient idle(server.port());
  idle.login();
  // Keep-alives restart the idle limit: this connection outlives it several times over.
  for (int i = 0; i < 6; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    idle.send_raw({0, 0});
  }
  EXPECT_EQ(int_column(idle.run_pull("RETURN 4 AS x")), std::vector<std::int64_t>{4});
  // A message begun and never finished counts against the limit as a whole.
  idle.send_raw({0x00, 0x10, 0xB3});
  EXPECT_TRUE(idle.closed_without_bytes());
}

// A shorter limit than the one before on the same connection still ends a silent transaction on
// time: the second transaction's lock goes after ~150 ms, not at the first one's 20 s.
TEST_F(BoltConnectionTest, EachTransactionsOwnLimitEndsItWhenItsClientIsSilent) {
  TestBoltClient c(server.port());
  c.login();
  auto begin = [](std::int64_t limit_ms) {
    PS::Map extra;
    extra.emplace_back("tx_timeout", PS::integer(limit_ms));
    return PS::structure(kBeginTag, {PS::map(std::move(extra))});
  };
  EXPECT_EQ(tag_of(answer(c, begin(20000))), kSuccessTag);
  EXPECT_EQ(c.run_pull("CREATE (:Kept)").size(), 2u);
  EXPECT_EQ(tag_of(answer(c, PS::structure(kCommitTag, {}))), kSuccessTag);
  EXPECT_EQ(tag_of(answer(c, begin(150))), kSuccessTag);
  EXPECT_EQ(c.run_pull("CREATE (:Dropped)").size(), 2u);
  TestBoltClient other(server.port());
  other.login();
  const auto t = std::chrono::steady_clock::now();
  EXPECT_EQ(tag_of(other.run_pull("CREATE (:Other)").back()), kSuccessTag);
  EXPECT_LT(std::chrono::steady_clock::now() - t, std::chrono::seconds(10));
  EXPECT_EQ(failure_code(answer(c, PS::structure(kCommitTag, {}))),
            "Neo.TransientError.Transaction.TransactionTimedOut");
  EXPECT_EQ(int_column(other.run_pull("MATCH (n) RETURN count(n) AS n")),
            std::vector<std::int64_t>{2});
}

// A client that sends many statements without reading: answers the socket cannot take at once
// wait for it, whole and in order, and every statement is answered once the client reads.
TEST_F(BoltConnectionTest, AnswersToAClientThatDoesNotReadArriveWholeAndInOrder) {
  TestBoltClient c(server.port());
  c.set_receive_buffer(16384);
  c.login();
  constexpr int kStatements = 600;
  for (int i = 0; i < kStatements; ++i) {
    PS::Map params;
    params.emplace_back("n", PS::integer(3000 + i));
    std::vector<std::uint8_t> bytes =
        c.message_bytes(TestBoltClient::run_message("UNWIND range(1, $n) AS x RETURN x", params));
    std::vector<std::uint8_t> pull = c.message_bytes(TestBoltClient::pull_message());
    bytes.insert(bytes.end(), pull.begin(), pull.end());
    c.send_raw(bytes);
    // Mostly one statement at a time, as a driver sends them.
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  for (int i = 0; i < kStatements; ++i) {
    EXPECT_EQ(c.count_records(), std::make_pair(std::uint64_t{0}, kSuccessTag)) << i;
    ASSERT_EQ(c.count_records(), std::make_pair(std::uint64_t(3000 + i), kSuccessTag)) << i;
  }
  EXPECT_EQ(int_column(c.run_pull("RETURN 7 AS x")), std::vector<std::int64_t>{7});
}

TEST_F(BoltConnectionTest, AutoCommitWritesWaitForTheWriterLockUntilTheirDeadline) {
  TestBoltClient c(server.port());
  c.login();
  core::SharedGraph& graph = server.state().registry->default_database()->graph();
  {
    core::WriteTx holder = graph.begin_write();
    PS::Map extra;
    extra.emplace_back("tx_timeout", PS::integer(150));
    c.send(TestBoltClient::run_message("CREATE (:W)", {}, std::move(extra)));
    PS r = *c.receive();
    EXPECT_EQ(failure_code(r), "Neo.TransientError.Transaction.TransactionTimedOut");
    EXPECT_EQ(failure_message(r).rfind("transaction timed out after ", 0), 0u)
        << failure_message(r);
    EXPECT_EQ(tag_of(answer(c, reset())), kSuccessTag);
  }
  // Without a limit it waits as long as the holder needs, and no pool thread is parked meanwhile
  // (the other connection's statements go on).
  std::optional<core::WriteTx> holder(graph.begin_write());
  c.send(TestBoltClient::run_message("CREATE (:W)"));
  TestBoltClient other(server.port());
  other.login();
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(int_column(other.run_pull("RETURN 1 AS x")), std::vector<std::int64_t>{1});
  }
  holder.reset();
  EXPECT_EQ(tag_of(*c.receive()), kSuccessTag);
  EXPECT_EQ(int_column(c.run_pull("MATCH (w:W) RETURN count(w) AS n")),
            std::vector<std::int64_t>{1});
}

// Stopping the server while a statement runs on the blocking pool waits for that statement: the
// connection state it works on goes with the io_context (the sanitizer build shows any use after).
TEST(BoltShutdown, WaitsForAStatementStillRunning) {
  std::optional<TestBoltServer> server(std::in_place);
  TestBoltClient c(server->port());
  c.login();
  c.send(TestBoltClient::run_message(
      "UNWIND range(1, 1000000) AS x WITH x WHERE x % 7 = 0 RETURN count(*) AS n"));
  c.send(TestBoltClient::pull_message());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // However long the statement takes (a sanitizer build is many times slower), the reset
  // returns only once it has ended: nothing of the stopped server is left on the pool.
  server.reset();
  const auto idle = std::chrono::steady_clock::now();
  wait_for_blocking_tasks();
  EXPECT_LT(std::chrono::steady_clock::now() - idle, std::chrono::milliseconds(50));
}

// The acceptor is shared by its loop and whoever closes it, on several I/O threads: both go
// through its strand, and a loop spawned anywhere else is refused before it touches the acceptor.
TEST(BoltListener, TheAcceptLoopRunsOnItsAcceptorsStrandAndEndsWhenClosed) {
  boost::asio::io_context io;
  auto bound = boost::asio::co_spawn(io, bind_bolt_listener(io.get_executor(), "127.0.0.1:0"),
                                     boost::asio::use_future);
  io.run();
  io.restart();
  const std::shared_ptr<BoltAcceptor> acceptor = bound.get();
  const auto state = std::make_shared<BoltServerState>();
  state->loops = std::make_shared<ConnectionLoops>(1);
  std::exception_ptr off_strand;
  std::optional<std::exception_ptr> on_strand;
  boost::asio::co_spawn(io, bolt_accept_loop(acceptor, state),
                        [&](std::exception_ptr e) { off_strand = e; });
  boost::asio::co_spawn(acceptor->get_executor(), bolt_accept_loop(acceptor, state),
                        [&](std::exception_ptr e) { on_strand = e; });
  close_bolt_listener(acceptor);
  io.run();
  ASSERT_TRUE(off_strand);
  EXPECT_THROW(std::rethrow_exception(off_strand), std::logic_error);
  ASSERT_TRUE(on_strand.has_value()) << "the loop did not end when its acceptor closed";
  EXPECT_FALSE(*on_strand);
  EXPECT_FALSE(acceptor->is_open());
}

// Shutdown may stop the I/O threads before the listener's close (or the aborted accept's
// completion) has run: the waiting accept loop's frame then goes with the I/O context, after the
// connection loops are gone. Rounds of connections arriving and leaving, then that order.
TEST(BoltListener, AnAcceptLoopLeftWaitingHoldsNothingOfTheConnectionLoops) {
  for (int round = 0; round < 20; ++round) {
    std::optional<boost::asio::io_context> io(std::in_place);
    auto bound = boost::asio::co_spawn(*io, bind_bolt_listener(io->get_executor(), "127.0.0.1:0"),
                                       boost::asio::use_future);
    io->run();
    io->restart();
    std::shared_ptr<BoltAcceptor> acceptor = bound.get();
    const unsigned short port = acceptor->local_endpoint().port();
    const auto state = std::make_shared<BoltServerState>();
    state->registry = registry::DatabaseRegistry::in_memory(
        "lumivale", std::make_shared<core::SharedGraph>(core::GraphStore()));
    state->auth = auth::SharedAuthCatalog::create();
    state->loops = std::make_shared<ConnectionLoops>(2);
    boost::asio::co_spawn(acceptor->get_executor(), bolt_accept_loop(acceptor, state),
                          boost::asio::detached);
    std::thread runner([&] { io->run(); });
    for (int i = 0; i < 3; ++i) {
      TestBoltClient c(port);
      EXPECT_EQ(c.handshake(), (std::vector<std::uint8_t>{0, 0, 8, 5}));
    }
    // Every connection has ended: no loop counts one, however long the accept loop waits.
    bool idle = false;
    for (int i = 0; i < 500 && !idle; ++i) {
      idle = state->loops->connections(0) + state->loops->connections(1) == 0;
      if (!idle) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(idle) << "the waiting accept loop holds a place on a connection loop";
    // The close is posted, but the I/O stops at once; the loops go before the context.
    close_bolt_listener(acceptor);
    io->stop();
    runner.join();
    acceptor.reset();
    state->loops->close();
    io.reset();
  }
}

TEST(BoltListener, AllowListAndPermits) {
  {
    TestServerOptions options;
    IpNetwork ten;
    ten.address.bytes[0] = 10;
    ten.prefix = 8;
    options.allow_list = {ten};
    TestBoltServer server(options);
    TestBoltClient c(server.port());
    c.send_raw({0x60, 0x60, 0xB0, 0x17});
    EXPECT_TRUE(c.closed_without_bytes());
  }
  TestServerOptions options;
  options.permits = 2;
  TestBoltServer server(options);
  auto a = std::make_unique<TestBoltClient>(server.port());
  a->login();
  TestBoltClient b(server.port());
  b.login();
  {
    TestBoltClient third(server.port());
    EXPECT_TRUE(third.closed_without_bytes());
  }
  a.reset();  // one closes: a new one is served
  for (int attempt = 0; attempt < 50; ++attempt) {
    TestBoltClient d(server.port());
    if (d.handshake() == std::vector<std::uint8_t>{0, 0, 8, 5}) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << "no connection served after one closed";
}

// Sockets past the handshake that never log on are counted apart from the logged-on clients and
// closed once the handshake time-out (counted from their accept) has passed.
TEST(BoltListener, ConnectionsThatNeverLogOnKeepNoClientOut) {
  TestServerOptions options;
  options.permits = 2;
  options.handshake_timeout = std::chrono::milliseconds(500);
  TestBoltServer server(options);
  std::vector<std::unique_ptr<TestBoltClient>> silent;
  for (int i = 0; i < 6; ++i) {
    silent.push_back(std::make_unique<TestBoltClient>(server.port()));
    ASSERT_EQ(silent.back()->handshake(), (std::vector<std::uint8_t>{0, 0, 8, 5}));
  }
  TestBoltClient client(server.port());
  client.login();
  EXPECT_EQ(int_column(client.run_pull("RETURN 1 AS x")), std::vector<std::int64_t>{1});
  // A HELLO alone is no log-on either.
  silent.front()->send(PS::structure(kHelloTag, {PS::map({})}));
  ASSERT_TRUE(silent.front()->receive().has_value());
  const auto t = std::chrono::steady_clock::now();
  for (auto& s : silent) EXPECT_TRUE(s->closed_without_bytes(std::chrono::seconds(5)));
  EXPECT_LT(std::chrono::steady_clock::now() - t, std::chrono::seconds(3));
  // Their places at the door come back as their tasks end, just after the sockets close; the
  // logged-on client keeps its own.
  for (int i = 0; i < 200 && server.state().door->waiting() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(server.state().door->waiting(), 0U);
  EXPECT_EQ(server.state().door->connections(), 1U);
  // The logged-on client outlives them.
  EXPECT_EQ(int_column(client.run_pull("RETURN 2 AS x")), std::vector<std::int64_t>{2});
}

// A log-on that finds every client permit taken (another connection logged on after this one was
// accepted) is refused with a FAILURE, and the connection closes.
TEST(BoltListener, ALogOnPastTheClientLimitIsRefused) {
  TestServerOptions options;
  options.permits = 1;
  TestBoltServer server(options);
  TestBoltClient late(server.port());
  ASSERT_EQ(late.handshake(), (std::vector<std::uint8_t>{0, 0, 8, 5}));
  TestBoltClient first(server.port());
  first.login();
  late.send(PS::structure(kHelloTag, {PS::map({})}));
  ASSERT_TRUE(late.receive().has_value());
  PS::Map auth;
  auth.emplace_back("scheme", PS::string("none"));
  late.send(PS::structure(kLogonTag, {PS::map(std::move(auth))}));
  const std::optional<PS> refused = late.receive();
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(failure_message(*refused), "max connections reached (256)");
  EXPECT_TRUE(late.closed_without_bytes());
  EXPECT_EQ(int_column(first.run_pull("RETURN 1 AS x")), std::vector<std::int64_t>{1});
}

// While the engine works on a request for longer than the keep-alive interval (a quarter of the
// hint HELLO gives, here 1 s), empty chunks go out between messages, and only then: the answers
// around them arrive whole. Covers a read and a write answered in one trip, and a result left
// open behind its first record.
TEST(BoltTimeBounds, LongRequestsAreKeptAliveWithEmptyChunks) {
  TestServerOptions options;
  options.recv_timeout_hint = std::chrono::seconds(1);
  TestBoltServer server(options);
  TestBoltClient c(server.port());
  c.handshake();
  c.send(PS::structure(kHelloTag, {PS::map({})}));
  const std::optional<PS> h = c.receive();
  ASSERT_TRUE(h.has_value());
  const PS* hints = meta(*h, "hints");
  ASSERT_NE(hints, nullptr);
  EXPECT_EQ(hints->as_map().at(0).second.as_int(), 1);
  PS::Map auth;
  auth.emplace_back("scheme", PS::string("none"));
  c.send(PS::structure(kLogonTag, {PS::map(std::move(auth))}));
  ASSERT_TRUE(c.receive().has_value());

  EXPECT_EQ(int_column(c.run_pull("RETURN 1 AS x")), std::vector<std::int64_t>{1});
  EXPECT_EQ(c.keep_alives(), 0u);
  const struct {
    const char* query;
    std::int64_t n;
    std::vector<std::int64_t> want;
  } cases[] = {
      {"CALL apoc.util.sleep(1200) RETURN 7 AS x", -1, {7}},
      {"CALL apoc.util.sleep(1200) CREATE (n:Kept {x: 9}) RETURN n.x AS x", -1, {9}},
      {"UNWIND [1, 2] AS x CALL apoc.util.sleep(1200) RETURN x", 1, {1}},
  };
  for (const auto& k : cases) {
    const std::size_t before = c.keep_alives();
    const std::vector<PS> r = c.run_pull(k.query, {}, k.n);
    EXPECT_EQ(int_column(r), k.want) << k.query;
    EXPECT_GE(c.keep_alives() - before, 2u) << k.query;
  }
  // The rest of the last result comes whole behind the keep-alives.
  c.send(TestBoltClient::pull_message(-1, -1));
  std::vector<PS> rest;
  for (;;) {
    std::optional<PS> m = c.receive();
    ASSERT_TRUE(m.has_value());
    rest.push_back(*m);
    if (tag_of(*m) != kRecordTag) break;
  }
  EXPECT_EQ(int_column(rest), (std::vector<std::int64_t>{2})) << failure_message(rest.back());
}

}  // namespace
}  // namespace lumivale::server::bolt::testing
