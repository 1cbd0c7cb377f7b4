// The apoc.text and apoc.date bodies on the inputs their costs are judged by: edit distance and
// Jaro-Winkler of short texts, a phonetic key, group extraction and replacement over 1 MB with
// 10,000 matches (beside string.regexReplace on the same text), date formatting and parsing with
// the default pattern, and URL encoding of 1 MB.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "cypher/cypher_value.h"
#include "apoc/scalar_functions/call_function.h"
#include "cypher/functions/regex.h"

using namespace lumivale;
using namespace lumivale::cypher;

namespace {

std::string text_of(std::size_t n, unsigned seed) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('a' + (i * 7 + seed * 13 + i / 5) % 26);
  return s;
}

void call(benchmark::State& state, std::string_view name, const std::vector<CypherValue>& args) {
  for (auto _ : state)
    benchmark::DoNotOptimize(lumivale::apoc::functions::call_function(name, args));
}

void BM_Levenshtein100(benchmark::State& state) {
  call(state, "apoc.text.levenshteindistance",
       {CypherValue::string(text_of(100, 1)), CypherValue::string(text_of(100, 2))});
}
BENCHMARK(BM_Levenshtein100);

void BM_JaroWinkler30(benchmark::State& state) {
  call(state, "apoc.text.jarowinklerdistance",
       {CypherValue::string(text_of(30, 1)), CypherValue::string(text_of(30, 3))});
}
BENCHMARK(BM_JaroWinkler30);

void BM_Phonetic20(benchmark::State& state) {
  call(state, "apoc.text.phonetic", {CypherValue::string("Schwarzeneggerington")});
}
BENCHMARK(BM_Phonetic20);

// 1 MB of filler with 10,000 "key=value" pairs spread through it.
std::string matches_text() {
  std::string s;
  std::size_t k = 0;
  while (s.size() < (1u << 20)) {
    const std::string n = std::to_string(k++);
    s += "k" + n + "=v" + n + ' ';
    s.append(95, '.');
  }
  s.resize(1u << 20);
  return s;
}

const std::string& big_text() {
  static const std::string text = matches_text();
  return text;
}

void BM_RegexGroups1MB(benchmark::State& state) {
  call(state, "apoc.text.regexgroups",
       {CypherValue::string(big_text()), CypherValue::string("k(\\d+)=v(\\d+)")});
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(big_text().size()));
}
BENCHMARK(BM_RegexGroups1MB)->Unit(benchmark::kMillisecond);

void BM_Replace1MB(benchmark::State& state) {
  call(state, "apoc.text.replace",
       {CypherValue::string(big_text()), CypherValue::string("k(\\d+)=v(\\d+)"),
        CypherValue::string("$2:$1")});
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(big_text().size()));
}
BENCHMARK(BM_Replace1MB)->Unit(benchmark::kMillisecond);

void BM_StringRegexReplace1MB(benchmark::State& state) {
  const std::vector<CypherValue> args{CypherValue::string(big_text()),
                                      CypherValue::string("k(\\d+)=v(\\d+)"),
                                      CypherValue::string("$2:$1")};
  for (auto _ : state) benchmark::DoNotOptimize(functions::regex_replace(args));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(big_text().size()));
}
BENCHMARK(BM_StringRegexReplace1MB)->Unit(benchmark::kMillisecond);

void BM_DateFormatDefault(benchmark::State& state) {
  call(state, "apoc.date.format", {CypherValue::integer(1577872800123)});
}
BENCHMARK(BM_DateFormatDefault);

void BM_DateParseDefault(benchmark::State& state) {
  call(state, "apoc.date.parse", {CypherValue::string("2020-01-01 10:20:30")});
}
BENCHMARK(BM_DateParseDefault);

void BM_UrlEncode1MB(benchmark::State& state) {
  std::string s;
  while (s.size() < (1u << 20)) s += "name=Ann Smith&city=Zürich/Nord ";
  s.resize(1u << 20);
  call(state, "apoc.text.urlencode", {CypherValue::string(s)});
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(s.size()));
}
BENCHMARK(BM_UrlEncode1MB)->Unit(benchmark::kMillisecond);

}  // namespace
