// Scalar function bodies through the dispatcher, as the evaluator calls them.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "cypher/cypher_value.h"
#include "cypher/functions/call_builtin.h"

namespace {

using lumivale::cypher::CypherValue;
using lumivale::cypher::functions::call_builtin;

void run(benchmark::State& state, const char* name, std::vector<CypherValue> args) {
  for (auto _ : state) benchmark::DoNotOptimize(call_builtin(name, args));
}

void BM_ToUpperAscii16(benchmark::State& state) {
  run(state, "toupper", {CypherValue::string("abcdefghijklmnop")});
}
BENCHMARK(BM_ToUpperAscii16);

void BM_ToUpperGreek16(benchmark::State& state) {
  run(state, "toupper", {CypherValue::string("αβγδεζηθικλμνξοπ")});
}
BENCHMARK(BM_ToUpperGreek16);

const std::string k64(64, 'x');

void BM_Left64(benchmark::State& state) {
  run(state, "left", {CypherValue::string(k64), CypherValue::integer(10)});
}
BENCHMARK(BM_Left64);

void BM_Substring64(benchmark::State& state) {
  run(state, "substring",
      {CypherValue::string(k64), CypherValue::integer(10), CypherValue::integer(20)});
}
BENCHMARK(BM_Substring64);

void BM_RangeTenMillion(benchmark::State& state) {
  run(state, "range", {CypherValue::integer(1), CypherValue::integer(10'000'000)});
}
BENCHMARK(BM_RangeTenMillion)->Unit(benchmark::kMillisecond);

}  // namespace
