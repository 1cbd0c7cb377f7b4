// The gRPC listener of the server: plain TCP, HTTP/2 (h2c) served by our own transport, gzip,
// messages of up to 128 MiB each way, keep-alive pings every 10 s (20 s to answer), at most 1,000
// streams per connection; 4,096 connections (1,024 per address, 1,024 not logged on) and 120 s
// without a call close a connection. Start-up binds it after HTTP; shutdown stops it before open
// transactions end and the databases are saved.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace lumivale::server {
struct ServerSettings;
}
namespace lumivale::server::auth {
class RemotePeerRule;
class SharedAuthCatalog;
}  // namespace lumivale::server::auth
namespace lumivale::server::registry {
class DatabaseRegistry;
}

namespace lumivale::server::grpc_api {

struct GrpcServerArgs {
  std::optional<std::string> auth_catalog_path;
  // A numeric "ipv4:port" or "[ipv6]:port" (port 0: the system picks one).
  std::string listen_address;
  std::shared_ptr<registry::DatabaseRegistry> registry;
  std::shared_ptr<auth::SharedAuthCatalog> auth_catalog;
  std::shared_ptr<auth::RemotePeerRule> remote_peers;
  std::shared_ptr<const ServerSettings> settings;
  // Tests only: serving fails with this text once the address was bound, as a transport failure
  // after start-up would.
  std::optional<std::string> test_serve_error;
  // Tests only: how long a request message may stall (the transport's own default otherwise).
  std::optional<std::chrono::milliseconds> message_progress_timeout;
  // Tests only: how long a connection may go without a call (the transport's default otherwise).
  std::optional<std::chrono::milliseconds> idle_connection_timeout;
  // The most connections the listener holds (its share of the descriptor limit); its caps per
  // address and its pool of connections not logged on shrink with it. None: the defaults.
  std::optional<std::size_t> most_connections;
};

class GrpcServer {
 public:
  virtual ~GrpcServer() = default;
  // The address and port actually bound.
  virtual std::string host() const = 0;
  virtual std::uint16_t port() const = 0;
  // Stops accepting, lets running calls end for up to `grace`, then cancels the rest and waits
  // until every call is over. Safe more than once.
  virtual void stop(std::chrono::milliseconds grace) = 0;
};

// Binds the address and serves until stop(). Throws std::runtime_error with the system's bind
// error when the address cannot be served.
std::unique_ptr<GrpcServer> start_grpc_server(GrpcServerArgs args);

// The bind step of start-up: binds the numeric address once and lets it go, throwing what
// start_grpc_server would for an address that cannot be bound ("invalid grpc_listen: ..." or
// "cannot bind gRPC listener on ...: <system reason>").
void probe_grpc_listener(const std::string& listen_address);

// The listen value start-up serves: none for "off", "none", "false" and "disabled".
std::optional<std::string> resolve_grpc_listen(const std::optional<std::string>& configured);

// Whether `text` is a numeric IPv4 address or a bracketed IPv6 address with a port; host names
// are refused (nothing is resolved).
bool is_numeric_listen_address(const std::string& text);

}  // namespace lumivale::server::grpc_api
