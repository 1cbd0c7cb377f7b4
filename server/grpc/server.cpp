#include "server/grpc/server.h"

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
#include "server/user_shares.h"

namespace lumivale::server::grpc_api {
namespace {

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

// Binding the address once first gives the system's own reason, before anything starts.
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

// One transport thread per processor, 2 to 16, as Bolt's connection loops: each serves its
// connections' bytes and calls, and answers small cached reads itself; other statements run on
// the blocking pool.
unsigned transport_thread_count() { return std::clamp(platform::processor_count(), 2U, 16U); }

class Server final : public GrpcServer {
 public:
  Server(std::string host, std::shared_ptr<GrpcService> service)
      : host_(std::move(host)), service_(std::move(service)) {}
  ~Server() override { stop(std::chrono::milliseconds(0)); }

  std::string host() const override { return host_; }
  std::uint16_t port() const override { return port_; }

  void stop(std::chrono::milliseconds grace) override {
    std::lock_guard lock(stop_mutex_);
    if (!queues_ || stopped_) return;
    stopped_ = true;
    queues_->shutdown(grace);
    // The transport's threads run the calls' last steps until every one has ended.
    queues_->wait_for_calls();
    queues_->stop();
    // No call runs any more: transactions left open end unsaved, freeing the writer locks the
    // save needs.
    service_->sessions->stop_sweeper();
    service_->sessions->end_all();
  }

  std::string host_;
  std::uint16_t port_ = 0;
  std::shared_ptr<GrpcService> service_;
  std::unique_ptr<AsyncCallQueues> queues_;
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

  auto service = std::make_shared<GrpcService>();
  service->auth_catalog_path = std::move(args.auth_catalog_path);
  service->registry = std::move(args.registry);
  service->auth_catalog = args.auth_catalog;
  service->settings =
      args.settings ? std::move(args.settings) : std::make_shared<const ServerSettings>();
  service->authenticator = std::make_unique<GrpcAuthenticator>(std::move(args.auth_catalog),
                                                               std::move(args.remote_peers));
  service->sessions = std::make_shared<GrpcSessionStore>();
  // A dropped user's transactions (or those of a user whose password changed) end with it.
  service->user_ends = LiveSessions::instance().watch(
      [sessions = std::weak_ptr<GrpcSessionStore>(service->sessions)](const std::string& user) {
        if (const std::shared_ptr<GrpcSessionStore> s = sessions.lock()) s->end_owner(user);
      });

  auto server = std::make_unique<Server>(host, service);

  TransportLimits limits;
  if (args.message_progress_timeout) limits.message_progress = *args.message_progress_timeout;
  if (args.idle_connection_timeout) limits.idle_connection = *args.idle_connection_timeout;
  if (args.most_connections) limits.door = limits.door.fitted_to(*args.most_connections);
  server->queues_ = std::make_unique<AsyncCallQueues>(transport_thread_count(), limits);
  server->port_ = server->queues_->listen(host, port);
  server->queues_->start(make_dispatcher(service));
  service->sessions->start_sweeper();
  note_grpc_served();
  return server;
}

}  // namespace lumivale::server::grpc_api
