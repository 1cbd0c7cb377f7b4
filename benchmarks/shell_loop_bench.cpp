// What the interactive shell adds to a statement between the Enter key and the prompt coming
// back: cutting the entry, the write check, the display of a one-row table and the timing line,
// against a backend that answers at once.
//   cmake --build build --target shell_loop_bench && taskset -c 3 build/benchmarks/shell_loop_bench
#include <benchmark/benchmark.h>

#include <ostream>
#include <streambuf>
#include <string>

#include "cli/colon_commands.h"
#include "cli/shell_loop.h"

namespace lumivale::cli {
namespace {

class NullBuffer : public std::streambuf {
 protected:
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
  int overflow(int c) override { return c; }
};

// Hands out a copy of one prepared row.
class InstantBackend final : public ShellBackend {
 public:
  InstantBackend() {
    result_.columns = {"name", "age"};
    result_.rows = {{CypherValue::string("Ann"), CypherValue::integer(42)}};
  }
  BackendResult<ShellQueryResult> run(std::string_view, const ParameterMap&) override {
    return result_;
  }
  BackendStatus begin() override { return backend_ok(); }
  BackendStatus commit() override { return backend_ok(); }
  BackendStatus rollback() override { return backend_ok(); }
  void close() override {}
  BackendStatus use_database(std::string_view) override { return backend_ok(); }
  std::optional<std::string> current_database() const override { return std::nullopt; }
  std::string describe_target() const override { return "bench"; }
  std::vector<std::string> schema_names() override { return {"Person", "KNOWS", "name"}; }
  GraphCounts graph_counts() override { return {}; }

 private:
  ShellQueryResult result_;
};

void run_entries(benchmark::State& state, bool fresh_texts) {
  InstantBackend backend;
  NullBuffer sink;
  std::ostream out(&sink);
  ShellSession session(backend, ShellOutput{&out, &out, std::size_t{120}}, OutputFormat::Table);
  std::int64_t i = 0;
  const std::string same = "MATCH (p:Person {name: $name}) RETURN p.name AS name, p.age AS age;";
  for (auto _ : state) {
    // A text never seen before misses the write check's cache, as a newly typed one does.
    const std::string entry = fresh_texts ? "MATCH (p:Person) WHERE p.age > " + std::to_string(i++) +
                                                " RETURN p.name AS name, p.age AS age;"
                                          : same;
    run_entry_statements(session, entry);
  }
}

void BM_EntryRepeated(benchmark::State& state) { run_entries(state, false); }
void BM_EntryNewText(benchmark::State& state) { run_entries(state, true); }
BENCHMARK(BM_EntryRepeated);
BENCHMARK(BM_EntryNewText);

}  // namespace
}  // namespace lumivale::cli

BENCHMARK_MAIN();
