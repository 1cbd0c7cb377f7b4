// Plans of the statements users load and update a graph with, each beside the reference it should
// stay close to: creations under a uniqueness constraint and without, id seeks of bound values in
// a writing statement, an equality join that writes against its RETURN form, and a per-row index
// seek after a write. Every iteration starts from a freshly built graph (not timed) and times one
// statement run through the session on a write transaction, committed. The WHERE forms of seeks
// that only read run many times on one graph, each beside the form that seeks as written.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/tx/commit_sink.h"
#include "core/tx/read_tx.h"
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

// 100,000 relationships over 1,000 nodes straight through the transaction: one create_edge call
// per item against one create_edges batch (what the gRPC batch methods call).
void edges_through_tx(benchmark::State& state, bool batch) {
  for (auto _ : state) {
    state.PauseTiming();
    core::GraphStore g;
    for (std::uint64_t id = 0; id < 1000; ++id) g.insert_node(id, {"N"}, {});
    core::SharedGraph shared(std::move(g));
    std::vector<core::WriteTx::NewEdge> items(static_cast<std::size_t>(state.range(0)));
    for (std::size_t i = 0; i < items.size(); ++i) {
      items[i].source = i % 1000;
      items[i].target = (i * 7) % 1000;
      items[i].type = "E";
    }
    std::vector<std::uint64_t> ids;
    ids.reserve(items.size());
    state.ResumeTiming();
    core::WriteTx tx = shared.begin_write();
    if (batch) {
      tx.create_edges(items, ids);
    } else {
      for (core::WriteTx::NewEdge& item : items)
        ids.push_back(tx.create_edge(item.source, item.target, item.type, {}));
    }
    tx.commit();
    benchmark::DoNotOptimize(ids.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
void BM_TxCreateEdgeEach(benchmark::State& state) { edges_through_tx(state, false); }
void BM_TxCreateEdgesBatch(benchmark::State& state) { edges_through_tx(state, true); }
BENCHMARK(BM_TxCreateEdgeEach)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TxCreateEdgesBatch)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(5);

// The loading shape with the redo log's operations kept (a sink that drops them): 200,000
// relationships between 10,000 indexed nodes in batches of 50,000 rows, one write transaction.
// `log_bytes_per_rel` is what the transaction's operations hold just before the commit.
class DroppingSink final : public core::CommitSink {
 public:
  std::uint64_t append(std::vector<core::LogOp>, core::HybridTimestamp) override {
    return ++position_;
  }
  void wait_durable(std::uint64_t) override {}
  std::uint64_t next_position() const override { return position_ + 1; }

 private:
  std::uint64_t position_ = 0;
};

std::size_t log_bytes(const std::vector<core::LogOp>& ops) {
  std::size_t bytes = ops.capacity() * sizeof(core::LogOp);
  for (const core::LogOp& op : ops) {
    if (const auto* run = op.get_if<core::LogOp::CreateEdges>()) {
      bytes += run->ends.capacity() * sizeof(std::uint64_t);
    } else if (const auto* one = op.get_if<core::LogOp::CreateEdge>()) {
      bytes += one->properties.capacity() * sizeof(one->properties[0]);
    }
  }
  return bytes;
}

void BM_RedoLoggedRelationshipLoad(benchmark::State& state) {
  constexpr std::int64_t kNodes = 10000;
  constexpr std::int64_t kRels = 200000;
  constexpr std::int64_t kBatch = 50000;
  std::size_t held = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<core::SharedGraph> shared(std::in_place, core::GraphStore{});
    for (const std::string& setup :
         {"UNWIND range(0, " + std::to_string(kNodes - 1) + ") AS i CREATE (:U {id: i})",
          std::string("CREATE INDEX FOR (u:U) ON (u.id)")}) {
      core::WriteTx tx = shared->begin_write();
      session::execute_query(tx, setup, {});
      tx.commit();
    }
    shared->attach_commit_sink(std::make_shared<DroppingSink>());
    std::vector<session::ParameterMap> batches;
    for (std::int64_t first = 0; first < kRels; first += kBatch) {
      CypherValue::List rows;
      for (std::int64_t i = first; i < first + kBatch; ++i) {
        rows.push_back(CypherValue::list(
            {CypherValue::integer(i % kNodes), CypherValue::integer((i * 7919) % kNodes)}));
      }
      session::ParameterMap parameters;
      parameters.emplace("rows", CypherValue::list(std::move(rows)));
      batches.push_back(std::move(parameters));
    }
    state.ResumeTiming();
    core::WriteTx tx = shared->begin_write();
    for (const session::ParameterMap& parameters : batches) {
      session::execute_query(tx,
                             "UNWIND $rows AS r MATCH (a:U {id: r[0]}), (b:U {id: r[1]}) "
                             "CREATE (a)-[:T]->(b)",
                             parameters);
    }
    held = log_bytes(tx.op_log());
    tx.commit();
    state.PauseTiming();
    shared.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRels);
  state.counters["log_bytes_per_rel"] = static_cast<double>(held) / static_cast<double>(kRels);
}
BENCHMARK(BM_RedoLoggedRelationshipLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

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

// ---- WHERE equalities that reads seek on ------------------------------------------------------

// Builds the graph once (untimed, committed), then times `text` on a read transaction.
void run_repeated(benchmark::State& state, const std::vector<std::string>& setup,
                  const std::string& text, const session::ParameterMap& parameters = {}) {
  core::SharedGraph shared(core::GraphStore{});
  for (const std::string& s : setup) {
    core::WriteTx tx = shared.begin_write();
    session::execute_query(tx, s, parameters);
    tx.commit();
  }
  core::ReadTx tx = shared.begin_read();
  for (auto _ : state) benchmark::DoNotOptimize(session::execute_query(tx, text, parameters));
}

// 10,000 people with an index on id, 50,000 comments each about one of them and on one of 1,000
// posts.
std::vector<std::string> people_comments_posts() {
  return {"CREATE INDEX p FOR (a:Person) ON (a.id)",
          "UNWIND range(0, 9999) AS i CREATE (:Person {id: i})",
          "UNWIND range(0, 999) AS i CREATE (:Post {id: i})",
          "MATCH (a:Person) WITH collect(a) AS people MATCH (m:Post) WITH people, collect(m) AS "
          "posts UNWIND range(0, 49999) AS i WITH people[i % 10000] AS a, posts[i % 1000] AS m "
          "CREATE (a)<-[:C]-(:Comment)-[:R]->(m)"};
}

session::ParameterMap one_id() {
  session::ParameterMap parameters = ids_parameter(1000);
  parameters.emplace("id", CypherValue::integer(4242));
  return parameters;
}

void BM_FirstNodeEqualityWhere(benchmark::State& state) {
  run_repeated(state, people_comments_posts(),
               "MATCH (a:Person)<-[:C]-(c:Comment)-[:R]->(m:Post) WHERE a.id = $id "
               "RETURN count(*)",
               one_id());
}
BENCHMARK(BM_FirstNodeEqualityWhere)->Unit(benchmark::kMicrosecond);

// The reference: the same equality written inline.
void BM_FirstNodeEqualityInline(benchmark::State& state) {
  run_repeated(state, people_comments_posts(),
               "MATCH (a:Person {id: $id})<-[:C]-(c:Comment)-[:R]->(m:Post) RETURN count(*)",
               one_id());
}
BENCHMARK(BM_FirstNodeEqualityInline)->Unit(benchmark::kMicrosecond);

void BM_IdEqualityWithConjunct(benchmark::State& state) {
  run_repeated(state, people_comments_posts(),
               "MATCH (n) WHERE id(n) = $id AND n.id = $id RETURN count(*)", one_id());
}
BENCHMARK(BM_IdEqualityWithConjunct)->Unit(benchmark::kMicrosecond);

// The reference: the id equality alone.
void BM_IdEqualityAlone(benchmark::State& state) {
  run_repeated(state, people_comments_posts(), "MATCH (n) WHERE id(n) = $id RETURN count(*)",
               one_id());
}
BENCHMARK(BM_IdEqualityAlone)->Unit(benchmark::kMicrosecond);

void BM_InListOfIndexedProperty(benchmark::State& state) {
  run_repeated(state, people_comments_posts(),
               "MATCH (a:Person) WHERE a.id IN $ids RETURN count(*)", one_id());
}
BENCHMARK(BM_InListOfIndexedProperty)->Unit(benchmark::kMicrosecond);

// The reference: one seek per element written as UNWIND.
void BM_UnwindSeeksOfIndexedProperty(benchmark::State& state) {
  run_repeated(state, people_comments_posts(),
               "UNWIND $ids AS i MATCH (a:Person {id: i}) RETURN count(*)", one_id());
}
BENCHMARK(BM_UnwindSeeksOfIndexedProperty)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace lumivale::cypher
