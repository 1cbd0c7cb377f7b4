// The model store and its files on one core: encoding and decoding a 10 MB model, storing a
// 100 KB model with its file (encode, temporary file, flush, rename, directory flush), loading
// 100 model files of 100 KB as start-up does, and a copy of a 100 KB model out of the store.
// Files go to a private directory under the system's temporary directory.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "ml_procedures/model_file.h"
#include "ml_procedures/model_store.h"
#include "platform/atomic_file.h"
#include "platform/file.h"

namespace lumivale::ml_procedures {
namespace {

ModelEntry model_of(std::size_t weight_bytes) {
  ModelEntry e;
  e.model_kind = "gcn-2layer";
  e.info.trained_at = 1700000000;
  e.info.feature_dim = 16;
  e.info.num_classes = 4;
  e.info.node_count = 100000;
  e.info.edge_entries = 900000;
  e.info.metrics = {{"val_acc", 0.9f}, {"test_acc", 0.88f}, {"final_loss", 0.3f}};
  e.info.fingerprint = 0x1234567890ABCDEFull;
  e.info.metadata = {{"pipeline", "p"}, {"architecture", "gcn-2layer-h32"}, {"featureProperties", "a,b,c"}};
  e.weights.resize(weight_bytes);
  for (std::size_t i = 0; i < weight_bytes; ++i) e.weights[i] = static_cast<char>(i * 131);
  return e;
}

struct Scratch {
  std::filesystem::path dir = platform::make_private_temp_dir("lumivale-model-bench-");
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

void BM_EncodeModel10MB(benchmark::State& state) {
  const ModelEntry e = model_of(10u << 20);
  for (auto _ : state) benchmark::DoNotOptimize(encode_model_record(e));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(e.weights.size()));
}
BENCHMARK(BM_EncodeModel10MB)->Unit(benchmark::kMillisecond);

void BM_DecodeModel10MB(benchmark::State& state) {
  const std::string bytes = encode_model_record(model_of(10u << 20));
  for (auto _ : state) benchmark::DoNotOptimize(decode_model_record(bytes));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_DecodeModel10MB)->Unit(benchmark::kMillisecond);

void BM_StoreAndPersist100KB(benchmark::State& state) {
  Scratch scratch;
  ModelStore store;
  store.models_directory().set(scratch.dir);
  const ModelEntry e = model_of(100u << 10);
  for (auto _ : state) store.store_and_persist("churn", e);
}
BENCHMARK(BM_StoreAndPersist100KB)->Unit(benchmark::kMillisecond);

void BM_LoadDirectory100Files(benchmark::State& state) {
  Scratch scratch;
  const std::string bytes = encode_model_record(model_of(100u << 10));
  for (int i = 0; i < 100; ++i)
    platform::write_file_atomically(scratch.dir / ("model" + std::to_string(i) + ".lmvmodel"), bytes);
  for (auto _ : state) {
    ModelStore store;
    benchmark::DoNotOptimize(store.load_directory(scratch.dir));
  }
}
BENCHMARK(BM_LoadDirectory100Files)->Unit(benchmark::kMillisecond);

void BM_GetModel100KB(benchmark::State& state) {
  ModelStore store;
  store.insert("churn", model_of(100u << 10));
  for (auto _ : state) benchmark::DoNotOptimize(store.get("churn"));
}
BENCHMARK(BM_GetModel100KB)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace lumivale::ml_procedures
