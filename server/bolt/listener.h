// The Bolt listener: binding the listen address, and the accept loop that screens each peer
// (allow-list, connection permits), switches Nagle off and hands the connection to its own task
// (plain or TLS), on one of the connection loops. Engine work that is not small and bounded runs
// on one blocking pool, never on the I/O threads that run the loops.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/asio.h"
#include "server/auth/remote_peers.h"
#include "server/blocking.h"
#include "server/bolt/allow_list.h"
#include "server/bolt/connection.h"
#include "server/bolt/connection_loops.h"
#include "server/door_admission.h"

namespace boost::asio::ssl {
class context;
}

namespace lumivale::server::bolt {

// A connection the door has no place for is told so ("server busy: try again") within this time,
// then closed; at most kMaxRefusedBoltConnections are being told at once, any more are closed at
// once.
inline constexpr std::chrono::seconds kBoltRefusalTimeout{2};
inline constexpr std::size_t kMaxRefusedBoltConnections = 64;

// The door of the Bolt listener at its defaults: the logged-on clients and
// kMaxWaitingBoltConnections not logged on, shared per address and per network.
DoorLimits bolt_door_limits();

// What the accept loop and every connection share, built by start-up and alive for the run.
struct BoltServerState {
  std::shared_ptr<registry::DatabaseRegistry> registry;
  std::shared_ptr<auth::SharedAuthCatalog> auth;
  // Which peers are served while no user exists.
  std::shared_ptr<auth::RemotePeerRule> remote_peers = std::make_shared<auth::RemotePeerRule>();
  // Empty: every peer may connect.
  std::vector<IpNetwork> allow_list;
  // Present: connections speak TLS.
  std::shared_ptr<boost::asio::ssl::context> tls;
  // The file that holds the user catalogue (the default database's), for user administration.
  std::optional<std::string> auth_catalog_path;
  std::shared_ptr<const BoltSettings> settings = std::make_shared<const BoltSettings>();
  // Logged-on clients.
  ConnectionPermits permits{kMaxBoltConnections};
  // Every connection from its accept; those not logged on yet in the door's smaller pool.
  std::shared_ptr<DoorAdmission> door = std::make_shared<DoorAdmission>(bolt_door_limits());
  // How the logged-on clients' places are shared out between users.
  std::shared_ptr<SharePool> user_shares = std::make_shared<SharePool>(kMaxBoltConnections);
  // Connections being told that the door has no place for them (refuse_bolt_connection).
  std::shared_ptr<std::atomic<std::size_t>> refusing =
      std::make_shared<std::atomic<std::size_t>>(0);
  // The loops connections run on (the accept loop needs them). Whoever starts the server owns
  // them too, and stops them (then closes them, once no blocking-pool task is left) after the
  // accept loop has stopped.
  std::shared_ptr<ConnectionLoops> loops;
};

// An acceptor is not safe to touch from two threads at once, and the I/O threads are several: the
// accept loop and whoever closes the acceptor meet on the acceptor's own strand.
using BoltAcceptor =
    boost::asio::basic_socket_acceptor<boost::asio::ip::tcp,
                                       boost::asio::strand<boost::asio::any_io_executor>>;

// Binds a listening socket on `address` ("ip:port", "[ipv6]:port", or "host:port" resolved by the
// system resolver on the blocking pool); port 0 lets the system choose. The acceptor uses a strand
// of `executor`. Throws ServerError (Io) with the last bind error, or "could not resolve to any
// address".
boost::asio::awaitable<std::shared_ptr<BoltAcceptor>> bind_bolt_listener(
    boost::asio::any_io_executor executor, std::string address);

// Accepts connections until the acceptor is closed by close_bolt_listener (running connections go
// on). It must be spawned on acceptor->get_executor() with `state->loops` set, and throws
// std::logic_error otherwise. Each connection runs as its own task on the least busy loop.
boost::asio::awaitable<void> bolt_accept_loop(std::shared_ptr<BoltAcceptor> acceptor,
                                              std::shared_ptr<BoltServerState> state);

// Closes the acceptor on its strand, which ends its accept loop; returns at once.
void close_bolt_listener(const std::shared_ptr<BoltAcceptor>& acceptor);

// "1.2.3.4:7690" or "[::1]:7690".
std::string endpoint_text(const boost::asio::ip::tcp::endpoint& endpoint);

// Engine work runs on the server's one blocking pool.
using server::blocking_pool;

}  // namespace lumivale::server::bolt
