// LOAD CSV reading: a 1,000,000-record file of about 60 MB WITH HEADERS into map values, on one
// core; and the same records with every field quoted (line breaks and doubled quotes inside).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "cypher/operators/load_csv.h"

namespace lumivale::cypher {
namespace {

const std::string& csv_file() {
  static const std::string path = [] {
    const std::string p = (std::filesystem::temp_directory_path() / "lumivale_load_csv_bench.csv");
    std::ofstream out(p, std::ios::binary);
    out << "id,name,city,email,score,note\n";
    for (int i = 0; i < 1000000; ++i) {
      out << i << ",name" << i << ",\"City, " << i % 500 << "\",user" << i << "@x.org,"
          << (i * 7) % 1000 << ".5,text " << i << "\n";
    }
    return p;
  }();
  return path;
}

// The same records with every field quoted, a doubled quote in one and a line break in another:
// the reader's quoted-field path against the mostly unquoted file above.
const std::string& quoted_csv_file() {
  static const std::string path = [] {
    const std::string p =
        (std::filesystem::temp_directory_path() / "lumivale_load_csv_bench_quoted.csv");
    std::ofstream out(p, std::ios::binary);
    out << "id,name,city,email,score,note\n";
    for (int i = 0; i < 1000000; ++i) {
      out << '"' << i << "\",\"name" << i << "\",\"City, " << i % 500 << "\",\"user" << i
          << "@x.org\",\"" << (i * 7) % 1000 << ".5\",\"text \"\"" << i << "\"\"\n\"\n";
    }
    return p;
  }();
  return path;
}

void read_csv(benchmark::State& state, const std::string& path) {
  const operators::CsvSource source{path, operators::CsvSourceKind::LocalPath, path};
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(source.text)) / 1e6;
  for (auto _ : state) {
    std::uint64_t records = 0;
    operators::for_each_csv_record(source, std::nullopt, true,
                                   [&](CypherValue value, std::uint64_t) {
                                     benchmark::DoNotOptimize(value);
                                     ++records;
                                   });
    if (records != 1000000) state.SkipWithError("wrong record count");
  }
}

void BM_LoadCsvWithHeaders(benchmark::State& state) { read_csv(state, csv_file()); }
BENCHMARK(BM_LoadCsvWithHeaders)->Unit(benchmark::kMillisecond);

void BM_LoadCsvQuotedFields(benchmark::State& state) { read_csv(state, quoted_csv_file()); }
BENCHMARK(BM_LoadCsvQuotedFields)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lumivale::cypher
