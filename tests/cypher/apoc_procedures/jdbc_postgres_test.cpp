// apoc.load.jdbc against a private PostgreSQL server the test starts and stops: conversion by
// column type in the binary transfer format, extension types by name, the server's and libpq's
// error texts without the password, local-socket hosts refused, TLS demands honoured, and the
// statement's deadline cancelling the server's query.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cypher/apoc_procedures/jdbc/load_jdbc.h"
#include "cypher/csv/external_access.h"
#include "cypher/statement_deadline.h"
#include "platform/clock.h"
#include "tests/cypher/apoc_procedures/private_postgres.h"
#include "tests/cypher/statement_run_util.h"

using namespace lumivale;
using namespace lumivale::cypher;

namespace {

constexpr char kPassword[] = "Swordfish-7q";

TEST(JdbcPostgres, AgainstAPrivateServer) {
  const std::filesystem::path bin = lumivale::testing::PrivatePostgres::find_binaries();
  if (bin.empty()) {
    GTEST_SKIP() << "PostgreSQL server programs not found under /usr/lib/postgresql/*/bin; "
                    "install them with scripts/install-deps.sh (package postgresql)";
  }
  lumivale::testing::PrivatePostgres pg(bin);
  pg.exec(std::string("CREATE ROLE loader LOGIN PASSWORD '") + kPassword + "'");
  pg.exec("CREATE DATABASE shop OWNER loader");
  const std::string port = std::to_string(pg.port());
  const std::string base = "jdbc:postgresql://loader:" + std::string(kPassword) + "@127.0.0.1:" +
                           port + "/shop";
  core::GraphStore graph;
  const auto run = [&](const std::string& url, const std::string& sql,
                       std::optional<std::int64_t> timeout_ms = {}) {
    return cypher::testing::run_statement(
        graph, "CALL apoc.load.jdbc('" + url + "', \"" + sql + "\") YIELD row RETURN row",
        {.timeout_ms = timeout_ms});
  };
  ASSERT_EQ(run(base, "SELECT 1 AS one"), "({one: 1};)");
  EXPECT_EQ(run(base + "?connect_timeout=99999999999", "SELECT 2 AS two"), "({two: 2};)");
  EXPECT_EQ(run(base + "?connect_timeout=0", "SELECT 3 AS three"), "({three: 3};)");
  ASSERT_EQ(run(base, "CREATE TABLE t (i2 int2, i4 int4, i8 int8, f4 float4, f8 float8, b bool, "
                      "tx text, vc varchar(9), bp char(3), nm name, by bytea, nu numeric, d date, "
                      "j json)"),
            "error: runtime error: apoc.load.jdbc: ERROR: syntax error at or near \"CREATE\"");

  // Conversion by column type, the binary format throughout.
  {
    PGconn* conn = PQconnectdb(("host=127.0.0.1 port=" + port + " user=loader dbname=shop "
                                "password=" + kPassword).c_str());
    ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
    for (const char* sql : {
             "CREATE TABLE t (id int4, i2 int2, i8 int8, f4 float4, f8 float8, b bool, tx text, "
             "vc varchar(9), bp char(3), nm name, by bytea, nu numeric, d date, j json, "
             "ch \"char\", u uuid)",
             "INSERT INTO t VALUES (1, -32768, 9223372036854775807, 1.5, -0.25, true, 'caf\u00e9', "
             "'v', 'ab', 'nm', '\\x00ff'::bytea, 1.5, '2020-01-02', '{\"a\": 1}', 'c', "
             "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11')",
             "INSERT INTO t VALUES (2, NULL, NULL, NULL, NULL, false, '', NULL, NULL, NULL, "
             "''::bytea, 2, '2021-01-01', '[]', NULL, NULL)",
         }) {
      PGresult* result = PQexec(conn, sql);
      EXPECT_EQ(PQresultStatus(result), PGRES_COMMAND_OK) << PQresultErrorMessage(result);
      PQclear(result);
    }
    PQfinish(conn);
  }
  EXPECT_EQ(run(base, "SELECT id, i2, i8, f4, f8, b, tx, vc, bp, nm, nu, d, j, ch, u FROM t "
                      "ORDER BY id"),
            "({b: true, bp: 'ab ', ch: null, d: null, f4: 1.5, f8: -0.25, i2: -32768, "
            "i8: 9223372036854775807, id: 1, j: null, nm: 'nm', nu: null, tx: 'caf\u00e9', u: null, "
            "vc: 'v'};)"
            "({b: false, bp: null, ch: null, d: null, f4: null, f8: null, i2: null, i8: null, id: 2, "
            "j: null, nm: null, nu: null, tx: '', u: null, vc: null};)");
  const std::vector<CypherValue> bytes = apoc_procedures::jdbc::load_jdbc_rows(
      base, "SELECT by FROM t ORDER BY id");
  ASSERT_EQ(bytes.size(), 2u);
  EXPECT_EQ(bytes[0].as_map().at("by").as_bytes(), (CypherValue::Bytes{0x00, 0xff}));
  EXPECT_EQ(bytes[1].as_map().at("by").as_bytes(), CypherValue::Bytes{});
  // The table-name form, literals of the unknown type, a later column of the same name winning.
  EXPECT_EQ(run(base, "t WHERE id = 2 AND b = false").substr(0, 12), "({b: false, ");
  EXPECT_EQ(run(base, "SELECT 'x' AS a, 2 AS a"), "({a: 2};)");
  EXPECT_EQ(run(base, "SELECT * FROM t WHERE id > 5"), "");

  // Extension types by name: citext as text, the ltree family after its version byte.
  pg.exec("CREATE EXTENSION citext SCHEMA public", "shop");
  pg.exec("CREATE EXTENSION ltree SCHEMA public", "shop");
  EXPECT_EQ(run(base, "SELECT 'Top.Sci'::ltree AS l, '*.Sci'::lquery AS q, 'AbC'::citext AS c, "
                      "'Top'::ltxtquery AS x"),
            "({c: 'AbC', l: 'Top.Sci', q: '*.Sci', x: 'Top'};)");

  // Errors: the server's severity and message, libpq's texts, never the password.
  const std::string wrong = "jdbc:postgresql://loader:Wrong-Pass-9@127.0.0.1:" + port + "/shop";
  struct ErrorCase {
    std::string url;
    std::string sql;
    std::string contains;
  };
  const std::vector<ErrorCase> errors = {
      {base, "SELECT * FROM nope",
       "runtime error: apoc.load.jdbc: ERROR: relation \"nope\" does not exist"},
      {base, "SELECT $1::int AS x",
       "runtime error: apoc.load.jdbc: ERROR: bind message supplies 0 parameters, but prepared "
       "statement \"\" requires 1"},
      {wrong, "SELECT 1", "password authentication failed for user \"loader\""},
      {"jdbc:postgresql://127.0.0.1:" + port + "/shop?user=loader&password=Wrong-Pass-9",
       "SELECT 1", "password authentication failed for user \"loader\""},
      {base + "?sslmode=require", "SELECT 1", "server does not support SSL, but SSL was required"},
      {base + "?sslmode=bogus", "SELECT 1", "invalid sslmode value: \"bogus\""},
      {"jdbc:postgresql://127.0.0.1:" + port + "/shop?connect_timeout=x", "SELECT 1",
       "runtime error: apoc.load.jdbc: invalid integer value \"x\" for connection option "
       "\"connect_timeout\""},
      // libpq echoes the whole URI here.
      {"jdbc:postgresql://loader:" + std::string(kPassword) + "@[::1/shop", "SELECT 1",
       "runtime error: apoc.load.jdbc: end of string reached when looking for matching \"]\" in "
       "IPv6 host address in URI: \"postgresql://loader:******@[::1/shop\""},
  };
  for (const ErrorCase& c : errors) {
    const std::string got = run(c.url, c.sql);
    EXPECT_NE(got.find(c.contains), std::string::npos) << c.url << "\n" << got;
    EXPECT_EQ(got.find("Wrong-Pass-9"), std::string::npos) << got;
    EXPECT_EQ(got.find(kPassword), std::string::npos) << got;
  }

  // Only TCP hosts: no host, or a socket directory, would log in with the server's own identity.
  for (const std::string& url : {
           std::string("jdbc:postgresql:///shop"),
           std::string("jdbc:postgresql://%2Fvar%2Frun%2Fpostgresql/shop"),
           "jdbc:postgresql://127.0.0.1:" + port + "/shop?host=/var/run/postgresql",
           "jdbc:postgresql://127.0.0.1,%2Ftmp:" + port + "/shop",
           "jdbc:postgresql:///shop?host=" + pg.dir().string() + "&port=" + port,
           std::string("jdbc:postgresql://?hostaddr="),
       }) {
    EXPECT_EQ(run(url, "SELECT 1"),
              "error: semantic error: apoc.load.jdbc: only TCP hosts are supported")
        << url;
  }
  EXPECT_EQ(run("jdbc:postgresql://?hostaddr=127.0.0.1&port=" + port + "&user=loader&dbname=shop"
                "&password=" + kPassword,
                "SELECT 7 AS n"),
            "({n: 7};)");

  // A password of one letter is masked where it stands and nowhere else in the message.
  pg.exec("CREATE ROLE p LOGIN PASSWORD 'p'");
  EXPECT_EQ(run("jdbc:postgresql://p:p@127.0.0.1:" + port + "/shop", "SELECT * FROM pp"),
            "error: runtime error: apoc.load.jdbc: ERROR: relation \"pp\" does not exist");
  const std::string wrong_p = run("jdbc:postgresql://p:q@127.0.0.1:" + port + "/shop", "SELECT 1");
  EXPECT_NE(wrong_p.find("password authentication failed for user \"p\""), std::string::npos)
      << wrong_p;

  // Without allow_outgoing_to_private no host of this machine is reached, by address or by name,
  // and the refusal comes before any connection (a closed port answers the same).
  {
    const csv::ExternalAccessPolicyScope refusing{{std::nullopt, true, false}};
    const std::string refusal =
        "error: runtime error: apoc.load.jdbc: 127.0.0.1 is not an allowed outgoing address (a "
        "loopback address; allow_outgoing_to_private permits it)";
    EXPECT_EQ(run(base, "SELECT 1"), refusal);
    EXPECT_EQ(run("jdbc:postgresql://loader:x@127.0.0.1:1/shop", "SELECT 1"), refusal);
    EXPECT_EQ(run("jdbc:postgresql://db.invalid:" + port + "/shop?hostaddr=127.0.0.1", "SELECT 1"),
              refusal);
    const std::string named = run("jdbc:postgresql://localhost:" + port + "/shop", "SELECT 1");
    EXPECT_TRUE(named.starts_with("error: runtime error: apoc.load.jdbc: localhost: ")) << named;
    EXPECT_NE(named.find(" is not an allowed outgoing address"), std::string::npos) << named;
    const std::string listed =
        run("jdbc:postgresql://loader:x@8.8.4.4,127.0.0.1:" + port + "/shop", "SELECT 1");
    EXPECT_EQ(listed, refusal);
  }

  // The deadline cancels the server's statement and ends the call soon after.
  const std::int64_t start = platform::monotonic_ns();
  EXPECT_EQ(run(base, "SELECT pg_sleep(10)", 300),
            std::string("error: runtime error: ") + kQueryTimedOutMessage);
  EXPECT_LT(platform::monotonic_ns() - start, 1'000'000'000);
  const std::string sleeping =
      "SELECT count(*) FROM pg_stat_activity WHERE query LIKE 'SELECT pg_sleep(10)%' "
      "AND pid <> pg_backend_pid()";
  std::string left = pg.scalar(sleeping);
  for (int i = 0; i < 50 && left != "0"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    left = pg.scalar(sleeping);
  }
  EXPECT_EQ(left, "0");
}

}  // namespace

namespace {

// A peer that takes the connection and never says a word: the connect must still end at the
// statement's deadline, and at the URI's connect_timeout without one.
TEST(JdbcPostgres, ASilentServerEndsTheConnectInTime) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const std::string url = "jdbc:postgresql://u:pw@127.0.0.1:" +
                          std::to_string(ntohs(address.sin_port)) + "/db?sslmode=disable";
  core::GraphStore graph;
  const auto timed = [&](const std::string& target, std::optional<std::int64_t> timeout_ms) {
    const std::int64_t start = platform::monotonic_ns();
    std::string got = cypher::testing::run_statement(
        graph, "CALL apoc.load.jdbc('" + target + "', 'SELECT 1') YIELD row RETURN row",
        {.timeout_ms = timeout_ms});
    return std::make_pair(got, (platform::monotonic_ns() - start) / 1'000'000);
  };
  const auto [deadline_error, deadline_ms] = timed(url, 300);
  EXPECT_EQ(deadline_error, std::string("error: runtime error: ") + kQueryTimedOutMessage);
  EXPECT_LT(deadline_ms, 1000);
  const auto [timeout_error, timeout_ms] = timed(url + "&connect_timeout=2", std::nullopt);
  EXPECT_EQ(timeout_error, "error: runtime error: apoc.load.jdbc: timeout expired");
  EXPECT_GE(timeout_ms, 1900);
  EXPECT_LT(timeout_ms, 5000);
  ::close(listener);
}

}  // namespace
