#include "server/grpc/server.h"

#include <absl/synchronization/mutex.h>
#include <grpc/grpc.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/resource_quota.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/process.h"
#include "server/asio.h"
#include "server/grpc/auth.h"
#include "server/grpc/dispatch.h"
#include "server/grpc/query/queue_gauge.h"
#include "server/grpc/service.h"
#include "server/grpc/sessions/session_store.h"

namespace lumivale::server::grpc_api {
namespace {

constexpr int kMessageLimit = 134217728;
constexpr int kStreamsPerConnection = 1000;
constexpr std::size_t kResourceQuotaBytes = std::size_t{1} << 30;

// Host and port of a numeric listen address, brackets dropped.
bool split_numeric(const std::string& text, std::string& host, std::uint16_t& port) {
  std::string port_text;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return false;
    }
    host = text.substr(1, close - 1);
    port_text = text.substr(close + 2);
    boost::system::error_code ec;
    const auto a = boost::asio::ip::make_address_v6(host, ec);
    if (ec) return false;
    (void)a;
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    host = text.substr(0, colon);
    port_text = text.substr(colon + 1);
    boost::system::error_code ec;
    const auto a = boost::asio::ip::make_address_v4(host, ec);
    if (ec) return false;
    (void)a;
  }
  if (port_text.empty() || port_text.size() > 5) return false;
  unsigned value = 0;
  for (const char c : port_text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

// The library reports a failed bind only in its own log; binding the address once here first
// gives the system's own reason.
void probe_bind(const std::string& host, std::uint16_t port) {
  namespace ip = boost::asio::ip;
  boost::asio::io_context scratch;
  ip::tcp::acceptor acceptor(scratch);
  const ip::tcp::endpoint endpoint(ip::make_address(host), port);
  boost::system::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (ec) {
    throw std::runtime_error("cannot bind gRPC listener on " +
                             (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
                             std::to_string(port) + ": " + ec.message());
  }
}

// One queue (and thread) for every eight processors, 2 to 4: each takes calls and moves their
// bytes; the statements themselves run on the blocking pool. More of them cost more than they
// give: the transport's threads all poll the same sockets, and a completion read on one thread
// for a call of another queue wakes that queue's thread.
unsigned completion_queue_count() {
  return std::clamp(platform::processor_count() / 8, 2U, 4U);
}

class Server final : public GrpcServer {
 public:
  Server(std::string host, std::shared_ptr<GrpcService> service)
      : host_(std::move(host)), service_(std::move(service)) {}
  ~Server() override { stop(std::chrono::milliseconds(0)); }

  std::string host() const override { return host_; }
  std::uint16_t port() const override { return port_; }

  void stop(std::chrono::milliseconds grace) override {
    std::lock_guard lock(stop_mutex_);
    if (!server_ || stopped_) return;
    stopped_ = true;
    server_->Shutdown(std::chrono::system_clock::now() + grace);
    // The queues' threads run the calls' last steps until every one has ended.
    queues_->wait_for_calls();
    server_->Wait();
    queues_->stop();
    // No call runs any more: transactions left open end unsaved, freeing the writer locks the
    // save needs.
    service_->sessions->stop_sweeper();
    service_->sessions->end_all();
  }

  std::string host_;
  std::uint16_t port_ = 0;
  std::shared_ptr<GrpcService> service_;
  ::grpc::AsyncGenericService generic_;
  // Declared before the server, which must go first.
  std::unique_ptr<AsyncCallQueues> queues_;
  std::unique_ptr<::grpc::Server> server_;
  std::mutex stop_mutex_;
  bool stopped_ = false;
};

}  // namespace

bool is_numeric_listen_address(const std::string& text) {
  std::string host;
  std::uint16_t port = 0;
  return split_numeric(text, host, port);
}

std::optional<std::string> resolve_grpc_listen(const std::optional<std::string>& configured) {
  const std::string value = configured.value_or("0.0.0.0:50051");
  if (value == "off" || value == "none" || value == "false" || value == "disabled") {
    return std::nullopt;
  }
  return value;
}

void probe_grpc_listener(const std::string& listen_address) {
  std::string host;
  std::uint16_t port = 0;
  if (!split_numeric(listen_address, host, port)) {
    throw std::runtime_error("invalid grpc_listen: " + listen_address);
  }
  probe_bind(host, port);
}

std::unique_ptr<GrpcServer> start_grpc_server(GrpcServerArgs args) {
  std::string host;
  std::uint16_t port = 0;
  if (!split_numeric(args.listen_address, host, port)) {
    throw std::runtime_error("invalid grpc_listen: " + args.listen_address);
  }
  probe_bind(host, port);
  if (args.test_serve_error) throw std::runtime_error(*args.test_serve_error);

  // The system's build of the library's mutexes checks the order of every lock taken, under one
  // lock of the whole process, for a debugging aid: with many calls at once the transport's
  // threads spend most of their time there.
  absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);

  auto service = std::make_shared<GrpcService>();
  service->auth_catalog_path = std::move(args.auth_catalog_path);
  service->registry = std::move(args.registry);
  service->auth_catalog = args.auth_catalog;
  service->settings =
      args.settings ? std::move(args.settings) : std::make_shared<const ServerSettings>();
  service->authenticator = std::make_unique<GrpcAuthenticator>(std::move(args.auth_catalog),
                                                               std::move(args.remote_peers));
  service->sessions = std::make_shared<GrpcSessionStore>();

  auto server = std::make_unique<Server>(host, service);

  ::grpc::ServerBuilder builder;
  int selected = 0;
  builder.AddListeningPort(args.listen_address, ::grpc::InsecureServerCredentials(), &selected);
  builder.RegisterAsyncGenericService(&server->generic_);
  server->queues_ = std::make_unique<AsyncCallQueues>(builder, completion_queue_count());
  builder.SetMaxReceiveMessageSize(kMessageLimit);
  builder.SetMaxSendMessageSize(kMessageLimit);
  // gzip is the one compression; responses are gzipped per call when the client accepts it.
  builder.SetCompressionAlgorithmSupportStatus(GRPC_COMPRESS_DEFLATE, false);
  builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_TIME_MS, 10000);
  builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, 20000);
  builder.AddChannelArgument(GRPC_ARG_MAX_CONCURRENT_STREAMS, kStreamsPerConnection);
  builder.AddChannelArgument(GRPC_ARG_HTTP2_BDP_PROBE, 1);
  // Another process must not share the port.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  ::grpc::ResourceQuota quota("lumivale-grpc");
  quota.Resize(kResourceQuotaBytes);
  builder.SetResourceQuota(quota);
  server->server_ = builder.BuildAndStart();
  if (!server->server_ || selected == 0) {
    throw std::runtime_error("cannot bind gRPC listener on " + args.listen_address);
  }
  server->port_ = static_cast<std::uint16_t>(selected);
  server->queues_->start(server->generic_, make_dispatcher(service));
  service->sessions->start_sweeper();
  note_grpc_served();
  return server;
}

}  // namespace lumivale::server::grpc_api
