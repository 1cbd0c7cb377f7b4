// The semantic checks on a parsed statement, and the function catalogue lookup.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "cypher/checks/check_union_columns.h"
#include "cypher/checks/function_catalogue.h"
#include "cypher/parser/parse_query.h"

namespace {

// Twelve clauses: MATCH, OPTIONAL MATCH, WITH (aggregating, ORDER BY), UNWIND, CREATE, SET,
// RETURN, with the parts between them.
const std::string kStatement =
    "MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE a.age > 30 "
    "OPTIONAL MATCH (b)-[r:LIKES]->(c:Thing) "
    "WITH a, b, count(c) AS likes, collect(c.name) AS names ORDER BY likes DESC LIMIT 10 "
    "UNWIND names AS name "
    "MATCH (t:Tag {name: name}) "
    "CREATE (a)-[:TAGGED {at: timestamp()}]->(t) "
    "SET a.likes = likes, t.seen = coalesce(t.seen, 0) + 1 "
    "WITH a, t, likes WHERE likes > 1 "
    "MERGE (t)-[:SEEN_BY]->(a) "
    "WITH a, count(t) AS tags "
    "OPTIONAL MATCH (a)-[:OWNS]->(o) "
    "RETURN a.name AS name, tags, count(o) AS owned ORDER BY name SKIP 0 LIMIT 5";

void BM_CheckStatement(benchmark::State& state) {
  const auto parsed = lumivale::cypher::parser::parse_query(kStatement);
  for (auto _ : state) {
    lumivale::cypher::checks::check_union_columns(parsed.statement);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CheckStatement);

void BM_IsKnownFunction(benchmark::State& state) {
  constexpr std::string_view kNames[] = {
      "tolower",   "coalesce", "size",          "foo", "datetime.fromepochmillis",
      "localtime", "e",        "nosuchfunction"};
  std::size_t i = 0;
  for (auto _ : state) {
    std::string_view name = kNames[i++ & 7];
    benchmark::DoNotOptimize(name);
    benchmark::DoNotOptimize(lumivale::cypher::checks::is_known_function(name));
  }
}
BENCHMARK(BM_IsKnownFunction);

}  // namespace
