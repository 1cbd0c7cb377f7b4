// Whole-statement parsing (lexing included) of pattern-heavy queries: a typical 300-byte read
// query, and a 60 KB bulk CREATE of 1,000 nodes.
#include <benchmark/benchmark.h>

#include <string>

#include "cypher/parser/parse_query.h"

namespace {

using lumivale::cypher::parser::parse_query;

// MATCH with labels, a variable-length relationship, an inline map and WHERE, then OPTIONAL
// MATCH, WITH and RETURN.
const std::string kReadQuery =
    "MATCH (p:Person:Employee {country: 'NL', active: true})-[:KNOWS*1..3]->(f:Person) "
    "WHERE f.age >= 21 AND p.name STARTS WITH 'A' "
    "OPTIONAL MATCH (f)-[w:WORKS_AT]->(c:Company {sector: $sector}) "
    "WITH p, f, count(c) AS companies, collect(c.name) AS names WHERE companies > 0 "
    "RETURN p.name AS name, f.name AS friend, companies, names";

std::string bulk_create(int nodes) {
  std::string text = "CREATE ";
  for (int i = 1; i <= nodes; ++i) {
    if (i > 1) text += ", ";
    text += "(:A {id: " + std::to_string(i) + ", name: 'x', score: 1.5, tags: ['a', 'b', 'c']})";
  }
  return text;
}

void BM_ParseReadQuery300B(benchmark::State& state) {
  for (auto _ : state) {
    auto parsed = parse_query(kReadQuery);
    benchmark::DoNotOptimize(&parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kReadQuery.size()));
  state.counters["bytes"] = static_cast<double>(kReadQuery.size());
}
BENCHMARK(BM_ParseReadQuery300B)->Unit(benchmark::kMicrosecond);

void BM_ParseBulkCreate1000Nodes(benchmark::State& state) {
  const std::string text = bulk_create(1000);
  for (auto _ : state) {
    auto parsed = parse_query(text);
    benchmark::DoNotOptimize(&parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ParseBulkCreate1000Nodes)->Unit(benchmark::kMillisecond);

}  // namespace
