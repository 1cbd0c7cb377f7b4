// The relays to the outside service against a loopback stub that answers at once: what a share
// round trip adds to the stub's own time, how soon a chat piece the stub sends reaches the client,
// and 16 chats streaming 10 MB each at once (bytes per second, resident memory before and after).
//
//   build/benchmarks/http_relay_bench
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/storage/memory_limit.h"
#include "server/asio.h"
#include "server/http/http_server.h"

namespace {

using namespace lumivale::server::http;
namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr char kKey[] = "lmv_0123456789abcdef0123456789abcdef";

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The outside service: answers share and feedback with a small JSON object at once; a chat body
// {"bytes":N} gets N bytes as fast as the socket takes them, {"pings":N} gets N events, 2 ms
// apart, each carrying the time it was written.
class Stub {
 public:
  Stub() : acceptor_(io_, {asio::ip::address_v4::loopback(), 0}) {
    port = acceptor_.local_endpoint().port();
    asio::co_spawn(io_, accept(), asio::detached);
    for (int i = 0; i < 4; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~Stub() {
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  unsigned short port = 0;

 private:
  asio::awaitable<void> accept() {
    for (;;) {
      tcp::socket socket = co_await acceptor_.async_accept(asio::use_awaitable);
      socket.set_option(tcp::no_delay(true));
      asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
    }
  }

  static std::uint64_t number_after(const std::string& text, std::string_view key) {
    const std::size_t at = text.find(key);
    std::uint64_t n = 0;
    if (at != std::string::npos) {
      std::from_chars(text.data() + at + key.size(), text.data() + text.size(), n);
    }
    return n;
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    try {
      std::string in;
      const std::size_t head_end = co_await asio::async_read_until(
          socket, asio::dynamic_buffer(in), "\r\n\r\n", asio::use_awaitable);
      std::string head = in.substr(0, head_end);
      for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const std::size_t length = number_after(head, "content-length: ");
      if (in.size() < head_end + length) {
        co_await asio::async_read(socket, asio::dynamic_buffer(in),
                                  asio::transfer_exactly(head_end + length - in.size()),
                                  asio::use_awaitable);
      }
      const std::string body = in.substr(head_end, length);
      if (head.find(" /api/ai/chat ") == std::string::npos) {
        static const std::string answer =
            "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: 11\r\n"
            "connection: close\r\n\r\n{\"url\":\"u\"}";
        co_await asio::async_write(socket, asio::buffer(answer), asio::use_awaitable);
        co_return;
      }
      static const std::string stream_head =
          "HTTP/1.1 200 OK\r\ncontent-type: text/event-stream\r\nconnection: close\r\n\r\n";
      co_await asio::async_write(socket, asio::buffer(stream_head), asio::use_awaitable);
      if (const std::uint64_t pings = number_after(body, "\"pings\":")) {
        asio::steady_timer timer(socket.get_executor());
        for (std::uint64_t i = 0; i < pings; ++i) {
          const std::string event = "data: " + std::to_string(now_ns()) + "\n\n";
          co_await asio::async_write(socket, asio::buffer(event), asio::use_awaitable);
          timer.expires_after(std::chrono::milliseconds(2));
          co_await timer.async_wait(asio::use_awaitable);
        }
      } else {
        const std::string piece(64 * 1024, 'x');
        for (std::uint64_t left = number_after(body, "\"bytes\":"); left > 0;) {
          const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
          co_await asio::async_write(socket, asio::buffer(piece.data(), n), asio::use_awaitable);
          left -= n;
        }
      }
      boost::system::error_code ignored;
      socket.shutdown(tcp::socket::shutdown_send, ignored);
    } catch (const std::exception&) {
    }
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::vector<std::thread> threads_;
};

// The stub and a relaying server pointed at it, for the whole program.
struct Served {
  Stub stub;
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  std::shared_ptr<HttpServer> server;
  unsigned short port = 0;

  Served() {
    spdlog::set_level(spdlog::level::warn);
    auto args = HttpServerArgs::make(nullptr, nullptr, "127.0.0.1:0");
    args.api_key = kKey;
    args.api_base = "http://127.0.0.1:" + std::to_string(stub.port) + "/";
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
  }
};

Served& served() {
  static Served s;
  return s;
}

// One POST on a new connection; calls `piece` with every byte block of the answer (head
// included) until the other side closes or `piece` returns false.
template <class OnPiece>
void post(unsigned short port, const std::string& path, const std::string& body, OnPiece piece) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), port});
  socket.set_option(tcp::no_delay(true));
  const std::string request = "POST " + path + " HTTP/1.1\r\nhost: bench\r\nx-api-key: " + kKey +
                              "\r\ncontent-type: application/json\r\nconnection: close\r\n"
                              "content-length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  asio::write(socket, asio::buffer(request));
  std::vector<char> buf(256 * 1024);
  for (;;) {
    boost::system::error_code ec;
    const std::size_t n = socket.read_some(asio::buffer(buf), ec);
    if (n > 0 && !piece(std::string_view(buf.data(), n))) return;
    if (ec) return;
  }
}

void share_round_trip(benchmark::State& state, bool direct) {
  Served& s = served();
  const unsigned short port = direct ? s.stub.port : s.port;
  const std::string path = direct ? "/api/share" : "/api/share-query";
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = Clock::now();
    std::size_t got = 0;
    post(port, path, R"({"query":"MATCH (n) RETURN n","b":[1,2,3]})", [&](std::string_view p) {
      got += p.size();
      return true;
    });
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    benchmark::DoNotOptimize(got);
  }
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros.empty() ? 0 : micros[micros.size() / 2];
}

// The stub's own time, then the same call relayed: the difference is what the relay adds.
void BM_ShareStubDirect(benchmark::State& state) { share_round_trip(state, true); }
void BM_ShareRelayed(benchmark::State& state) { share_round_trip(state, false); }
BENCHMARK(BM_ShareStubDirect)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ShareRelayed)->Unit(benchmark::kMicrosecond)->UseRealTime();

// How long after the stub wrote an event the client reads it.
void BM_ChatPieceLatency(benchmark::State& state) {
  Served& s = served();
  std::vector<double> micros;
  for (auto _ : state) {
    std::string text;
    post(s.port, "/api/ai/chat", R"({"pings":200})", [&](std::string_view p) {
      const std::int64_t arrived = now_ns();
      text.append(p);
      for (std::size_t at; (at = text.find("data: ")) != std::string::npos;) {
        const std::size_t end = text.find("\n\n", at);
        if (end == std::string::npos) break;
        std::int64_t sent = 0;
        std::from_chars(text.data() + at + 6, text.data() + end, sent);
        micros.push_back(static_cast<double>(arrived - sent) / 1000.0);
        text.erase(0, end + 2);
      }
      // The last chunk of the answer.
      return text.find("0\r\n\r\n") == std::string::npos;
    });
  }
  std::sort(micros.begin(), micros.end());
  state.counters["pieces"] = static_cast<double>(micros.size());
  state.counters["median_us"] = micros.empty() ? 0 : micros[micros.size() / 2];
  state.counters["p99_us"] = micros.empty() ? 0 : micros[micros.size() * 99 / 100];
}
BENCHMARK(BM_ChatPieceLatency)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// 16 chats at once, 10 MB each, read as fast as the clients can.
void BM_ChatSixteenStreams(benchmark::State& state) {
  Served& s = served();
  constexpr int kChats = 16;
  constexpr std::uint64_t kBytes = 10'000'000;
  const std::uint64_t before = lumivale::core::process_working_set_bytes().value_or(0);
  std::uint64_t peak = before;
  std::uint64_t total = 0;
  for (auto _ : state) {
    std::atomic<std::uint64_t> received{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kChats; ++i) {
      clients.emplace_back([&] {
        post(s.port, "/api/ai/chat", R"({"bytes":10000000})", [&](std::string_view p) {
          received += p.size();
          return true;
        });
      });
    }
    std::atomic<bool> done{false};
    std::thread sampler([&] {
      while (!done) {
        peak = std::max(peak, lumivale::core::process_working_set_bytes().value_or(0));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    for (auto& c : clients) c.join();
    done = true;
    sampler.join();
    if (received < kChats * kBytes) state.SkipWithError("a chat stream came back short");
    total += received;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(total));
  state.counters["rss_before_MB"] = static_cast<double>(before) / 1e6;
  state.counters["rss_peak_MB"] = static_cast<double>(peak) / 1e6;
}
BENCHMARK(BM_ChatSixteenStreams)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
