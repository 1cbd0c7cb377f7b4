// The file routes through a real HTTP server on loopback (in this process, four I/O threads), the
// data directory on tmpfs: PUT of a large database body (bytes per second, and how far the
// process's resident memory rose above its level before the upload), GET of a large file from the
// page cache, 32 parallel downloads of one 256 MiB file, and the streamed writer alone with and
// without its memory and free-space readings.
//
// The body size is LUMIVALE_BENCH_FILE_MB (default 1024; 4096 for the full figure).
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/storage/database.h"
#include "core/storage/memory_limit.h"
#include "server/asio.h"
#include "server/http/http_server.h"
#include "server/http/routes/stream_to_file.h"
#include "server/registry/database_handle.h"
#include "server/registry/database_registry.h"

namespace {

using namespace lumivale::server::http;
namespace asio = boost::asio;
namespace reg = lumivale::server::registry;
namespace fs = std::filesystem;
using asio::ip::tcp;

constexpr char kKey[] = "lmv_0123456789abcdef0123456789abcdef";

std::uint64_t body_bytes() {
  const char* text = std::getenv("LUMIVALE_BENCH_FILE_MB");
  const std::uint64_t mb = text ? std::strtoull(text, nullptr, 10) : 1024;
  return (mb == 0 ? 1024 : mb) << 20;
}

std::uint64_t resident() { return lumivale::core::process_working_set_bytes().value_or(0); }

// One server for the whole program, its data directory on tmpfs.
struct Served {
  fs::path dir;
  std::shared_ptr<reg::DatabaseRegistry> registry;
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  std::shared_ptr<HttpServer> server;
  unsigned short port = 0;

  Served() {
    spdlog::set_level(spdlog::level::warn);
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    dir = base / ("lumivale-files-bench-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto handle = std::make_shared<reg::DatabaseHandle>(
        lumivale::core::Database::open(dir / "main.lmvb"), false, false);
    reg::DatabaseMap databases;
    databases.emplace("main", std::move(handle));
    registry = std::make_shared<reg::DatabaseRegistry>("main", dir, std::nullopt,
                                                       std::move(databases), reg::AliasMap{});
    auto args = HttpServerArgs::make(registry, nullptr, "127.0.0.1:0");
    args.api_key = kKey;
    auto acceptor =
        asio::co_spawn(io, bind_http_listener(io.get_executor(), "127.0.0.1:0"), asio::use_future);
    for (int i = 0; i < 4; ++i) threads.emplace_back([this] { io.run(); });
    auto bound = acceptor.get();
    port = bound->local_endpoint().port();
    server = std::make_shared<HttpServer>(std::move(args), bound);
    asio::co_spawn(bound->get_executor(), start_http_server(server), asio::detached);
  }
  ~Served() {
    server->stop();
    work.reset();
    io.stop();
    for (auto& t : threads) t.join();
    registry.reset();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

Served& served() {
  static Served s;
  return s;
}

// Reads an answer's head; the status and the content length.
std::pair<int, std::uint64_t> read_head(tcp::socket& socket, asio::streambuf& in) {
  asio::read_until(socket, in, "\r\n\r\n");
  std::istream text(&in);
  std::string line;
  std::getline(text, line);
  const int status = std::stoi(line.substr(9, 3));
  std::uint64_t length = 0;
  while (std::getline(text, line) && line != "\r") {
    for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (line.starts_with("content-length:")) length = std::stoull(line.substr(15));
  }
  return {status, length};
}

// Reads and drops `length` body bytes after the head.
void drain(tcp::socket& socket, asio::streambuf& in, std::uint64_t length, std::vector<char>& buf) {
  std::uint64_t got = std::min<std::uint64_t>(in.size(), length);
  in.consume(got);
  while (got < length) {
    got += socket.read_some(asio::buffer(buf.data(), std::min<std::uint64_t>(buf.size(), length - got)));
  }
}

int put_file(const std::string& name, std::uint64_t size) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), served().port});
  const std::string head = "PUT /api/files/" + name + " HTTP/1.1\r\nhost: bench\r\nx-api-key: " +
                           kKey + "\r\ncontent-length: " + std::to_string(size) + "\r\n\r\n";
  asio::write(socket, asio::buffer(head));
  std::vector<char> piece(1 << 20, 'x');
  std::memcpy(piece.data(), "LMVB", 4);
  for (std::uint64_t sent = 0; sent < size;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size - sent));
    asio::write(socket, asio::buffer(piece.data(), n));
    sent += n;
  }
  asio::streambuf in;
  const auto [status, length] = read_head(socket, in);
  drain(socket, in, length, piece);
  return status;
}

std::uint64_t get_file(const std::string& name) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), served().port});
  const std::string head =
      "GET /api/files/" + name + " HTTP/1.1\r\nhost: bench\r\nx-api-key: " + kKey + "\r\n\r\n";
  asio::write(socket, asio::buffer(head));
  asio::streambuf in;
  const auto [status, length] = read_head(socket, in);
  std::vector<char> buf(1 << 20);
  drain(socket, in, length, buf);
  return status == 200 ? length : 0;
}

void make_file(const fs::path& path, std::uint64_t size) {
  if (fs::exists(path) && fs::file_size(path) == size) return;
  std::ofstream out(path, std::ios::binary);
  std::string piece(1 << 20, 'y');
  piece.replace(0, 4, "LMVB");
  for (std::uint64_t n = 0; n < size; n += piece.size()) out.write(piece.data(), piece.size());
}

void BM_put_database_file(benchmark::State& state) {
  const std::uint64_t size = body_bytes();
  Served& s = served();
  double growth = 0;
  double first = -1;
  for (auto _ : state) {
    std::error_code ec;
    fs::remove(s.dir / "upload.lmvb", ec);
    const std::uint64_t baseline = resident();
    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> peak{baseline};
    std::thread sampler([&] {
      while (!done) {
        const std::uint64_t now = resident();
        if (now > peak) peak = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    const int status = put_file("upload", size);
    done = true;
    sampler.join();
    if (status != 200) state.SkipWithError("upload refused");
    const double rose = static_cast<double>(peak - baseline) / (1 << 20);
    // The first upload also pays one-time costs (pool threads' first allocations).
    if (first < 0) {
      first = rose;
    } else {
      growth = std::max(growth, rose);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["rss_growth_MiB"] = growth;
  state.counters["rss_growth_first_MiB"] = first;
  std::error_code ec;
  fs::remove(s.dir / "upload.lmvb", ec);
}
BENCHMARK(BM_put_database_file)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

void BM_get_database_file(benchmark::State& state) {
  const std::uint64_t size = body_bytes();
  Served& s = served();
  make_file(s.dir / "download.lmvb", size);
  for (auto _ : state) {
    if (get_file("download") != size) state.SkipWithError("short download");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_get_database_file)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_parallel_downloads(benchmark::State& state) {
  const std::uint64_t size = std::uint64_t{256} << 20;
  const int clients = static_cast<int>(state.range(0));
  Served& s = served();
  make_file(s.dir / "shared.lmvb", size);
  for (auto _ : state) {
    std::atomic<int> short_ones{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
      threads.emplace_back([&] {
        if (get_file("shared") != size) ++short_ones;
      });
    }
    for (auto& t : threads) t.join();
    if (short_ones > 0) state.SkipWithError("short download");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size * clients));
}
BENCHMARK(BM_parallel_downloads)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A body of `frames` frames of `frame` bytes, made once and handed out again.
class RepeatBody final : public BodyStream {
 public:
  RepeatBody(std::size_t frames, std::size_t frame) : left_(frames), frame_(frame, 'z') {
    frame_.replace(0, 4, "LMVB");
  }
  asio::awaitable<BodyFrame> next() override {
    BodyFrame f;
    if (left_ == 0) co_return f;
    --left_;
    f.kind = BodyFrame::Kind::kData;
    f.data = frame_;
    co_return f;
  }

 private:
  std::size_t left_;
  std::string frame_;
};

// The writer alone: 256 MiB in 256 KiB frames, with the memory and disk readings (arg 1: a
// memory limit set) or the disk reading alone (arg 0).
void BM_writer_checks(benchmark::State& state) {
  const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  const fs::path path = base / ("lumivale-writer-bench-" + std::to_string(::getpid()) + ".lmvb");
  lumivale::core::set_memory_limit(state.range(0) ? std::uint64_t{1} << 40 : 0);
  for (auto _ : state) {
    std::error_code ec;
    fs::remove(path, ec);
    RepeatBody body(1024, 256 * 1024);
    asio::io_context io;
    auto future = asio::co_spawn(io, stream_to_file(std::string("LMVB"), path, body,
                                                    CreateMode::kNewOnly),
                                 asio::use_future);
    io.run();
    if (!future.get().ok()) state.SkipWithError("write failed");
  }
  lumivale::core::set_memory_limit(0);
  std::error_code ec;
  fs::remove(path, ec);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (std::int64_t{256} << 20));
}
BENCHMARK(BM_writer_checks)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
