// apoc.load.jdbc over SQLite files the test makes through the library: the URL forms and the
// password mask, the SQL text rule, cell conversion by storage class, the read-only open, the
// import directory, the errors' exact texts and the statement's deadline.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "apoc/jdbc/jdbc_procedure.h"
#include "apoc/jdbc/jdbc_url.h"
#include "apoc/jdbc/load_jdbc.h"
#include "cypher/csv/external_access.h"
#include "cypher/statement_deadline.h"
#include "tests/cypher/statement_run_util.h"

using namespace lumivale;
using namespace lumivale::cypher;
using namespace lumivale::apoc;
namespace fs = std::filesystem;

namespace {

constexpr char kUnsupportedTail[] =
    "` \u2014 supported dialects: jdbc:sqlite:<path>, jdbc:postgresql://<host>/<db>";

TEST(JdbcUrls, FormsAreExactAndCaseSensitive) {
  struct Case {
    const char* url;
    std::optional<jdbc::JdbcBackend> backend;
    const char* target;
  };
  const std::vector<Case> cases = {
      {"jdbc:sqlite:a.db", jdbc::JdbcBackend::Sqlite, "a.db"},
      {"jdbc:sqlite:", jdbc::JdbcBackend::Sqlite, ""},
      {"sqlite:file:x?mode=ro", jdbc::JdbcBackend::Sqlite, "file:x?mode=ro"},
      {"jdbc:postgresql://h:5433/db?sslmode=disable", jdbc::JdbcBackend::Postgres,
       "postgresql://h:5433/db?sslmode=disable"},
      {"jdbc:postgresql:x", std::nullopt, ""},
      {"jdbc:postgres://h/d", std::nullopt, ""},
      {"JDBC:SQLITE:x", std::nullopt, ""},
      {"jdbc:SQLite:x", std::nullopt, ""},
      {" jdbc:sqlite:x", std::nullopt, ""},
      {"jdbc:mysql://u:secret@h/db", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    const auto got = jdbc::classify_jdbc_url(c.url);
    ASSERT_EQ(got.has_value(), c.backend.has_value()) << c.url;
    if (!got) continue;
    EXPECT_EQ(got->backend, *c.backend) << c.url;
    EXPECT_EQ(got->target, c.target) << c.url;
  }
}

TEST(JdbcUrls, UnsupportedUrlsFailBeforeAnyAccess) {
  core::GraphStore graph;
  const fs::path dir = fs::path(::testing::TempDir()) /
                       ("jdbc_urls_" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  const std::string file = (dir / "x").string();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"jdbc:mysql://u:secret@h/db", "jdbc:mysql://u:******@h/db"},
      {"jdbc:postgresql:" + file, "jdbc:postgresql:" + file},
      {"jdbc:postgres://h/d", "jdbc:postgres://h/d"},
      {"JDBC:SQLITE:" + file, "JDBC:SQLITE:" + file},
      {"file:" + file, "file:" + file},
  };
  for (const auto& [url, shown] : cases) {
    const std::string got = cypher::testing::run_statement(
        graph, "CALL apoc.load.jdbc('" + url + "', 't') YIELD row RETURN row");
    EXPECT_EQ(got, "error: semantic error: apoc.load.jdbc: unsupported JDBC url `" + shown +
                       kUnsupportedTail)
        << url;
    EXPECT_EQ(got.find("secret"), std::string::npos);
  }
  EXPECT_TRUE(fs::is_empty(dir));
  fs::remove_all(dir);
}

TEST(JdbcUrls, TableNameOrSqlText) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"Person", "SELECT * FROM Person"},
      {" \tSeLeCt 1", " \tSeLeCt 1"},
      {"\u3000\u00a0select x", "\u3000\u00a0select x"},
      {"selections", "selections"},
      {"selec", "SELECT * FROM selec"},
      {"  people", "SELECT * FROM   people"},
      {"WITH a AS (SELECT 1) SELECT * FROM a", "SELECT * FROM WITH a AS (SELECT 1) SELECT * FROM a"},
      {"VALUES (1)", "SELECT * FROM VALUES (1)"},
      {"", "SELECT * FROM "},
      {"   ", "SELECT * FROM    "},
  };
  for (const auto& [argument, sql] : cases) EXPECT_EQ(jdbc_sql_text(argument), sql) << argument;
}

class JdbcSqlite : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) /
           ("jdbc_sqlite_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A database file made through the library with the statements run in order.
  std::string make_db(const std::string& name, const std::vector<std::string>& statements) {
    const std::string path = (dir_ / name).string();
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    for (const std::string& statement : statements) {
      char* error = nullptr;
      EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &error), SQLITE_OK)
          << statement << ": " << (error != nullptr ? error : "");
      sqlite3_free(error);
    }
    sqlite3_close(db);
    return path;
  }

  std::string run(const std::string& query, std::optional<std::int64_t> timeout_ms = {}) {
    return cypher::testing::run_statement(graph_, query, {.timeout_ms = timeout_ms});
  }

  static std::string load(const std::string& url, const std::string& sql) {
    return "CALL apoc.load.jdbc('" + url + "', '" + sql + "') YIELD row RETURN row";
  }

  core::GraphStore graph_;
  fs::path dir_;
};

TEST_F(JdbcSqlite, CellsByStorageClass) {
  // Cells are typed by what each row stores, not by the column's declared type.
  const std::string db = make_db(
      "cells.db",
      {"CREATE TABLE t (id INTEGER, v ANY, a TEXT, b TEXT)",
       "INSERT INTO t VALUES (1, 9223372036854775807, 'x', 'y')",
       "INSERT INTO t VALUES (2, -1.25, 'caf' || CAST(x'e9' AS TEXT), CAST(x'f09f9880' AS TEXT))",
       "INSERT INTO t VALUES (3, x'', NULL, '')", "INSERT INTO t VALUES (4, x'00ff', 'a', 'b')",
       "INSERT INTO t VALUES (5, NULL, 'n', 'n')", "CREATE TABLE empty (x INTEGER)"});
  const std::string url = "jdbc:sqlite:" + db;
  EXPECT_EQ(run(load(url, "SELECT id, v, a FROM t ORDER BY id")),
            "({a: 'x', id: 1, v: 9223372036854775807};)"
            "({a: 'caf\xef\xbf\xbd', id: 2, v: -1.25};)"
            "({a: null, id: 3, v: BYTEARRAY};)"
            "({a: 'a', id: 4, v: BYTEARRAY};)"
            "({a: 'n', id: 5, v: null};)");
  // The bytes themselves, straight from the loader.
  const std::vector<CypherValue> blobs =
      jdbc::load_jdbc_rows(url, "SELECT v FROM t WHERE id IN (3, 4) ORDER BY id");
  ASSERT_EQ(blobs.size(), 2u);
  EXPECT_EQ(blobs[0].as_map().at("v").as_bytes(), CypherValue::Bytes{});
  EXPECT_EQ(blobs[1].as_map().at("v").as_bytes(), (CypherValue::Bytes{0x00, 0xff}));
  // A later column of the same name wins; a missing value is a null entry, never a missing key.
  EXPECT_EQ(run(load(url, "SELECT a, b AS a, b FROM t WHERE id < 3 ORDER BY id")),
            "({a: 'y', b: 'y'};)({a: '\xf0\x9f\x98\x80', b: '\xf0\x9f\x98\x80'};)");
  EXPECT_EQ(run("CALL apoc.load.jdbc('" + url + "', 'SELECT a, a FROM t WHERE id = 1') YIELD row "
                "RETURN keys(row) AS k, row.a AS a"),
            "(['a'];'x';)");
  EXPECT_EQ(run(load(url, "empty")), "");
  // Only the first statement is compiled.
  EXPECT_EQ(run(load(url, "SELECT 1 AS one; SELECT 2 AS two")), "({one: 1};)");
  // An invalid UTF-8 column name must not end the process.
  EXPECT_EQ(run(load(url, "SELECT 1 AS \"" "\xff" "k\"")), "({\xef\xbf\xbdk: 1};)");
}

TEST_F(JdbcSqlite, RowsPerInputAndNonStringArguments) {
  const std::string db = make_db("rows.db", {"CREATE TABLE p (n INTEGER)",
                                             "INSERT INTO p VALUES (1), (2)"});
  const std::string url = "jdbc:sqlite:" + db;
  EXPECT_EQ(run("UNWIND ['a', 'b'] AS tag CALL apoc.load.jdbc('" + url +
                "', 'p') YIELD row RETURN tag, row.n"),
            "('a';1;)('a';2;)('b';1;)('b';2;)");
  EXPECT_EQ(run("UNWIND [1, null, 'sqlite:" + db + "'] AS u CALL apoc.load.jdbc(u, 'p') YIELD row "
                "RETURN row.n"),
            "(1;)(2;)");
  EXPECT_EQ(run("CALL apoc.load.jdbc('" + url + "', 42) YIELD row RETURN row"), "");
  EXPECT_EQ(run("CALL apoc.load.jdbc('" + url + "', null) YIELD row RETURN row"), "");
  // Without a YIELD list the column keeps its own name.
  EXPECT_EQ(run("CALL apoc.load.jdbc('" + url + "', 'SELECT max(n) AS m FROM p')"), "({m: 2};)");
  EXPECT_EQ(run("CALL apoc.load.jdbc('" + url + "', 'p') YIELD row AS r RETURN r.n"), "(1;)(2;)");
}

TEST_F(JdbcSqlite, ErrorsEndTheCall) {
  const std::string db = make_db("err.db", {"CREATE TABLE person (id INTEGER)",
                                            "INSERT INTO person VALUES (1)"});
  const std::string url = "jdbc:sqlite:" + db;
  const std::string missing = (dir_ / "nope.db").string();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"CALL apoc.load.jdbc()", "error: semantic error: apoc.load.jdbc is missing argument 1"},
      {"CALL apoc.load.jdbc('" + url + "')",
       "error: semantic error: apoc.load.jdbc is missing argument 2"},
      // A url that is no String ends the row before the second argument is looked for.
      {"CALL apoc.load.jdbc(1)", ""},
      {"CALL apoc.load.jdbc('jdbc:sqlite:a\\u0000b', 'person')",
       "error: semantic error: apoc.load.jdbc: file name contains a NUL character"},
      {load(url, "SELECT * FROM person WHERE id = ?"),
       "error: runtime error: apoc.load.jdbc: Wrong number of parameters passed to query. Got 0, "
       "needed 1"},
      {load(url, "SELECT :a, ?5"),
       "error: runtime error: apoc.load.jdbc: Wrong number of parameters passed to query. Got 0, "
       "needed 5"},
      {load(url, "SELECT * FROM nobody"),
       "error: runtime error: apoc.load.jdbc: no such table: nobody"},
      {load(url, "WITH a AS (SELECT 1) SELECT * FROM a"),
       "error: runtime error: apoc.load.jdbc: near \"AS\": syntax error in SELECT * FROM WITH a "
       "AS (SELECT 1) SELECT * FROM a at offset 21"},
      // A step that fails: SQLite's own message.
      {load(url, "SELECT abs(-9223372036854775807 - 1)"),
       "error: runtime error: apoc.load.jdbc: integer overflow"},
      {load("jdbc:sqlite:" + missing, "person"),
       "error: runtime error: apoc.load.jdbc: unable to open database file: " + missing},
      // A URI name cannot ask for more than reading.
      {load("jdbc:sqlite:file:" + db + "?mode=rwc", "person"),
       "error: runtime error: apoc.load.jdbc: access mode not allowed: rwc: file:" + db +
           "?mode=rwc"},
  };
  for (const auto& [query, expected] : cases) EXPECT_EQ(run(query), expected) << query;
  EXPECT_FALSE(fs::exists(missing));
  // An error of a later input row discards the rows of the earlier ones.
  EXPECT_EQ(run("UNWIND ['person', 'nobody'] AS t CALL apoc.load.jdbc('" + url +
                "', t) YIELD row RETURN row"),
            "error: runtime error: apoc.load.jdbc: no such table: nobody");
}

TEST_F(JdbcSqlite, TheFileIsOnlyRead) {
  const std::string db = make_db("ro.db", {"CREATE TABLE t (n INTEGER)", "INSERT INTO t VALUES (1)"});
  const std::string url = "jdbc:sqlite:" + db;
  EXPECT_EQ(run(load(url, "SELECT 1 AS x FROM t; DELETE FROM t")), "({x: 1};)");
  EXPECT_EQ(run(load("jdbc:sqlite:file:" + db + "?mode=ro", "t")), "({n: 1};)");
  EXPECT_EQ(run(load("jdbc:sqlite:", "  SeLeCt 1 AS x")), "({x: 1};)");
  EXPECT_EQ(run(load("jdbc:sqlite::memory:", "SELECT 2 AS y")), "({y: 2};)");
  EXPECT_EQ(run(load(url, "t")), "({n: 1};)");
}

TEST_F(JdbcSqlite, ImportDirectoryConfinesFiles) {
  make_db("inside.db", {"CREATE TABLE t (n INTEGER)", "INSERT INTO t VALUES (7)"});
  const fs::path outside_dir = dir_ / "out";
  fs::create_directories(outside_dir / "imports");
  csv::ExternalAccessPolicyScope scope(
      csv::ExternalAccessPolicy{.import_directory = dir_, .allow_file_urls = true});
  EXPECT_EQ(run(load("jdbc:sqlite:inside.db", "t")), "({n: 7};)");
  EXPECT_EQ(run(load("jdbc:sqlite:../inside.db", "t")),
            "error: runtime error: apoc.load.jdbc: ../inside.db is outside the import directory");
  EXPECT_EQ(run(load("jdbc:sqlite:", "SELECT 3 AS z")), "({z: 3};)");
}

TEST_F(JdbcSqlite, DeadlineInterruptsTheDatabase) {
  const std::string got =
      run(load("jdbc:sqlite:", "SELECT count(*) AS n FROM (WITH RECURSIVE c(i) AS (SELECT 1 UNION "
                               "ALL SELECT i + 1 FROM c WHERE i < 1000000000) SELECT i FROM c)"),
          100);
  EXPECT_EQ(got, std::string("error: runtime error: ") + kQueryTimedOutMessage);
}

}  // namespace
