// The vector index procedures: what db.index.vector.queryNodes adds per input row over the
// index's own search, and db.create.setNodeVectorProperty over many nodes.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "core/graph/graph_store.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "cypher/session/session.h"

using namespace lumivale;
using namespace lumivale::cypher;

namespace {

constexpr int kDimension = 128;
constexpr int kIndexed = 1000;
constexpr int kQueries = 1000;
constexpr std::uint64_t kNearest = 10;

std::vector<float> random_vector(std::mt19937_64& rng) {
  std::uniform_real_distribution<float> component(-1.0f, 1.0f);
  std::vector<float> v(kDimension);
  for (float& x : v) x = component(rng);
  return v;
}

CypherValue vector_value(const std::vector<float>& v) {
  CypherValue::List list;
  list.reserve(v.size());
  for (float x : v) list.push_back(CypherValue::floating(x));
  return CypherValue::list(std::move(list));
}

// 1,000 :Doc nodes with 128-dimension vectors in the cosine index "v", and 1,000 queries.
struct IndexedDocs {
  core::GraphStore graph;
  std::vector<std::vector<float>> queries;

  IndexedDocs() {
    std::mt19937_64 rng(7);
    session::execute_query(
        graph, "CALL db.index.vector.createNodeIndex('v', 'Doc', 'emb', 128, 'cosine')", {});
    for (int i = 0; i < kIndexed; ++i) {
      core::PropertyValue::List emb;
      for (float x : random_vector(rng)) emb.emplace_back(static_cast<double>(x));
      core::PropertyMap props;
      props.emplace("emb", core::PropertyValue(std::move(emb)));
      graph.create_node({"Doc"}, std::move(props));
    }
    for (int i = 0; i < kQueries; ++i) queries.push_back(random_vector(rng));
  }
};

const IndexedDocs& indexed_docs() {
  static const IndexedDocs* docs = new IndexedDocs();
  return *docs;
}

// The index's own search, 1,000 times: of the first query (`many` false) or of each query once.
// The floor the procedure is measured against.
void BM_VectorSearchDirect(benchmark::State& state, bool many) {
  const IndexedDocs& docs = indexed_docs();
  for (auto _ : state) {
    for (int i = 0; i < kQueries; ++i) {
      const std::vector<float>& q = docs.queries[many ? i : 0];
      benchmark::DoNotOptimize(docs.graph.vector_search("v", q, kNearest, std::nullopt));
    }
  }
  state.SetItemsProcessed(state.iterations() * kQueries);
}
BENCHMARK_CAPTURE(BM_VectorSearchDirect, one_query, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_VectorSearchDirect, many_queries, true)->Unit(benchmark::kMillisecond);

// The same searches from 1,000 input rows of one statement, ten hits bound per row. The time per
// item less that of the matching BM_VectorSearchDirect is what the procedure adds per input row.
void BM_QueryNodes(benchmark::State& state, const char* query) {
  const IndexedDocs& docs = indexed_docs();
  CypherValue::List queries;
  for (const std::vector<float>& q : docs.queries) queries.push_back(vector_value(q));
  session::ParameterMap params;
  params["q"] = vector_value(docs.queries.front());
  params["queries"] = CypherValue::list(std::move(queries));
  const session::PreparedQuery prepared = session::prepare_query(docs.graph, query, params);
  for (auto _ : state) {
    benchmark::DoNotOptimize(session::execute_prepared(docs.graph, prepared, params));
  }
  state.SetItemsProcessed(state.iterations() * kQueries);
}
// The rows carry only a number.
BENCHMARK_CAPTURE(BM_QueryNodes, one_query,
                  "UNWIND range(1, 1000) AS i CALL db.index.vector.queryNodes('v', 10, $q) "
                  "YIELD node, score RETURN count(node)")
    ->Unit(benchmark::kMillisecond);
// Each row holds its own query list, so every hit's row copy copies the list too.
BENCHMARK_CAPTURE(BM_QueryNodes, many_queries,
                  "UNWIND $queries AS q CALL db.index.vector.queryNodes('v', 10, q) "
                  "YIELD node, score RETURN count(node)")
    ->Unit(benchmark::kMillisecond);

// 100,000 writes in one statement of a write transaction, one per :Doc node, each storing a
// 128-dimension vector on a node that had none; no vector index covers the label. The
// transaction is rolled back outside the timing, so every round writes fresh nodes.
void BM_VectorWrites100k(benchmark::State& state, const char* query) {
  core::SharedGraph shared{core::GraphStore()};
  {
    core::WriteTx tx = shared.begin_write();
    for (int i = 0; i < 100'000; ++i) tx.create_node({"Doc"}, {});
    tx.commit();
  }
  std::mt19937_64 rng(11);
  session::ParameterMap params;
  params["v"] = vector_value(random_vector(rng));
  for (auto _ : state) {
    core::WriteTx tx = shared.begin_write();
    benchmark::DoNotOptimize(session::execute_query(tx, query, params));
    state.PauseTiming();
    tx.rollback();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 100'000);
}
BENCHMARK_CAPTURE(BM_VectorWrites100k, set_node_vector_property,
                  "MATCH (d:Doc) CALL db.create.setNodeVectorProperty(d, 'emb', $v)")
    ->Unit(benchmark::kMillisecond);
// The SET clause storing the same list: the store's and the transaction's share of the cost.
BENCHMARK_CAPTURE(BM_VectorWrites100k, set_clause, "MATCH (d:Doc) SET d.emb = $v")
    ->Unit(benchmark::kMillisecond);

}  // namespace
