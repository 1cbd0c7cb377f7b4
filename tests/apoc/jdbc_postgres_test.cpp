// apoc.load.jdbc against a private PostgreSQL server the test starts and stops: conversion by
// column type from the text transfer form, every type of a table read back exactly (types without
// a conversion as their text), extension types, the server's and libpq's
// error texts without the password, local-socket hosts refused, TLS demands honoured, and the
// statement's deadline cancelling the server's query.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apoc/jdbc/load_jdbc.h"
#include "cypher/csv/external_access.h"
#include "cypher/debug_text.h"
#include "cypher/statement_deadline.h"
#include "cypher/temporal/temporal_parse.h"
#include "platform/clock.h"
#include "tests/apoc/private_postgres.h"
#include "tests/cypher/statement_run_util.h"

using namespace lumivale;
using namespace lumivale::cypher;

namespace {

constexpr char kPassword[] = "Swordfish-7q";
constexpr char kNoPostgres[] =
    "PostgreSQL server programs not found under /usr/lib/postgresql/*/bin; "
    "install them with scripts/install-deps.sh (package postgresql)";

// A private server where the role `loader` owns the database `shop`; none without the programs.
std::unique_ptr<lumivale::testing::PrivatePostgres> start_shop_server() {
  const std::filesystem::path bin = lumivale::testing::PrivatePostgres::find_binaries();
  if (bin.empty()) return nullptr;
  auto pg = std::make_unique<lumivale::testing::PrivatePostgres>(bin);
  pg->exec(std::string("CREATE ROLE loader LOGIN PASSWORD '") + kPassword + "'");
  pg->exec("CREATE DATABASE shop OWNER loader");
  return pg;
}

TEST(JdbcPostgres, AgainstAPrivateServer) {
  const std::unique_ptr<lumivale::testing::PrivatePostgres> server = start_shop_server();
  if (!server) GTEST_SKIP() << kNoPostgres;
  lumivale::testing::PrivatePostgres& pg = *server;
  const std::string port = std::to_string(pg.port());
  const std::string base =
      "jdbc:postgresql://loader:" + std::string(kPassword) + "@127.0.0.1:" + port + "/shop";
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
  ASSERT_EQ(run(base,
                "CREATE TABLE t (i2 int2, i4 int4, i8 int8, f4 float4, f8 float8, b bool, "
                "tx text, vc varchar(9), bp char(3), nm name, by bytea, nu numeric, d date, "
                "j json)"),
            "error: runtime error: apoc.load.jdbc: ERROR: syntax error at or near \"CREATE\"");

  // Conversion by column type.
  {
    PGconn* conn = PQconnectdb(("host=127.0.0.1 port=" + port +
                                " user=loader dbname=shop "
                                "password=" +
                                kPassword)
                                   .c_str());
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
  EXPECT_EQ(
      run(base,
          "SELECT id, i2, i8, f4, f8, b, tx, vc, bp, nm, nu, d, j, ch, u FROM t "
          "ORDER BY id"),
      "({b: true, bp: 'ab ', ch: 'c', d: DATE, f4: 1.5, f8: -0.25, i2: -32768, "
      "i8: 9223372036854775807, id: 1, j: {a: 1}, nm: 'nm', nu: 1.5, tx: 'caf\u00e9', "
      "u: 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', vc: 'v'};)"
      "({b: false, bp: null, ch: null, d: DATE, f4: null, f8: null, i2: null, i8: null, id: 2, "
      "j: [], nm: null, nu: 2.0, tx: '', u: null, vc: null};)");
  const std::vector<CypherValue> bytes =
      lumivale::apoc::jdbc::load_jdbc_rows(base, "SELECT by FROM t ORDER BY id");
  ASSERT_EQ(bytes.size(), 2u);
  EXPECT_EQ(bytes[0].as_map().at("by").as_bytes(), (CypherValue::Bytes{0x00, 0xff}));
  EXPECT_EQ(bytes[1].as_map().at("by").as_bytes(), CypherValue::Bytes{});
  // The table-name form, literals of the unknown type, a later column of the same name winning.
  EXPECT_EQ(run(base, "t WHERE id = 2 AND b = false").substr(0, 12), "({b: false, ");
  EXPECT_EQ(run(base, "SELECT 'x' AS a, 2 AS a"), "({a: 2};)");
  EXPECT_EQ(run(base, "SELECT * FROM t WHERE id > 5"), "");

  // Extension types, which have no conversion, as their text.
  pg.exec("CREATE EXTENSION citext SCHEMA public", "shop");
  pg.exec("CREATE EXTENSION ltree SCHEMA public", "shop");
  EXPECT_EQ(run(base,
                "SELECT 'Top.Sci'::ltree AS l, '*.Sci'::lquery AS q, 'AbC'::citext AS c, "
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
       }) {
    EXPECT_EQ(run(url, "SELECT 1"),
              "error: semantic error: apoc.load.jdbc: only TCP hosts are supported")
        << url;
  }
  EXPECT_EQ(run("jdbc:postgresql://?host=127.0.0.1&port=" + port +
                    "&user=loader&dbname=shop"
                    "&password=" +
                    kPassword,
                "SELECT 7 AS n"),
            "({n: 7};)");

  // Only the keywords a loader needs: none that makes libpq read a file of this machine (a stored
  // password, a service definition, a key) or go to a second address with a stored password.
  // Refused before any connection, whatever the value, with the valid password beside it.
  const std::string outside = (pg.dir() / "nowhere.conf").string();
  for (const char* keyword :
       {"passfile", "sslrootcert", "sslcert", "sslkey", "sslcrl", "sslcrldir", "sslpassword",
        "service", "hostaddr", "requirepeer", "krbsrvname", "gsslib", "replication"}) {
    const std::string refused = "error: semantic error: apoc.load.jdbc: jdbc option `" +
                                std::string(keyword) + "` is not allowed";
    EXPECT_EQ(run(base + "?" + keyword + "=" + outside, "SELECT 1"), refused) << keyword;
    EXPECT_EQ(
        run("jdbc:postgresql://?" + std::string(keyword) + "=127.0.0.1&host=127.0.0.1&port=" + port,
            "SELECT 1"),
        refused)
        << keyword;
  }
  for (const char* allowed :
       {"sslmode=disable", "connect_timeout=5", "application_name=loader", "keepalives=1",
        "target_session_attrs=any", "options=-c%20work_mem%3D8MB"}) {
    EXPECT_EQ(run(base + "?" + allowed, "SELECT 7 AS n"), "({n: 7};)") << allowed;
  }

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
    const csv::ExternalAccessPolicyScope refusing{{std::nullopt, true, false, std::nullopt}};
    const std::string refusal =
        "error: runtime error: apoc.load.jdbc: 127.0.0.1 is not an allowed outgoing address (a "
        "loopback address; allow_outgoing_to_private permits it)";
    EXPECT_EQ(run(base, "SELECT 1"), refusal);
    EXPECT_EQ(run("jdbc:postgresql://loader:x@127.0.0.1:1/shop", "SELECT 1"), refusal);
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

// Expected values, written as their ISO texts.
CypherValue I(std::int64_t v) { return CypherValue::integer(v); }
CypherValue F(double v) { return CypherValue::floating(v); }
CypherValue S(std::string v) { return CypherValue::string(std::move(v)); }
CypherValue B(bool v) { return CypherValue::boolean(v); }
CypherValue L(CypherValue::List v) { return CypherValue::list(std::move(v)); }
CypherValue M(CypherValue::Map v) { return CypherValue::map(std::move(v)); }
CypherValue date(std::string_view t) { return CypherValue::date(temporal::parse_date_text(t)); }
CypherValue local_time(std::string_view t) {
  return CypherValue::local_time(temporal::parse_local_time_text(t));
}
CypherValue time(std::string_view t) { return CypherValue::time(temporal::parse_time_text(t)); }
CypherValue local_date_time(std::string_view t) {
  return CypherValue::local_date_time(temporal::parse_local_datetime_text(t));
}
CypherValue date_time(std::string_view t) {
  return CypherValue::date_time(temporal::parse_datetime_text(t));
}
const CypherValue kNull = CypherValue::null();

// One column of each type the loader converts, read back from a table: every value and its kind
// exactly, and every column of an all-null row present and null.
TEST(JdbcPostgres, EveryColumnTypeKeepsItsValueAndKind) {
  const std::unique_ptr<lumivale::testing::PrivatePostgres> server = start_shop_server();
  if (!server) GTEST_SKIP() << kNoPostgres;
  lumivale::testing::PrivatePostgres& pg = *server;
  // Date-times with a zone are shown at the session's zone, here one of a half-hour offset.
  pg.exec("ALTER ROLE loader SET TimeZone = 'Asia/Kolkata'");
  const std::string base = "jdbc:postgresql://loader:" + std::string(kPassword) +
                           "@127.0.0.1:" + std::to_string(pg.port()) + "/shop";

  struct Column {
    std::string name;
    std::string type;
    std::string literal;
    CypherValue expected;
  };
  const std::vector<Column> columns = {
      {"i2", "int2", "-32768", I(-32768)},
      {"i4", "int4", "2147483647", I(2147483647)},
      {"i8", "int8", "-9223372036854775808", I(std::numeric_limits<std::int64_t>::min())},
      {"f4", "float4", "1.1", F(static_cast<double>(1.1F))},
      {"f8", "float8", "0.1", F(0.1)},
      {"f8_inf", "float8", "'-Infinity'", F(-std::numeric_limits<double>::infinity())},
      {"n", "numeric", "-1234.5", F(-1234.5)},
      {"n_frac", "numeric", "0.000125", F(0.000125)},
      {"n_scaled", "numeric(10,3)", "3.14", F(3.14)},
      {"n_large", "numeric", "1e20", F(1e20)},
      // Beyond what a double holds: the exact digits as text.
      {"n_exact", "numeric", "12345678901234567890.123456789", S("12345678901234567890.123456789")},
      {"n_digits", "decimal", "-0.10000000000000001", S("-0.10000000000000001")},
      {"b", "bool", "true", B(true)},
      {"tx", "text", "E'line\\nbreak \"q\" \\\\ caf\u00e9'", S("line\nbreak \"q\" \\ caf\u00e9")},
      {"vc", "varchar(10)", "'v'", S("v")},
      {"bp", "char(4)", "'ab'", S("ab  ")},
      {"nm", "name", "'nm'", S("nm")},
      {"u", "uuid", "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'",
       S("a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11")},
      {"d", "date", "'2024-02-29'", date("2024-02-29")},
      {"d_bc", "date", "'0044-03-15 BC'", date("-0043-03-15")},
      {"t", "time", "'23:59:59.999999'", local_time("23:59:59.999999")},
      {"ttz", "timetz", "'10:11:12.5-03:30'", time("10:11:12.5-03:30")},
      {"ts", "timestamp", "'1999-12-31 23:59:59.123456'",
       local_date_time("1999-12-31T23:59:59.123456")},
      {"tstz", "timestamptz", "'2020-06-01 09:15:00+02'", date_time("2020-06-01T12:45:00+05:30")},
      {"iv", "interval", "'1 year 2 months 3 days 04:05:06.5'",
       S("1 year 2 mons 3 days 04:05:06.5")},
      {"j", "json", "'{\"a\": [1, 2.5, {\"b\": null}], \"c\": \"x\"}'",
       M({{"a", L({I(1), F(2.5), M({{"b", kNull}})})}, {"c", S("x")}})},
      {"jb", "jsonb", "'{\"k\": {\"n\": [true, false, \"s\"]}, \"z\": 1.0}'",
       M({{"k", M({{"n", L({B(true), B(false), S("s")})}})}, {"z", F(1.0)}})},
      {"ai", "int[]", "'{1,NULL,-3}'", L({I(1), kNull, I(-3)})},
      {"at", "text[]", "ARRAY['a,b', 'NULL', NULL, 'q\"x', '', ' s ', '{}', 'a\\b']",
       L({S("a,b"), S("NULL"), kNull, S("q\"x"), S(""), S(" s "), S("{}"), S("a\\b")})},
      {"af", "float8[]", "'{1.5,-0.25,Infinity}'",
       L({F(1.5), F(-0.25), F(std::numeric_limits<double>::infinity())})},
      {"an", "numeric[]", "'{1.5,12345678901234567890.5}'",
       L({F(1.5), S("12345678901234567890.5")})},
      {"ab", "bool[]", "'{t,f}'", L({B(true), B(false)})},
      {"ad", "date[]", "'{2020-01-01,0044-03-15 BC}'",
       L({date("2020-01-01"), date("-0043-03-15")})},
      {"a2", "int[][]", "'{{1,2},{3,4}}'", L({L({I(1), I(2)}), L({I(3), I(4)})})},
      {"a_lower", "int[]", "'[0:1]={7,8}'", L({I(7), I(8)})},
      {"a_empty", "text[]", "'{}'", L({})},
      {"ajb", "jsonb[]", "ARRAY['{\"a\": 1}'::jsonb, '[2]']", L({M({{"a", I(1)}}), L({I(2)})})},
      {"by", "bytea", "'\\x00ff0000'", CypherValue::bytes({0x00, 0xff, 0x00, 0x00})},
  };
  std::string create = "CREATE TABLE t (id int4";
  std::string values = "INSERT INTO t VALUES (1";
  for (const Column& c : columns) {
    create += ", " + c.name + " " + c.type;
    values += ", " + c.literal;
  }
  pg.exec(create + ")", "shop");
  pg.exec("GRANT SELECT ON t TO loader", "shop");
  pg.exec(values + ")", "shop");
  pg.exec("INSERT INTO t (id) VALUES (2)", "shop");

  const std::vector<CypherValue> rows =
      lumivale::apoc::jdbc::load_jdbc_rows(base, "SELECT * FROM t ORDER BY id");
  ASSERT_EQ(rows.size(), 2u);
  const CypherValue::Map& full = rows[0].as_map();
  const CypherValue::Map& empty = rows[1].as_map();
  EXPECT_EQ(full.size(), columns.size() + 1);
  EXPECT_EQ(empty.size(), columns.size() + 1);
  for (const Column& c : columns) {
    ASSERT_TRUE(full.contains(c.name)) << c.name;
    EXPECT_EQ(fmt_debug_cypher_value(full.at(c.name)), fmt_debug_cypher_value(c.expected))
        << c.name << " " << c.type;
    ASSERT_TRUE(empty.contains(c.name)) << c.name;
    EXPECT_TRUE(empty.at(c.name).is_null()) << c.name;
  }

  // Computed columns take the same rules; a type without a conversion, and a value its type's
  // reader does not take, come as the text the server writes, never as null.
  struct Query {
    std::string sql;
    CypherValue expected;
  };
  const std::vector<Query> queries = {
      {"SELECT 1.5 AS x", F(1.5)},
      {"SELECT avg(v) AS x FROM (VALUES (1), (2)) AS s(v)", F(1.5)},
      {"SELECT avg(v) AS x FROM (VALUES (1), (2), (4)) AS s(v)", S("2.3333333333333333")},
      {"SELECT sum(v) AS x FROM (VALUES (0.1), (0.2)) AS s(v)", F(0.3)},
      {"SELECT 'NaN'::numeric AS x", F(std::numeric_limits<double>::quiet_NaN())},
      {"SELECT '1e400'::numeric AS x", S("1" + std::string(400, '0'))},
      {"SELECT 'infinity'::date AS x", S("infinity")},
      {"SELECT '24:00'::time AS x", S("24:00:00")},
      {"SELECT '-infinity'::timestamptz AS x", S("-infinity")},
      {"SELECT 42::oid AS x", S("42")},
      {"SELECT '(1,2)'::point AS x", S("(1,2)")},
      {"SELECT '192.168.0.1/24'::inet AS x", S("192.168.0.1/24")},
      {"SELECT int4range(1, 5) AS x", S("[1,5)")},
      {"SELECT ARRAY['1 day'::interval] AS x", S("{\"1 day\"}")},
      {"SELECT 'c'::\"char\" AS x", S("c")},
  };
  for (const Query& q : queries) {
    const std::vector<CypherValue> got = lumivale::apoc::jdbc::load_jdbc_rows(base, q.sql);
    ASSERT_EQ(got.size(), 1u) << q.sql;
    EXPECT_EQ(fmt_debug_cypher_value(got[0].as_map().at("x")), fmt_debug_cypher_value(q.expected))
        << q.sql;
  }

  // A session of other output settings (the URI's, or the database's): the zone still gives the
  // offset, a German DateStyle is set back to ISO, bytea in the escape form reads the same.
  pg.exec("ALTER DATABASE shop SET bytea_output = 'escape'");
  const std::vector<CypherValue> styled = lumivale::apoc::jdbc::load_jdbc_rows(
      base + "?options=-c%20TimeZone%3DAmerica/St_Johns%20-c%20DateStyle%3DGerman",
      "SELECT '2020-01-15 12:00:00+00'::timestamptz AS x, '2020-01-15'::date AS y, "
      "'\\x00ff5c41270a7f80'::bytea AS z, ''::bytea AS e, by FROM t WHERE id = 1");
  ASSERT_EQ(styled.size(), 1u);
  const CypherValue::Map& got = styled[0].as_map();
  EXPECT_EQ(fmt_debug_cypher_value(got.at("x")),
            fmt_debug_cypher_value(date_time("2020-01-15T08:30:00-03:30")));
  EXPECT_EQ(fmt_debug_cypher_value(got.at("y")), fmt_debug_cypher_value(date("2020-01-15")));
  EXPECT_EQ(
      fmt_debug_cypher_value(got.at("z")),
      fmt_debug_cypher_value(CypherValue::bytes({0x00, 0xff, 0x5c, 0x41, 0x27, 0x0a, 0x7f, 0x80})));
  EXPECT_EQ(fmt_debug_cypher_value(got.at("e")), fmt_debug_cypher_value(CypherValue::bytes({})));
  EXPECT_EQ(fmt_debug_cypher_value(got.at("by")),
            fmt_debug_cypher_value(CypherValue::bytes({0x00, 0xff, 0x00, 0x00})));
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
  const std::string url =
      "jdbc:postgresql://u:pw@127.0.0.1:" + std::to_string(ntohs(address.sin_port)) +
      "/db?sslmode=disable";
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
