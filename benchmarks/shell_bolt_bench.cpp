// The shell's Bolt client over captured answer bytes served from memory: reading, decoding and
// converting whole results, the client's share of one RETURN 1, and encoding and framing one
// request.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>

#include "cli/bolt_client/client.h"
#include "cli/bolt_client/messages.h"
#include "cli/runtime.h"
#include "server/bolt/framing.h"
#include "server/packstream/encode.h"

namespace {

using namespace lumivale::cli;
using namespace lumivale::cli::bolt;
namespace sb = lumivale::server::bolt;
using PS = PackStreamValue;
using Bytes = std::vector<std::uint8_t>;

// Serves the same answer bytes again after every request that ends a statement; swallows writes.
class ReplayTransport final : public Transport {
 public:
  explicit ReplayTransport(const Bytes& answer) : answer_(answer) {}
  Task<std::size_t> read_some(std::span<std::uint8_t> into) override {
    if (pos_ == answer_.size()) pos_ = 0;
    const std::size_t n = std::min(into.size(), answer_.size() - pos_);
    std::memcpy(into.data(), answer_.data() + pos_, n);
    pos_ += n;
    co_return n;
  }
  Task<void> write_all(std::span<const std::uint8_t>) override { co_return; }
  void close() override {}

 private:
  const Bytes& answer_;
  std::size_t pos_ = 0;
};

void append(Bytes& out, const PS& value) {
  Bytes encoded;
  lumivale::server::packstream::encode_value(value, encoded);
  sb::append_chunked(out, encoded);
}

// RUN's SUCCESS, `rows` records of `row`, the closing SUCCESS.
Bytes captured_result(std::size_t rows, const PS& row) {
  Bytes out;
  PackStreamMap run;
  run.emplace_back("fields", PS::list({PS::string("v")}));
  append(out, PS::structure(sb::kSuccessTag, {PS::map(run)}));
  Bytes record;
  append(record, PS::structure(sb::kRecordTag, {PS::list({row})}));
  out.reserve(out.size() + rows * record.size() + 64);
  for (std::size_t i = 0; i < rows; ++i) out.insert(out.end(), record.begin(), record.end());
  PackStreamMap done;
  done.emplace_back("type", PS::string("r"));
  done.emplace_back("db", PS::string("lumivale"));
  append(out, PS::structure(sb::kSuccessTag, {PS::map(done)}));
  return out;
}

void run_result(benchmark::State& state, const Bytes& answer, std::size_t rows) {
  ShellRuntime runtime;
  BoltConnection connection{std::make_unique<BoltStream>(std::make_unique<ReplayTransport>(answer)),
                            std::nullopt};
  BoltClient client(runtime, asio::make_strand(runtime.context()), std::move(connection),
                    ConnectOptions{}, "memory", false);
  const ParameterMap none;
  for (auto _ : state) {
    auto result = client.run("RETURN v", none);
    if (!result.ok() || result.value().rows.size() != rows) state.SkipWithError("bad result");
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows));
}

void BM_IntegerRows(benchmark::State& state) {
  constexpr std::size_t kRows = 1'000'000;
  static const Bytes answer = captured_result(kRows, PS::integer(123456));
  run_result(state, answer, kRows);
}
BENCHMARK(BM_IntegerRows)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NodeRows(benchmark::State& state) {
  constexpr std::size_t kRows = 100'000;
  PackStreamMap properties;
  properties.emplace_back("name", PS::string("Alice Example"));
  properties.emplace_back("age", PS::integer(42));
  properties.emplace_back("score", PS::floating(0.75));
  static const Bytes answer =
      captured_result(kRows, PS::structure('N', {PS::integer(7), PS::list({PS::string("Person")}),
                                                 PS::map(properties), PS::string("4:lumivale:7")}));
  run_result(state, answer, kRows);
}
BENCHMARK(BM_NodeRows)->Unit(benchmark::kMillisecond)->UseRealTime();

// The client's own time for one `RETURN 1`: RUN and PULL encoded and framed, the three answers
// read, decoded and converted, the summary translated (what the shell adds to a server's round
// trip; the answers come from memory).
void BM_Return1ClientTime(benchmark::State& state) {
  static const Bytes answer = captured_result(1, PS::integer(1));
  run_result(state, answer, 1);
}
BENCHMARK(BM_Return1ClientTime)->UseRealTime();

void BM_FrameRunWithTenParameters(benchmark::State& state) {
  PackStreamMap parameters;
  for (int i = 0; i < 10; ++i) {
    parameters.emplace_back(
        "p" + std::to_string(i),
        i % 2 ? PS::integer(i * 1000) : PS::string("value " + std::to_string(i)));
  }
  const ClientRequest request =
      sb::Run{"MATCH (n:Person {name: $p0}) WHERE n.age > $p1 RETURN n", parameters, {}};
  for (auto _ : state) {
    Bytes framed = frame_request(request);
    benchmark::DoNotOptimize(framed);
  }
}
BENCHMARK(BM_FrameRunWithTenParameters);

}  // namespace
