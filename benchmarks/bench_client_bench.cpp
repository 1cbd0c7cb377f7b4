// The benchmark client's own costs, which must stay far below what it measures: encoding and
// framing a request, reading an answer by its tags, the FAILURE text, the statistics and the
// report.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>

#include <random>
#include <thread>

#include "bench/bolt_client.h"
#include "bench/dataset/download.h"
#include "bench/dataset/gzip_reader.h"
#include "bench/profiler.h"
#include "bench/report.h"
#include "bench/stats.h"
#include "server/asio.h"

namespace {

using lumivale::bench::BenchBolt;
namespace asio = boost::asio;

void BM_EncodeAndFrameRunPull(benchmark::State& state) {
  asio::io_context context;
  BenchBolt bolt{BenchBolt::Socket(context)};
  const lumivale::bench::QueryParams params = {{"from", 4711}, {"to", 123456}};
  const std::string_view query =
      "MATCH (a:User {id: $from}), (b:User {id: $to}) CREATE (a)-[:TempEdge]->(b)";
  for (auto _ : state) {
    bolt.pending_output().clear();
    bolt.encode_run(query, params);
    bolt.frame_message();
    bolt.encode_pull_all();
    bolt.frame_message();
    benchmark::DoNotOptimize(bolt.pending_output().data());
  }
}
BENCHMARK(BM_EncodeAndFrameRunPull);

// SUCCESS, 100 records of 64 bytes, SUCCESS: the answer to a RUN and PULL, framed.
std::vector<std::uint8_t> hundred_record_answer() {
  std::vector<std::uint8_t> out;
  const auto message = [&](std::vector<std::uint8_t> body) {
    out.push_back(0);
    out.push_back(static_cast<std::uint8_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    out.push_back(0);
    out.push_back(0);
  };
  message({0xB1, 0x70, 0xA0});
  std::vector<std::uint8_t> record = {0xB1, 0x71, 0x91};
  record.resize(64, 0x2A);
  for (int i = 0; i < 100; ++i) message(record);
  message({0xB1, 0x70, 0xA0});
  return out;
}

void BM_ReadHundredRecordAnswerByTags(benchmark::State& state) {
  asio::io_context context;
  asio::ip::tcp::acceptor acceptor(context, {asio::ip::make_address("127.0.0.1"), 0});
  asio::ip::tcp::socket client(context);
  client.connect(acceptor.local_endpoint());
  asio::ip::tcp::socket server = acceptor.accept();
  const std::vector<std::uint8_t> answer = hundred_record_answer();
  // The peer keeps the socket full; it stops when the reader goes away.
  std::thread peer([&] {
    boost::system::error_code ec;
    while (!ec) asio::write(server, asio::buffer(answer), ec);
  });
  auto bolt = std::make_unique<BenchBolt>(std::move(client));
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        for (auto _ : state) {
          if (co_await bolt->read_run_and_pull_answers()) {
            state.SkipWithError("read failed");
            co_return;
          }
        }
      },
      asio::detached);
  context.run();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer.size()));
  bolt.reset();  // closes the socket, which ends the peer's writes
  peer.join();
}
BENCHMARK(BM_ReadHundredRecordAnswerByTags);

// A 200-byte FAILURE with the usual code and message entries.
void BM_RawFailureText(benchmark::State& state) {
  std::vector<std::uint8_t> body = {0xB1, 0x7F, 0xA2};
  const auto text = [&](std::string_view s) {
    if (s.size() < 16) {
      body.push_back(static_cast<std::uint8_t>(0x80 + s.size()));
    } else {
      body.push_back(0xD0);
      body.push_back(static_cast<std::uint8_t>(s.size()));
    }
    body.insert(body.end(), s.begin(), s.end());
  };
  text("code");
  text("Neo.ClientError.Statement.SyntaxError");
  text("message");
  const std::size_t rest = 200 - body.size() - 2;
  text(std::string(rest, 'm'));
  for (auto _ : state) benchmark::DoNotOptimize(lumivale::bench::report_raw_failure(body));
  state.counters["bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_RawFailureText);

void BM_LatencyStatsTenMillion(benchmark::State& state) {
  std::mt19937_64 rng(7);
  std::lognormal_distribution<double> latency(0.0, 0.7);
  std::vector<double> source(10'000'000);
  for (double& v : source) v = latency(rng);
  std::vector<double> samples;
  for (auto _ : state) {
    state.PauseTiming();
    samples = source;
    state.ResumeTiming();
    benchmark::DoNotOptimize(lumivale::bench::compute_latency_stats(samples, 10.0));
  }
}
BENCHMARK(BM_LatencyStatsTenMillion)->Unit(benchmark::kMillisecond);

void BM_RenderReport37(benchmark::State& state) {
  lumivale::bench::BenchReport report;
  report.benchmark = "social";
  report.variant = "small";
  report.vertex_count = 10000;
  report.duration_per_query = 10;
  report.warmup_iterations = 3;
  report.concurrency = 8;
  for (int i = 0; i < 37; ++i) {
    lumivale::bench::BenchQueryResult r;
    r.query_name = "query_" + std::to_string(i);
    r.status = "ok";
    r.iterations = 81234 + i;
    r.errors = 0;
    r.duration_sec = 10.002;
    r.throughput_qps = 8123.41;
    r.concurrency = 8;
    r.latency_ms = lumivale::bench::LatencyStats{0.215, 0.49, 0.431, 0.902, 1.37, 6.5};
    report.results.push_back(r);
  }
  for (auto _ : state) benchmark::DoNotOptimize(lumivale::bench::render_bench_report(report));
}
BENCHMARK(BM_RenderReport37)->Unit(benchmark::kMicrosecond);

// One sample of a process (its stat and status files), here this one.
void BM_SampleProcess(benchmark::State& state) {
  const auto pid = static_cast<std::uint32_t>(::getpid());
  const auto start = lumivale::bench::ProfilerClock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(lumivale::bench::sample_server_resources(pid, start));
  }
}
BENCHMARK(BM_SampleProcess)->Unit(benchmark::kMicrosecond);

// Finding the process that listens on a port: the socket tables, then the descriptors of every
// process until the socket's owner. This process listens on a loopback port of its own.
void BM_FindListeningProcess(benchmark::State& state) {
  asio::io_context context;
  asio::ip::tcp::acceptor acceptor(context, {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = acceptor.local_endpoint().port();
  for (auto _ : state) {
    const auto pid = lumivale::bench::find_server_pid(std::nullopt, port);
    if (pid != static_cast<std::uint32_t>(::getpid())) state.SkipWithError("listener not found");
    benchmark::DoNotOptimize(pid);
  }
}
BENCHMARK(BM_FindListeningProcess)->Unit(benchmark::kMillisecond);

// The download's own work on the decoded data: the gzip decoder, the SHA-256 and the file writes,
// over a script shaped like the generator's (users, then friendships), read from memory.
class MemoryBody final : public lumivale::bench::dataset::ByteSource {
 public:
  explicit MemoryBody(const std::string& bytes) : bytes_(bytes) {}
  lumivale::bench::dataset::ReadResult read(std::span<char> into) override {
    const std::size_t n = std::min(into.size(), std::min<std::size_t>(16384, bytes_.size() - pos_));
    std::memcpy(into.data(), bytes_.data() + pos_, n);
    pos_ += n;
    return {n, std::nullopt};
  }

 private:
  const std::string& bytes_;
  std::size_t pos_ = 0;
};

void BM_DecodeHashWrite(benchmark::State& state) {
  std::mt19937_64 rng(5);
  std::string script;
  for (int i = 1; i <= 100000; ++i) {
    script += "CREATE (:User {id: " + std::to_string(i) + ", age: " + std::to_string(rng() % 80) +
              ", name: 'Name" + std::to_string(rng() % 997) + " Surname'});\n";
  }
  while (script.size() < (64u << 20)) {
    script += "MATCH (a:User {id: " + std::to_string(rng() % 100000) + "}), (b:User {id: " +
              std::to_string(rng() % 100000) + "}) CREATE (a)-[:Friend]->(b);\n";
  }
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string packed(deflateBound(&z, script.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(script.data());
  z.avail_in = static_cast<uInt>(script.size());
  z.next_out = reinterpret_cast<Bytef*>(packed.data());
  z.avail_out = static_cast<uInt>(packed.size());
  deflate(&z, Z_FINISH);
  packed.resize(z.total_out);
  deflateEnd(&z);
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("decode-bench-" + std::to_string(::getpid()))).string();
  for (auto _ : state) {
    MemoryBody body(packed);
    lumivale::bench::dataset::GzipReader decoded(body);
    auto sha = lumivale::bench::dataset::write_hashed(decoded, path);
    if (sha.index() != 0) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(sha);
  }
  std::filesystem::remove(path);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * script.size()));
}
BENCHMARK(BM_DecodeHashWrite)->Unit(benchmark::kMillisecond);

}  // namespace
