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
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "benchmarks/server_process.h"
#include "grpc/proto/lumivale.pb.h"  // generated from server/grpc/proto/lumivale.proto
#include "server/asio.h"

namespace {

using namespace lumivale;  // NOLINT(google-build-using-namespace)
namespace asio = boost::asio;

// One HTTP/2 connection, one call at a time.
class H2Client {
 public:
  // How the answers are read: each decoded whole, or only framed and told apart by kind.
  enum class Reading { kDecode, kFrame };

  explicit H2Client(std::uint16_t port, Reading reading = Reading::kDecode)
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
    const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 1U << 24}};
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, 1);
    nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, 1 << 28);
  }
  ~H2Client() { nghttp2_session_del(session_); }
  H2Client(const H2Client&) = delete;
  H2Client& operator=(const H2Client&) = delete;

  // Runs one ExecuteQuery; the records it answered, -1 when it failed.
  std::int64_t execute(const std::string& query) {
    v1::ExecuteQueryRequest request;
    request.set_query(query);
    const std::string payload = request.SerializeAsString();
    body_.assign(5, '\0');
    for (int i = 0; i < 4; ++i) body_[4 - i] = static_cast<char>(payload.size() >> (8 * i));
    body_ += payload;
    body_at_ = 0;
    input_.clear();
    records_ = 0;
    status_ = -1;
    done_ = false;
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
    provider.source.ptr = this;
    provider.read_callback = &read_body;
    if (nghttp2_submit_request(session_, nullptr, nv.data(), nv.size(), &provider, nullptr) < 0) {
      return -1;
    }
    std::array<char, 1 << 16> buf{};
    while (!done_) {
      send();
      const std::size_t n = socket_.read_some(asio::buffer(buf));
      if (nghttp2_session_mem_recv(session_, reinterpret_cast<const uint8_t*>(buf.data()), n) < 0) {
        return -1;
      }
    }
    send();
    return status_ == 0 ? records_ : -1;
  }

 private:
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

  static ssize_t read_body(nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t* flags,
                           nghttp2_data_source*, void* user) {
    auto& c = *static_cast<H2Client*>(user);
    const std::size_t n = std::min(length, c.body_.size() - c.body_at_);
    std::copy_n(c.body_.data() + c.body_at_, n, buf);
    c.body_at_ += n;
    if (c.body_at_ == c.body_.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }

  static int on_data(nghttp2_session*, uint8_t, int32_t, const uint8_t* data, size_t len,
                     void* user) {
    auto& c = *static_cast<H2Client*>(user);
    c.input_.append(reinterpret_cast<const char*>(data), len);
    std::size_t at = 0;
    while (c.input_.size() - at >= 5) {
      const auto* p = reinterpret_cast<const unsigned char*>(c.input_.data() + at);
      const std::size_t size =
          (std::size_t{p[1]} << 24) | (std::size_t{p[2]} << 16) | (std::size_t{p[3]} << 8) | p[4];
      if (c.input_.size() - at - 5 < size) break;
      if (c.reading_ == Reading::kFrame) {
        // An uncompressed QueryResultItem whose first field is `record` (2, length-delimited).
        if (p[0] != 0) {
          c.status_ = 13;
        } else if (size > 0 && p[5] == 0x12) {
          ++c.records_;
        }
      } else if (!c.item_.ParseFromArray(c.input_.data() + at + 5, static_cast<int>(size))) {
        c.status_ = 13;
      } else if (c.item_.has_record()) {
        ++c.records_;
      }
      at += 5 + size;
    }
    c.input_.erase(0, at);
    return 0;
  }

  static int on_header(nghttp2_session*, const nghttp2_frame*, const uint8_t* name, size_t namelen,
                       const uint8_t* value, size_t valuelen, uint8_t, void* user) {
    auto& c = *static_cast<H2Client*>(user);
    if (std::string_view(reinterpret_cast<const char*>(name), namelen) == "grpc-status") {
      c.status_ = std::stoi(std::string(reinterpret_cast<const char*>(value), valuelen));
    }
    return 0;
  }

  static int on_close(nghttp2_session*, int32_t, uint32_t, void* user) {
    static_cast<H2Client*>(user)->done_ = true;
    return 0;
  }

  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  Reading reading_;
  nghttp2_session* session_ = nullptr;
  std::string body_;
  std::size_t body_at_ = 0;
  std::string out_;
  std::string input_;
  v1::QueryResultItem item_;
  std::int64_t records_ = 0;
  int status_ = -1;
  bool done_ = false;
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

// RETURN 1 from `threads` clients at once, each on a connection of its own and waiting for its
// answer before the next call.
void BM_ChildServerH2ReturnOne(benchmark::State& state) {
  benchmarks::ServerProcess& server = benchmarks::server_process();
  static std::atomic<double> cpu_before{0};
  H2Client client(server.grpc_port());
  // The connection is up before the clock starts.
  if (client.execute("RETURN 1") != 1) state.SkipWithError("RETURN 1 failed");
  if (state.thread_index() == 0) cpu_before = server.cpu_seconds();
  for (auto _ : state) {
    if (client.execute("RETURN 1") != 1) state.SkipWithError("RETURN 1 failed");
  }
  benchmarks::count_child_server_calls(state, server, cpu_before);
}
BENCHMARK(BM_ChildServerH2ReturnOne)
    ->Threads(1)
    ->Threads(16)
    ->Threads(64)
    ->UseRealTime()
    ->MinTime(3.0);
