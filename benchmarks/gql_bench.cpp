// GQL front-end hot paths: tokenizing 1 MiB of mixed text, parsing a 200-operator expression,
// refusing 1,000-level nesting, and the allocations of punctuation and keyword tokens (counted
// by the replaced operator new below).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gql/gql_lexer/token.h"
#include "gql/gql_parser/parser.h"

namespace {
std::atomic<std::uint64_t> g_allocations{0};
std::atomic<std::uint64_t> g_frees{0};
}

// Both sides go through malloc and free; the compiler cannot see that they match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  if (p) g_frees.fetch_add(1, std::memory_order_relaxed);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  if (p) g_frees.fetch_add(1, std::memory_order_relaxed);
  std::free(p);
}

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

// A program of about 1 KiB: ten clauses with patterns, a quantified group and an EXISTS body.
std::string kibibyte_program() {
  return "MATCH TRAIL ANY SHORTEST p = (a:Person {name: $name})-[e:KNOWS|LIKES*1..3]->(b:Person)\n"
         "WHERE a.age > 30 AND b.city = 'Berlin' OR exists(b.email) AND NOT b IS LABELED Bot|Spam\n"
         "MATCH (b)((x)-[r:FOLLOWS {since: 2020}]->(y:Account&!Closed)){1,4}-[:HAS]->(c:Account)\n"
         "OPTIONAL MATCH (c)<-[:OWNS]-(o:Org {kind: 'company'}) WHERE o.size >= 100\n"
         "FILTER WHERE EXISTS { MATCH (c)-[:FLAGGED]->(f:Flag) WHERE f.level > 2 RETURN f }\n"
         "LET score = a.rank * 2 + b.rank - 1, label = CASE WHEN score > 10 THEN 'hi' ELSE 'lo' END\n"
         "WITH DISTINCT a, b, c, o, score, label WHERE score > 1 ORDER BY score DESC LIMIT 1000\n"
         "UNWIND [1, 2, 3, 4, 5] AS k FOR t IN c.tags\n"
         "CALL (a, k) { WITH a, k MATCH (a)-[:RATED {stars: k}]->(m:Movie) WHERE m.year > 1990 "
         "RETURN m }\n"
         "RETURN a.name AS name, b.name AS friend, count(m) AS movies, collect(label) AS labels, "
         "score + k AS total, o.name AS org, size(nodes(p)) AS hops, c.id AS account\n"
         "ORDER BY total DESC, name ASC, friend DESCENDING, movies SKIP 10 LIMIT 100";
}


void BM_ParseProgram1KiB(benchmark::State& state) {
  const std::string text = kibibyte_program();
  for (auto _ : state) {
    ProgramParse r = parse_gql_program(text);
    if (!r.program) state.SkipWithError("the program did not parse");
    benchmark::DoNotOptimize(r.program);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseProgram1KiB)->Unit(benchmark::kMicrosecond);

// Every program of tests/gql/programs, trees and errors alike (LUMIVALE_SOURCE_DIR names the
// source tree; without it the folder is looked for beside this file).
void BM_ParseCorpus(benchmark::State& state) {
  std::filesystem::path root = std::filesystem::path(__FILE__).parent_path().parent_path();
  if (const char* source = std::getenv("LUMIVALE_SOURCE_DIR")) root = source;
  const std::filesystem::path dir = root / "tests" / "gql" / "programs";
  std::vector<std::string> texts;
  std::size_t bytes = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.path().extension() != ".gql") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    texts.push_back(text.str());
    bytes += texts.back().size();
  }
  if (texts.empty()) {
    state.SkipWithError("no programs found; set LUMIVALE_SOURCE_DIR");
    return;
  }
  // 0: every program; 1: those that give a tree; 2: those that give an error.
  if (state.range(0) != 0) {
    std::vector<std::string> kept;
    bytes = 0;
    for (std::string& text : texts) {
      bool tree = parse_gql_program(text).program.has_value();
      if (tree == (state.range(0) == 1)) {
        bytes += text.size();
        kept.push_back(std::move(text));
      }
    }
    texts = std::move(kept);
  }
  for (auto _ : state) {
    for (const std::string& text : texts) {
      ProgramParse r = parse_gql_program(text);
      benchmark::DoNotOptimize(r.program);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ParseCorpus)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// Group tries that give up (no quantifier after the group, and a first node that fails):
// whatever a try allocates is released with it, so nothing is left once the parse is done.
void BM_FailedGroupTries(benchmark::State& state) {
  const std::string text = "MATCH (x)((a)-[e]->(b))-->(y) RETURN x";
  const std::string node_fails = "MATCH (x)((1)-->(b)){2} RETURN x";
  std::int64_t live = 0;
  for (auto _ : state) {
    std::uint64_t allocated = g_allocations.load();
    std::uint64_t freed = g_frees.load();
    {
      ProgramParse first = parse_gql_program(text);
      ProgramParse second = parse_gql_program(node_fails);
      if (first.program || second.program) state.SkipWithError("a try did not give up");
      benchmark::DoNotOptimize(first.errors.data());
      benchmark::DoNotOptimize(second.errors.data());
    }
    live += static_cast<std::int64_t>(g_allocations.load() - allocated) -
            static_cast<std::int64_t>(g_frees.load() - freed);
  }
  state.counters["allocations_left"] = static_cast<double>(live);
}
BENCHMARK(BM_FailedGroupTries)->Unit(benchmark::kMicrosecond);

}  // namespace
