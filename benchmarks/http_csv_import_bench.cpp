// The CSV import routes in process on an in-memory database (no redo log), the body already
// parsed: 1,000,000 records of five columns (integer id, string name, float score, boolean active,
// string city) into nodes with four typed properties; 1,000,000 relationships keyed by the
// integer id on both ends with one float property; and the key index of 1,000,000 nodes alone.
// The imports run with each creation form: the batch form, and one call per record.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <variant>

#include "core/tx/read_tx.h"
#include "core/tx/shared_graph.h"
#include "core/tx/write_tx.h"
#include "server/http/response.h"
#include "server/http/routes/csv_edge_import.h"
#include "server/http/routes/csv_import.h"
#include "server/registry/database_registry.h"

namespace {

using namespace lumivale;
using cypher::functions::JsonArray;
using cypher::functions::JsonObject;
using cypher::functions::JsonValue;

constexpr int kRows = 1'000'000;

JsonValue text(std::string s) {
  JsonValue v;
  v.data = std::move(s);
  return v;
}

JsonValue mapping(const char* name, const char* type) {
  JsonValue v;
  JsonObject& o = v.data.emplace<JsonObject>();
  o["name"] = text(name);
  o["type"] = text(type);
  return v;
}

JsonValue node_body() {
  std::string csv = "id,name,score,active,city\n";
  csv.reserve(static_cast<std::size_t>(kRows) * 40);
  for (int i = 0; i < kRows; ++i) {
    csv += std::to_string(i) + ",person" + std::to_string(i) + "," + std::to_string(i % 1000) +
           ".5," + (i % 2 ? "true" : "false") + ",city" + std::to_string(i % 100) + "\n";
  }
  JsonValue body;
  JsonObject& o = body.data.emplace<JsonObject>();
  o["csv"] = text(std::move(csv));
  o["label"] = text("Person");
  JsonArray& columns = o["columns"].data.emplace<JsonArray>();
  columns.push_back(mapping("id", "integer"));
  columns.push_back(mapping("name", "string"));
  columns.push_back(mapping("score", "float"));
  columns.push_back(mapping("active", "boolean"));
  return body;
}

JsonValue edge_body() {
  std::string csv = "from,to,weight\n";
  csv.reserve(static_cast<std::size_t>(kRows) * 24);
  for (int i = 0; i < kRows; ++i) {
    csv += std::to_string(i) + "," + std::to_string((i * 7 + 1) % kRows) + "," +
           std::to_string(i % 100) + ".25\n";
  }
  JsonValue body;
  JsonObject& o = body.data.emplace<JsonObject>();
  o["csv"] = text(std::move(csv));
  o["edge_type"] = text("KNOWS");
  for (const char* end : {"source", "target"}) {
    JsonObject& spec = o[end].data.emplace<JsonObject>();
    spec["label"] = text("Person");
    spec["column"] = text(std::string(end) == "source" ? "from" : "to");
    spec["property"] = text("id");
  }
  o["columns"].data.emplace<JsonArray>().push_back(mapping("weight", "float"));
  return body;
}

std::shared_ptr<core::SharedGraph> people() {
  auto graph = std::make_shared<core::SharedGraph>(core::GraphStore(), std::nullopt);
  core::WriteTx tx = graph->begin_write();
  for (int i = 0; i < kRows; ++i) tx.create_node({"Person"}, {{"id", core::PropertyValue(i)}});
  tx.commit();
  return graph;
}

// Argument 0: records through the batch creation form; 1: one creation call per record.
server::http::CsvCreationForm form_of(const benchmark::State& state) {
  return state.range(0) == 0 ? server::http::CsvCreationForm::kBatch
                             : server::http::CsvCreationForm::kSingle;
}

void BM_CsvNodeImport(benchmark::State& state) {
  const JsonValue body = node_body();
  for (auto _ : state) {
    state.PauseTiming();
    auto registry = server::registry::DatabaseRegistry::in_memory(
        "main", std::make_shared<core::SharedGraph>(core::GraphStore(), std::nullopt));
    state.ResumeTiming();
    const server::http::HttpResponse r =
        server::http::import_csv_nodes(*registry, body, form_of(state));
    if (r.status != 200 || r.body.find("\"nodes_created\":1000000,") == std::string::npos) {
      state.SkipWithError(r.body.substr(0, 200).c_str());
    }
    state.PauseTiming();
    registry.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_CsvNodeImport)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_CsvEdgeImport(benchmark::State& state) {
  const JsonValue body = edge_body();
  for (auto _ : state) {
    state.PauseTiming();
    auto registry = server::registry::DatabaseRegistry::in_memory("main", people());
    state.ResumeTiming();
    const server::http::HttpResponse r =
        server::http::import_csv_edges(*registry, body, form_of(state));
    if (r.status != 200 || r.body.find("\"edges_created\":1000000,") == std::string::npos) {
      state.SkipWithError(r.body.substr(0, 200).c_str());
    }
    state.PauseTiming();
    registry.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_CsvEdgeImport)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_NodeKeyIndex(benchmark::State& state) {
  const std::shared_ptr<core::SharedGraph> graph = people();
  core::ReadTx tx = graph->begin_read();
  const std::uint32_t key = *tx.interner().lookup("id");
  for (auto _ : state) {
    auto index = server::http::build_node_key_index(tx, "Person", key);
    if (!std::holds_alternative<server::http::NodeKeyIndex>(index)) {
      state.SkipWithError("the index failed");
    }
    benchmark::DoNotOptimize(index);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_NodeKeyIndex)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
