// GQL front-end hot paths: tokenizing 1 MiB of mixed text, parsing a 200-operator expression,
// refusing 1,000-level nesting, and the allocations of punctuation and keyword tokens (counted
// by the replaced operator new below).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "gql/lexer/token.h"
#include "gql/parser/parser.h"

namespace {
std::atomic<std::uint64_t> g_allocations{0};
}

// Both sides go through malloc and free; the compiler cannot see that they match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace lumivale::gql;

// About 1 MiB of keywords, identifiers, numbers, strings and comments.
std::string mixed_text() {
  const std::string statement =
      "MATCH (n:Person {name: 'Alice \\'A\\'', age: 42})-[e:KNOWS]->{1,3}(m) -- friends\n"
      "WHERE m.score >= 3.5e-1 AND n.city = \"Berlin\" OR $limit <> 0x1F\n"
      "/* projection */ RETURN n.name AS name, count(*) AS c, m.tags[0] || 'x' AS tag "
      "ORDER BY name DESC OFFSET 10 LIMIT 100;\n";
  std::string text;
  while (text.size() < (1u << 20)) text += statement;
  return text;
}

void BM_Tokenize1MiB(benchmark::State& state) {
  const std::string text = mixed_text();
  for (auto _ : state) {
    TokenizeResult r = tokenize_gql(text);
    benchmark::DoNotOptimize(r.tokens.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Tokenize1MiB)->Unit(benchmark::kMillisecond);

// 200 operators: arithmetic and comparisons joined by AND and OR.
std::string long_expression() {
  std::string text = "a";
  const char* ops[] = {" + b", " * c", " - d", " / e", " = f", " AND g", " % h", " OR i"};
  for (int i = 0; i < 200; ++i) text += ops[i % 8];
  return text;
}

void BM_ParseExpression200Operators(benchmark::State& state) {
  const std::string text = long_expression();
  for (auto _ : state) {
    ExpressionParse r = parse_expression_text(text);
    if (!r.expr) state.SkipWithError("the expression did not parse");
    benchmark::DoNotOptimize(r.expr);
  }
}
BENCHMARK(BM_ParseExpression200Operators)->Unit(benchmark::kMicrosecond);

void BM_RefuseDeepNesting(benchmark::State& state) {
  const std::string text = std::string(1001, '(') + "1" + std::string(1001, ')');
  for (auto _ : state) {
    ExpressionParse r = parse_expression_text(text);
    if (r.expr) state.SkipWithError("the nesting was not refused");
    benchmark::DoNotOptimize(r.errors.data());
  }
}
BENCHMARK(BM_RefuseDeepNesting)->Unit(benchmark::kMicrosecond);

// Allocations per token for punctuation and keywords alone: only the token list's own growth
// should count, so the figure tends to zero as the text grows.
void BM_PunctuationAndKeywordAllocations(benchmark::State& state) {
  std::string text;
  while (text.size() < (1u << 16)) text += "MATCH ( ) -[ ]-> RETURN , . :: <= <> || AND OR NOT ";
  std::uint64_t tokens = 0;
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    std::uint64_t before = g_allocations.load();
    TokenizeResult r = tokenize_gql(text);
    allocations += g_allocations.load() - before;
    tokens += r.tokens.size();
    benchmark::DoNotOptimize(r.tokens.data());
  }
  state.counters["allocations_per_token"] =
      static_cast<double>(allocations) / static_cast<double>(tokens ? tokens : 1);
}
BENCHMARK(BM_PunctuationAndKeywordAllocations)->Unit(benchmark::kMicrosecond);

}  // namespace
