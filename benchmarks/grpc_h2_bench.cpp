// The gRPC service of lumivale-server (a child process on loopback) through a bare HTTP/2 client
// of libnghttp2 that decodes every QueryResultItem with protobuf, as a client would: the same
// statements as bolt_bench's and grpc_bench's BM_ChildServer*, without the gRPC library's own
// per-message cost on the client side, so that the figures are the server's transport and not
// the client's. "server_cpu_us" per record or per call is the server's alone. The stream is also
// read as bolt_bench's client reads Bolt's (the framing and each message's kind, no values
// decoded), for a time that compares the two servers rather than the two clients' decoders.
#include <benchmark/benchmark.h>
#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "benchmarks/server_process.h"
#include "grpc/proto/lumivale.pb.h"  // generated from server/grpc/proto/lumivale.proto
#include "server/asio.h"

namespace {

using namespace lumivale;  // NOLINT(google-build-using-namespace)
namespace asio = boost::asio;

// One HTTP/2 connection: one call at a time, or many at once on their own streams.
class H2Client {
 public:
  // How the answers are read: each decoded whole, or only framed and told apart by kind.
  enum class Reading { kDecode, kFrame };

  // How much the client lets the server send ahead: wide windows, or the protocol's first
  // 65,535 bytes a stream and a connection, given back as answers are read (as a client library
  // that keeps its defaults does).
  enum class Windows { kWide, kDefault };

  explicit H2Client(std::uint16_t port, Reading reading = Reading::kDecode,
                    Windows windows = Windows::kWide)
      : socket_(io_), reading_(reading) {
    socket_.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    socket_.set_option(asio::ip::tcp::no_delay(true));
    nghttp2_session_callbacks* cb = nullptr;
    nghttp2_session_callbacks_new(&cb);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cb, &on_data);
    nghttp2_session_callbacks_set_on_header_callback(cb, &on_header);
    nghttp2_session_callbacks_set_on_stream_close_callback(cb, &on_close);
    nghttp2_session_client_new(&session_, cb, this);
    nghttp2_session_callbacks_del(cb);
    if (windows == Windows::kWide) {
      const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 1U << 24}};
      nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, 1);
      nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, 1 << 28);
    } else {
      nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, nullptr, 0);
    }
  }
  ~H2Client() { nghttp2_session_del(session_); }
  H2Client(const H2Client&) = delete;
  H2Client& operator=(const H2Client&) = delete;

  // Runs one ExecuteQuery; the records it answered, -1 when it failed.
  std::int64_t execute(const std::string& query) {
    Call* call = submit(query);
    if (call == nullptr) return -1;
    if (!run_until([&] { return call->done; })) return -1;
    const std::int64_t records = call->status == 0 ? call->records : -1;
    calls_.erase(call->id);
    return records;
  }

  // Runs `total` ExecuteQuery calls of `query`, `in_flight` at a time on this connection, a new
  // one sent as each ends; each call's time from its request to its end goes to `micros`. False
  // when one failed or did not answer `records` records.
  bool execute_many(const std::string& query, int total, int in_flight, std::int64_t records,
                    std::vector<double>& micros) {
    int sent = 0;
    int ended = 0;
    bool ok = true;
    on_end_ = [&](const Call& call) {
      ++ended;
      micros.push_back(
          std::chrono::duration<double, std::micro>(Clock::now() - call.start).count());
      if (call.status != 0 || call.records != records) ok = false;
    };
    const auto top_up = [&] {
      while (sent < total && sent - ended < in_flight) {
        if (submit(query) == nullptr) return false;
        ++sent;
      }
      return true;
    };
    const bool ran = top_up() && run_until([&] {
                       for (auto it = calls_.begin(); it != calls_.end();) {
                         it = it->second->done ? calls_.erase(it) : std::next(it);
                       }
                       return !top_up() || ended == total;
                     });
    on_end_ = nullptr;
    return ran && ok && ended == total;
  }

 private:
  using Clock = std::chrono::steady_clock;

  struct Call {
    std::int32_t id = 0;
    std::string body;
    std::size_t body_at = 0;
    std::string input;
    std::int64_t records = 0;
    int status = -1;
    bool done = false;
    Clock::time_point start;
  };

  Call* submit(const std::string& query) {
    auto call = std::make_unique<Call>();
    v1::ExecuteQueryRequest request;
    request.set_query(query);
    const std::string payload = request.SerializeAsString();
    call->body.assign(5, '\0');
    for (int i = 0; i < 4; ++i) call->body[4 - i] = static_cast<char>(payload.size() >> (8 * i));
    call->body += payload;
    static const std::array<std::pair<std::string, std::string>, 6> kHeaders{{
        {":method", "POST"},
        {":scheme", "http"},
        {":authority", "127.0.0.1"},
        {":path", "/lumivale.v1.LumivaleService/ExecuteQuery"},
        {"content-type", "application/grpc"},
        {"te", "trailers"},
    }};
    std::array<nghttp2_nv, kHeaders.size()> nv{};
    for (std::size_t i = 0; i < kHeaders.size(); ++i) {
      nv[i] = nghttp2_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(kHeaders[i].first.data())),
                         reinterpret_cast<uint8_t*>(const_cast<char*>(kHeaders[i].second.data())),
                         kHeaders[i].first.size(), kHeaders[i].second.size(), NGHTTP2_NV_FLAG_NONE};
    }
    nghttp2_data_provider provider{};
    provider.source.ptr = call.get();
    provider.read_callback = &read_body;
    call->start = Clock::now();
    const std::int32_t id =
        nghttp2_submit_request(session_, nullptr, nv.data(), nv.size(), &provider, call.get());
    if (id < 0) return nullptr;
    call->id = id;
    Call* raw = call.get();
    calls_[id] = std::move(call);
    return raw;
  }

  // Sends and reads until `done()`; false when the connection fails.
  template <class Done>
  bool run_until(Done done) {
    std::array<char, 1 << 16> buf{};
    while (!done()) {
      send();
      const std::size_t n = socket_.read_some(asio::buffer(buf));
      if (nghttp2_session_mem_recv(session_, reinterpret_cast<const uint8_t*>(buf.data()), n) < 0) {
        return false;
      }
    }
    send();
    return true;
  }

  void send() {
    for (;;) {
      const uint8_t* data = nullptr;
      const auto n = nghttp2_session_mem_send(session_, &data);
      if (n <= 0) break;
      out_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
    }
    if (!out_.empty()) {
      asio::write(socket_, asio::buffer(out_));
      out_.clear();
    }
  }

  static Call* call_of(nghttp2_session* session, int32_t id) {
    return static_cast<Call*>(nghttp2_session_get_stream_user_data(session, id));
  }

  static ssize_t read_body(nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t* flags,
                           nghttp2_data_source* source, void*) {
    auto& c = *static_cast<Call*>(source->ptr);
    const std::size_t n = std::min(length, c.body.size() - c.body_at);
    std::copy_n(c.body.data() + c.body_at, n, buf);
    c.body_at += n;
    if (c.body_at == c.body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }

  static int on_data(nghttp2_session* session, uint8_t, int32_t id, const uint8_t* data, size_t len,
                     void* user) {
    auto& self = *static_cast<H2Client*>(user);
    Call* call = call_of(session, id);
    if (call == nullptr) return 0;
    auto& c = *call;
    c.input.append(reinterpret_cast<const char*>(data), len);
    std::size_t at = 0;
    while (c.input.size() - at >= 5) {
      const auto* p = reinterpret_cast<const unsigned char*>(c.input.data() + at);
      const std::size_t size =
          (std::size_t{p[1]} << 24) | (std::size_t{p[2]} << 16) | (std::size_t{p[3]} << 8) | p[4];
      if (c.input.size() - at - 5 < size) break;
      if (self.reading_ == Reading::kFrame) {
        // An uncompressed QueryResultItem whose first field is `record` (2, length-delimited).
        if (p[0] != 0) {
          c.status = 13;
        } else if (size > 0 && p[5] == 0x12) {
          ++c.records;
        }
      } else if (!self.item_.ParseFromArray(c.input.data() + at + 5, static_cast<int>(size))) {
        c.status = 13;
      } else if (self.item_.has_record()) {
        ++c.records;
      }
      at += 5 + size;
    }
    c.input.erase(0, at);
    return 0;
  }

  static int on_header(nghttp2_session* session, const nghttp2_frame* frame, const uint8_t* name,
                       size_t namelen, const uint8_t* value, size_t valuelen, uint8_t, void*) {
    Call* call = call_of(session, frame->hd.stream_id);
    if (call != nullptr &&
        std::string_view(reinterpret_cast<const char*>(name), namelen) == "grpc-status") {
      call->status = std::stoi(std::string(reinterpret_cast<const char*>(value), valuelen));
    }
    return 0;
  }

  static int on_close(nghttp2_session* session, int32_t id, uint32_t, void* user) {
    auto& self = *static_cast<H2Client*>(user);
    if (Call* call = call_of(session, id)) {
      call->done = true;
      if (self.on_end_) self.on_end_(*call);
    }
    return 0;
  }

  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  Reading reading_;
  nghttp2_session* session_ = nullptr;
  std::string out_;
  v1::QueryResultItem item_;
  std::map<std::int32_t, std::unique_ptr<Call>> calls_;
  std::function<void(const Call&)> on_end_;
};

// Each call's time, gathered from every thread of a run: the median and the tail of all of them.
class CallTimes {
 public:
  // Before the loop, on every thread: thread 0 empties what an earlier run left.
  static void start(const benchmark::State& state) {
    if (state.thread_index() == 0) {
      std::lock_guard lock(mutex());
      all().clear();
    }
  }
  // After the loop, on every thread.
  static void add(const std::vector<double>& micros) {
    std::lock_guard lock(mutex());
    all().insert(all().end(), micros.begin(), micros.end());
  }
  // The counters, set by the last thread to add its times (the others count nothing).
  static void count(benchmark::State& state) {
    std::vector<double> times;
    {
      std::lock_guard lock(mutex());
      if (++added() < state.threads()) return;
      added() = 0;
      times.swap(all());
    }
    if (times.empty()) return;
    std::sort(times.begin(), times.end());
    const auto at = [&](double q) {
      return times[std::min(times.size() - 1, static_cast<std::size_t>(q * times.size()))];
    };
    state.counters["p50_us"] = at(0.5);
    state.counters["p90_us"] = at(0.9);
    state.counters["p99_us"] = at(0.99);
    state.counters["p999_us"] = at(0.999);
    state.counters["max_us"] = times.back();
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<double>& all() {
    static std::vector<double> v;
    return v;
  }
  static int& added() {
    static int n = 0;
    return n;
  }
};

}  // namespace

// 1,000,000 records of one integer streamed to one client; the argument 1 reads them as the Bolt
// client does (framed, not decoded).
void BM_ChildServerH2StreamMillion(benchmark::State& state) {
  benchmarks::ServerProcess& server = benchmarks::server_process();
  H2Client client(server.grpc_port(),
                  state.range(0) == 1 ? H2Client::Reading::kFrame : H2Client::Reading::kDecode);
  std::int64_t records = 0;
  const double cpu_before = server.cpu_seconds();
  for (auto _ : state) {
    const std::int64_t n = client.execute("UNWIND range(1, 1000000) AS i RETURN i");
    if (n != 1000000) state.SkipWithError("stream failed");
    records += n;
  }
  const double cpu = server.cpu_seconds() - cpu_before;
  state.counters["records_per_s"] =
      benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
  state.counters["server_cpu_us_per_record"] = records > 0 ? cpu * 1e6 / records : 0;
  state.counters["server_cpu_s"] = cpu / std::max<double>(1, state.iterations());
}
BENCHMARK(BM_ChildServerH2StreamMillion)
    ->ArgName("framed_only")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The counters of a benchmark of `per_iteration` calls an iteration on each thread: calls per
// second, the server's processor time per call since `cpu_before` (read on thread 0, which every
// thread has passed its loop by), and the calls' median and tail from `micros`.
void count_calls(benchmark::State& state, const benchmarks::ServerProcess& server,
                 double cpu_before, std::int64_t per_iteration, const std::vector<double>& micros) {
  const auto calls = static_cast<double>(state.iterations() * per_iteration);
  state.counters["calls_per_s"] = benchmark::Counter(calls, benchmark::Counter::kIsRate);
  if (state.thread_index() == 0 && calls > 0) {
    state.counters["server_cpu_us_per_call"] =
        (server.cpu_seconds() - cpu_before) * 1e6 / (calls * state.threads());
  }
  CallTimes::add(micros);
  CallTimes::count(state);
}

// Before the clock starts: the connection is up (one call of `query`, answering `records`
// records), thread 0 notes the server's processor time, and an earlier run's call times go.
void warm_up(benchmark::State& state, H2Client& client, const std::string& query,
             std::int64_t records, std::atomic<double>& cpu_before) {
  if (client.execute(query) != records) state.SkipWithError("the first call failed");
  if (state.thread_index() == 0) cpu_before = benchmarks::server_process().cpu_seconds();
  CallTimes::start(state);
}

// RETURN 1 from `threads` clients at once, each on a connection of its own and waiting for its
// answer before the next call; the median and tail of the calls' times as counters.
void BM_ChildServerH2ReturnOne(benchmark::State& state) {
  benchmarks::ServerProcess& server = benchmarks::server_process();
  static std::atomic<double> cpu_before{0};
  H2Client client(server.grpc_port());
  warm_up(state, client, "RETURN 1", 1, cpu_before);
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (client.execute("RETURN 1") != 1) state.SkipWithError("RETURN 1 failed");
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  count_calls(state, server, cpu_before, 1, micros);
}
BENCHMARK(BM_ChildServerH2ReturnOne)
    ->Threads(1)
    ->Threads(16)
    ->Threads(64)
    ->UseRealTime()
    ->MinTime(3.0);

// RETURN 1 on one connection per thread with `in_flight` calls at once on their own streams, a new
// call sent as each ends; an iteration is 1,000 calls. The calls' median and tail as counters.
void BM_ChildServerH2ReturnOneStreams(benchmark::State& state) {
  constexpr int kCalls = 1000;
  benchmarks::ServerProcess& server = benchmarks::server_process();
  static std::atomic<double> cpu_before{0};
  const int in_flight = static_cast<int>(state.range(0));
  H2Client client(server.grpc_port());
  warm_up(state, client, "RETURN 1", 1, cpu_before);
  std::vector<double> micros;
  for (auto _ : state) {
    if (!client.execute_many("RETURN 1", kCalls, in_flight, 1, micros)) {
      state.SkipWithError("RETURN 1 failed");
    }
  }
  count_calls(state, server, cpu_before, kCalls, micros);
}
BENCHMARK(BM_ChildServerH2ReturnOneStreams)
    ->ArgName("in_flight")
    ->Arg(16)
    ->Arg(64)
    ->Arg(256)
    ->Arg(1000)
    ->Threads(1)
    ->Threads(4)
    ->UseRealTime()
    ->MinTime(3.0)
    ->Unit(benchmark::kMillisecond);

// 2,000 records of about 110 bytes each (some 230 KB a call) on one connection of a client that
// keeps the protocol's default windows, `in_flight` calls at once: past about 250 calls at once
// their answers outgrow what one connection may hold unread, so writes wait for room and must be
// woken as the client reads. An iteration is `in_flight` * 4 calls; the calls' median and tail as
// counters.
void BM_ChildServerH2RowsStreams(benchmark::State& state) {
  constexpr std::int64_t kRecords = 2000;
  const std::string query =
      "UNWIND range(1, 2000) AS i RETURN i, '" + std::string(100, 'x') + "' AS s";
  benchmarks::ServerProcess& server = benchmarks::server_process();
  const int in_flight = static_cast<int>(state.range(0));
  static std::atomic<double> cpu_before{0};
  H2Client client(server.grpc_port(), H2Client::Reading::kDecode, H2Client::Windows::kDefault);
  warm_up(state, client, query, kRecords, cpu_before);
  std::vector<double> micros;
  for (auto _ : state) {
    if (!client.execute_many(query, in_flight * 4, in_flight, kRecords, micros)) {
      state.SkipWithError("the rows failed");
    }
  }
  count_calls(state, server, cpu_before, in_flight * 4, micros);
}
BENCHMARK(BM_ChildServerH2RowsStreams)
    ->ArgName("in_flight")
    ->Arg(16)
    ->Arg(300)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
