// apoc.load.jdbc on one core: 1,000,000 SQLite rows of four columns into maps (target under 1 s;
// SQLite's own step loop alone is measured beside it), 100,000 PostgreSQL rows of four columns
// over loopback in the binary format from a private server the program starts (target under
// 400 ms), and one call on a one-row SQLite table, opening included (target under 150 µs), both
// as the loader alone and as a whole statement.
//
//   build/benchmarks/jdbc_bench
//   build/benchmarks/jdbc_bench --benchmark_filter=Sqlite
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "core/graph/graph_store.h"
#include "apoc/jdbc/load_jdbc.h"
#include "libraries/register_libraries.h"
#include "tests/apoc/private_postgres.h"
#include "tests/cypher/statement_run_util.h"

namespace {

using namespace lumivale;
namespace fs = std::filesystem;

constexpr char kFourColumns[] =
    "CREATE TABLE t (id INTEGER, name TEXT, score REAL, flag INTEGER)";

// The benchmark's SQLite files, made once and removed at exit.
class SqliteFiles {
 public:
  SqliteFiles() {
    dir_ = fs::temp_directory_path() / ("lumivale_jdbc_bench_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
    make("big.db", 1'000'000);
    make("one.db", 1);
  }
  ~SqliteFiles() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string path(const char* name) const { return (dir_ / name).string(); }

 private:
  void make(const char* name, int rows) {
    sqlite3* db = nullptr;
    sqlite3_open(path(name).c_str(), &db);
    sqlite3_exec(db, kFourColumns, nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?, ?)", -1, &insert, nullptr);
    for (int i = 0; i < rows; ++i) {
      const std::string text = "name-" + std::to_string(i);
      sqlite3_bind_int64(insert, 1, i);
      sqlite3_bind_text(insert, 2, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      sqlite3_bind_double(insert, 3, i * 0.5);
      sqlite3_bind_int64(insert, 4, i % 2);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }

  fs::path dir_;
};

const SqliteFiles& sqlite_files() {
  static const SqliteFiles files;
  return files;
}

void BM_SqliteMillionRowsToMaps(benchmark::State& state) {
  const std::string url = "jdbc:sqlite:" + sqlite_files().path("big.db");
  for (auto _ : state) {
    auto rows = lumivale::apoc::jdbc::load_jdbc_rows(url, "SELECT * FROM t");
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetItemsProcessed(state.iterations() * 1'000'000);
}
BENCHMARK(BM_SqliteMillionRowsToMaps)->Unit(benchmark::kMillisecond)->Iterations(5);

// SQLite's own work for the same rows: open, step and read every cell, nothing built.
void BM_SqliteMillionRowsStepOnly(benchmark::State& state) {
  const std::string path = sqlite_files().path("big.db");
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM t", -1, &statement, nullptr);
    std::int64_t sum = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      sum += sqlite3_column_int64(statement, 0) + sqlite3_column_bytes(statement, 1) +
             static_cast<std::int64_t>(sqlite3_column_double(statement, 2)) +
             sqlite3_column_int64(statement, 3);
    }
    benchmark::DoNotOptimize(sum);
    sqlite3_finalize(statement);
    sqlite3_close(db);
  }
}
BENCHMARK(BM_SqliteMillionRowsStepOnly)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SqliteOneRowLoader(benchmark::State& state) {
  const std::string url = "jdbc:sqlite:" + sqlite_files().path("one.db");
  for (auto _ : state) {
    auto rows = lumivale::apoc::jdbc::load_jdbc_rows(url, "SELECT * FROM t");
    benchmark::DoNotOptimize(rows.data());
  }
}
BENCHMARK(BM_SqliteOneRowLoader)->Unit(benchmark::kMicrosecond);

void BM_SqliteOneRowStatement(benchmark::State& state) {
  lumivale::libraries::register_libraries();
  const std::string query = "CALL apoc.load.jdbc('jdbc:sqlite:" + sqlite_files().path("one.db") +
                            "', 't') YIELD row RETURN row";
  core::GraphStore graph;
  for (auto _ : state) {
    benchmark::DoNotOptimize(cypher::testing::run_statement(graph, query));
  }
}
BENCHMARK(BM_SqliteOneRowStatement)->Unit(benchmark::kMicrosecond);

// The private server with 100,000 rows of four columns; none when PostgreSQL is not installed.
testing::PrivatePostgres* postgres() {
  static std::unique_ptr<testing::PrivatePostgres> server = [] {
    const fs::path bin = testing::PrivatePostgres::find_binaries();
    if (bin.empty()) return std::unique_ptr<testing::PrivatePostgres>();
    auto started = std::make_unique<testing::PrivatePostgres>(bin);
    started->exec("CREATE ROLE bench LOGIN PASSWORD 'bench-pass'");
    started->exec("CREATE TABLE t (id int8, name text, score float8, flag bool)");
    started->exec("INSERT INTO t SELECT i, 'name-' || i, i * 0.5, i % 2 = 0 "
                  "FROM generate_series(1, 100000) AS i");
    started->exec("GRANT SELECT ON t TO bench");
    return started;
  }();
  return server.get();
}

void BM_PostgresHundredThousandRowsToMaps(benchmark::State& state) {
  testing::PrivatePostgres* server = postgres();
  if (server == nullptr) {
    state.SkipWithError("PostgreSQL server programs not found under /usr/lib/postgresql/*/bin");
    return;
  }
  const std::string url = "jdbc:postgresql://bench:bench-pass@127.0.0.1:" +
                          std::to_string(server->port()) + "/postgres?sslmode=disable";
  for (auto _ : state) {
    auto rows = lumivale::apoc::jdbc::load_jdbc_rows(url, "SELECT * FROM t");
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetItemsProcessed(state.iterations() * 100'000);
}
BENCHMARK(BM_PostgresHundredThousandRowsToMaps)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
