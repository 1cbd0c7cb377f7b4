// Plans of the statements users load and update a graph with, each beside the reference it should
// stay close to: creations under a uniqueness constraint and without, id seeks of bound values in
// a writing statement, an equality join that writes against its RETURN form, and a per-row index
// seek after a write. Every iteration starts from a freshly built graph (not timed) and times one
// statement run through the session on a write transaction, committed.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "cypher/cypher_error.h"
#include "cypher/session/session.h"

namespace lumivale::cypher {
namespace {

session::ParameterMap ids_parameter(std::int64_t n) {
  CypherValue::List ids;
  ids.reserve(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) ids.push_back(CypherValue::integer(i));
  session::ParameterMap parameters;
  parameters.emplace("ids", CypherValue::list(std::move(ids)));
  return parameters;
}

// Runs `setup` (untimed, committed) on a fresh graph, then times `text`.
void run_fresh(benchmark::State& state, const std::vector<std::string>& setup,
               const std::string& text, const session::ParameterMap& parameters = {}) {
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<core::SharedGraph> shared(std::in_place, core::GraphStore{});
    for (const std::string& s : setup) {
      core::WriteTx tx = shared->begin_write();
      session::execute_query(tx, s, parameters);
      tx.commit();
    }
    state.ResumeTiming();
    {
      core::WriteTx tx = shared->begin_write();
      benchmark::DoNotOptimize(session::execute_query(tx, text, parameters));
      tx.commit();
    }
    state.PauseTiming();
    shared.reset();
    state.ResumeTiming();
  }
}

std::string n_text(const benchmark::State& state) { return std::to_string(state.range(0)); }

// ---- Creations under a uniqueness constraint ------------------------------------------------

void BM_CreateUnderUniqueness(benchmark::State& state) {
  run_fresh(state, {"CREATE CONSTRAINT u FOR (t:Tag) REQUIRE t.id IS UNIQUE"},
            "UNWIND range(1, " + n_text(state) + ") AS i CREATE (:Tag {id: i})");
}
BENCHMARK(BM_CreateUnderUniqueness)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CreateWithoutConstraint(benchmark::State& state) {
  run_fresh(state, {}, "UNWIND range(1, " + n_text(state) + ") AS i CREATE (:Tag {id: i})");
}
BENCHMARK(BM_CreateWithoutConstraint)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CreateUnderNodeKey(benchmark::State& state) {
  run_fresh(state, {"CREATE CONSTRAINT k FOR (t:Tag) REQUIRE t.id IS NODE KEY"},
            "UNWIND range(1, " + n_text(state) + ") AS i CREATE (:Tag {id: i})");
}
BENCHMARK(BM_CreateUnderNodeKey)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CreateRelationshipsUnderUniqueness(benchmark::State& state) {
  run_fresh(state,
            {"CREATE CONSTRAINT r FOR ()-[r:R]-() REQUIRE r.id IS UNIQUE", "CREATE (:A)"},
            "MATCH (a:A) UNWIND range(1, " + n_text(state) + ") AS i CREATE (a)-[:R {id: i}]->(a)");
}
BENCHMARK(BM_CreateRelationshipsUnderUniqueness)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_CreateRelationshipsWithoutConstraint(benchmark::State& state) {
  run_fresh(state, {"CREATE (:A)"},
            "MATCH (a:A) UNWIND range(1, " + n_text(state) + ") AS i CREATE (a)-[:R {id: i}]->(a)");
}
BENCHMARK(BM_CreateRelationshipsWithoutConstraint)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// ---- Reads inside writing statements ---------------------------------------------------------

std::string nodes_r(const benchmark::State& state) {
  return "UNWIND range(0, " + std::to_string(state.range(0) - 1) + ") AS i CREATE (:R {i: i})";
}

void BM_IdSeeksOfBoundValuesThenCreate(benchmark::State& state) {
  const std::string last = std::to_string(state.range(0) - 1);
  run_fresh(state, {nodes_r(state)},
            "UNWIND range(0, " + last + ") AS i MATCH (a) WHERE id(a) = i MATCH (b) WHERE id(b) = "
            "(i + 1) % " + n_text(state) + " CREATE (a)-[:N]->(b)");
}
BENCHMARK(BM_IdSeeksOfBoundValuesThenCreate)
    ->Arg(5000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_EqualityJoinThenCreate(benchmark::State& state) {
  run_fresh(state, {nodes_r(state)}, "MATCH (a:R), (b:R) WHERE b.i = a.i + 1 CREATE (a)-[:N]->(b)");
}
BENCHMARK(BM_EqualityJoinThenCreate)
    ->Arg(5000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The reference: the same MATCH returning its rows.
void BM_EqualityJoinReturn(benchmark::State& state) {
  run_fresh(state, {nodes_r(state)}, "MATCH (a:R), (b:R) WHERE b.i = a.i + 1 RETURN count(*)");
}
BENCHMARK(BM_EqualityJoinReturn)
    ->Arg(5000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

std::vector<std::string> tags_and_p(const benchmark::State& state) {
  return {"CREATE CONSTRAINT u FOR (t:Tag) REQUIRE t.id IS UNIQUE",
          "UNWIND range(0, " + std::to_string(state.range(0) - 1) + ") AS i CREATE (:Tag {id: i})",
          "CREATE (:P {id: 1})"};
}

void BM_IndexSeekPerRowAfterWrite(benchmark::State& state) {
  run_fresh(state, tags_and_p(state),
            "MATCH (p:P {id: 1}) CREATE (f:F)-[:M]->(p) WITH f UNWIND $ids AS i "
            "MATCH (t:Tag {id: i}) CREATE (f)-[:H]->(t)",
            ids_parameter(1000));
}
BENCHMARK(BM_IndexSeekPerRowAfterWrite)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The reference: the same seeks after a MATCH instead of a write.
void BM_IndexSeekPerRowAfterMatch(benchmark::State& state) {
  run_fresh(state, tags_and_p(state),
            "MATCH (p:P {id: 1}) WITH p UNWIND $ids AS i MATCH (t:Tag {id: i}) "
            "CREATE (p)-[:H]->(t)",
            ids_parameter(1000));
}
BENCHMARK(BM_IndexSeekPerRowAfterMatch)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
}  // namespace lumivale::cypher
