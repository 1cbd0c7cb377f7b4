// Cypher front-end hot paths: tokenizing large query texts, and lexing plus parsing a typical
// expression.
#include <benchmark/benchmark.h>

#include <string>

#include "cypher/lexer/lexer.h"
#include "cypher/parser/parser.h"

namespace {

using namespace lumivale::cypher;

// About 1 MB of varied query text: keywords, names, strings with escapes, numbers, comments.
std::string generated_text() {
  const std::string statement =
      "MATCH (n:Person {name: 'Alice \\'A\\'', age: 42})-[:KNOWS*1..3]->(m) // friends\n"
      "WHERE m.score >= 3.5e-1 AND n.city = \"Berlin\" OR $limit <> 0x1F\n"
      "/* projection */ RETURN n.name AS name, count(*) AS c, [x IN m.tags WHERE x STARTS WITH "
      "'a' | toUpper(x)] AS tags ORDER BY name DESC SKIP 10 LIMIT 100;\n";
  std::string text;
  while (text.size() < (1u << 20)) text += statement;
  return text;
}

void BM_Tokenize1MB(benchmark::State& state) {
  const std::string text = generated_text();
  for (auto _ : state) {
    auto tokens = tokenize(text);
    benchmark::DoNotOptimize(tokens.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Tokenize1MB)->Unit(benchmark::kMillisecond);

void BM_ParseExpression(benchmark::State& state) {
  const std::string text =
      "n.age >= 18 AND n.name STARTS WITH 'A' OR size([x IN n.tags WHERE x <> 'old' | "
      "toUpper(x)]) > 2 AND n:Person|Robot AND coalesce(n.score, 0.0) * 2 ^ 3 < $max";
  for (auto _ : state) {
    Parser p(tokenize(text), text);
    auto e = parse_expression(p);
    benchmark::DoNotOptimize(&e);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseExpression);

}  // namespace
