// The engine's JSON reader on the documents the HTTP routes receive: a request carrying one large
// string (a CSV or Cypher script), many short strings (rows of values), and non-ASCII text.
#include <benchmark/benchmark.h>

#include <string>

#include "cypher/functions/json.h"

namespace {

using lumivale::cypher::functions::parse_json;

std::string big_string_body(std::size_t bytes) {
  std::string csv;
  for (int row = 0; csv.size() < bytes; ++row) {
    csv += std::to_string(row) + ",name" + std::to_string(row) + ",12.5,true\\n";
  }
  return R"({"csv":")" + csv + R"(","label":"Person"})";
}

std::string many_strings_body(int rows) {
  std::string out = R"({"rows":[)";
  for (int i = 0; i < rows; ++i) {
    if (i > 0) out += ',';
    out += R"({"id":)" + std::to_string(i) + R"(,"name":"user number )" + std::to_string(i) +
           R"(","city":"Zürich – 東京"})";
  }
  return out + "]}";
}

void run(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto parsed = parse_json(text);
    if (!parsed.value) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_JsonOneLargeString(benchmark::State& state) {
  static const std::string text = big_string_body(std::size_t{16} << 20);
  run(state, text);
}
BENCHMARK(BM_JsonOneLargeString);

void BM_JsonManyShortStrings(benchmark::State& state) {
  static const std::string text = many_strings_body(100000);
  run(state, text);
}
BENCHMARK(BM_JsonManyShortStrings);

}  // namespace
