// The shell's output forms and statement splitting at result sizes people print, and the
// embedded backend's cost per writing statement (commit and checkpoint) as the file grows.
//   cmake --build build --target shell_display_bench && taskset -c 3
//   build/benchmarks/shell_display_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "cli/display/result_display.h"
#include "cli/embedded_backend.h"
#include "cli/util/split_statements.h"
#include "core/storage/database.h"

namespace lumivale::cli {
namespace {

using cypher::CypherValue;
using Rows = std::vector<std::vector<CypherValue>>;

// Counts what it is given and keeps nothing.
class NullBuffer : public std::streambuf {
 public:
  std::size_t bytes = 0;

 protected:
  std::streamsize xsputn(const char*, std::streamsize n) override {
    bytes += static_cast<std::size_t>(n);
    return n;
  }
  int overflow(int c) override {
    ++bytes;
    return c;
  }
};

void print_rows(benchmark::State& state, const std::vector<std::string>& columns, const Rows& rows,
                OutputFormat format, std::optional<std::size_t> width) {
  NullBuffer buffer;
  std::ostream out(&buffer);
  const ShellOutput output{&out, &out, width};
  for (auto _ : state) print_result(output, columns, rows, {}, std::nullopt, format);
  state.counters["bytes_per_pass"] = static_cast<double>(buffer.bytes / state.iterations());
}

Rows short_rows() {
  Rows rows;
  rows.reserve(100'000);
  for (std::int64_t i = 0; i < 100'000; ++i) {
    rows.push_back({CypherValue::integer(i), CypherValue::string("name" + std::to_string(i % 977)),
                    CypherValue::integer(i * 7),
                    CypherValue::string("city" + std::to_string(i % 31))});
  }
  return rows;
}

void BM_TableNaturalWidths(benchmark::State& state) {
  static const Rows rows = short_rows();
  print_rows(state, {"id", "name", "score", "city"}, rows, OutputFormat::Table, std::nullopt);
}
BENCHMARK(BM_TableNaturalWidths)->Unit(benchmark::kMillisecond);

void BM_TableFittedTo80Columns(benchmark::State& state) {
  static const Rows rows = [] {
    Rows r;
    r.reserve(100'000);
    for (std::int64_t i = 0; i < 100'000; ++i) {
      r.push_back({CypherValue::integer(i),
                   CypherValue::string("a somewhat longer text " + std::to_string(i) +
                                       " with several words to wrap"),
                   CypherValue::integer(i * 7),
                   CypherValue::string("another description of row " + std::to_string(i))});
    }
    return r;
  }();
  print_rows(state, {"id", "text", "score", "note"}, rows, OutputFormat::Table, 80);
}
BENCHMARK(BM_TableFittedTo80Columns)->Unit(benchmark::kMillisecond);

void BM_JsonLinesOfNodes(benchmark::State& state) {
  static const Rows rows = [] {
    Rows r;
    r.reserve(100'000);
    for (std::int64_t i = 0; i < 100'000; ++i) {
      cypher::NodeValue node{static_cast<std::uint64_t>(i), {"Person"}, {}};
      node.properties.emplace("age", core::PropertyValue(i % 90));
      node.properties.emplace("name", core::PropertyValue("person" + std::to_string(i)));
      node.properties.emplace("score", core::PropertyValue(static_cast<double>(i) / 8));
      r.push_back({CypherValue::node(std::move(node))});
    }
    return r;
  }();
  print_rows(state, {"n"}, rows, OutputFormat::Json, std::nullopt);
}
BENCHMARK(BM_JsonLinesOfNodes)->Unit(benchmark::kMillisecond);

void BM_CsvOfIntegers(benchmark::State& state) {
  static const Rows rows = [] {
    Rows r;
    r.reserve(1'000'000);
    for (std::int64_t i = 0; i < 1'000'000; ++i) {
      r.push_back({CypherValue::integer(i), CypherValue::integer(i * 3), CypherValue::integer(-i)});
    }
    return r;
  }();
  print_rows(state, {"a", "b", "c"}, rows, OutputFormat::Csv, std::nullopt);
}
BENCHMARK(BM_CsvOfIntegers)->Unit(benchmark::kMillisecond);

void BM_SplitStatements(benchmark::State& state) {
  static const std::string script = [] {
    const std::string piece =
        "MATCH (p:Person {name: 'Ann; \"the first\"'})-[:KNOWS]->(f) // friends; of Ann\n"
        "WHERE f.age > 30 RETURN f.name, \"it''s\" AS note;\n"
        "CREATE (:Log {at: 1, text: 'created; again'});\n";
    std::string s;
    s.reserve(10 * 1024 * 1024 + piece.size());
    while (s.size() < 10 * 1024 * 1024) s += piece;
    return s;
  }();
  std::size_t pieces = 0;
  for (auto _ : state) {
    auto result = split_statements(script);
    pieces = result.size();
    benchmark::DoNotOptimize(result.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * script.size()));
  state.counters["pieces"] = static_cast<double>(pieces);
}
BENCHMARK(BM_SplitStatements)->Unit(benchmark::kMillisecond);

// One single-node CREATE (commit and checkpoint) on a file that already holds range(0) nodes.
class EmbeddedFile {
 public:
  explicit EmbeddedFile(std::int64_t nodes) {
    dir_ = std::filesystem::temp_directory_path() /
           ("lumivale-shell-bench-" + std::to_string(::getpid()) + "-" + std::to_string(nodes));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    const std::string path = (dir_ / "g.lmvb").string();
    backend_ = std::make_unique<EmbeddedBackend>(core::open_database_file(path, true), path);
    for (std::int64_t done = 0; done < nodes; done += 100'000) {
      const std::string q = "UNWIND range(1, " +
                            std::to_string(std::min<std::int64_t>(100'000, nodes - done)) +
                            ") AS i CREATE (:Person {id: i, name: 'p' + toString(i)})";
      if (!backend_->run(q, {}).ok()) throw std::runtime_error("fill failed");
    }
  }
  ~EmbeddedFile() {
    backend_.reset();
    std::filesystem::remove_all(dir_);
  }
  EmbeddedBackend& backend() { return *backend_; }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<EmbeddedBackend> backend_;
};

void BM_EmbeddedCreateOne(benchmark::State& state) {
  EmbeddedFile file(state.range(0));
  for (auto _ : state) {
    if (!file.backend().run("CREATE (:Extra {v: 1})", {}).ok()) state.SkipWithError("create");
  }
}
BENCHMARK(BM_EmbeddedCreateOne)
    ->Arg(0)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_EmbeddedSchemaNames(benchmark::State& state) {
  EmbeddedFile file(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(file.backend().schema_names());
}
BENCHMARK(BM_EmbeddedSchemaNames)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lumivale::cli
