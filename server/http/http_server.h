// The HTTP server: binding the listener, the accept loop (allow-list before any byte, the
// connection caps of the door, TCP no-delay) and the connection tasks, each served as HTTP/2
// (connection preface, or "h2" by ALPN over TLS) or HTTP/1.1 with keep-alive. The router answers
// every request; engine work of handlers runs on the server's blocking pool.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/asio.h"
#include "server/bolt/allow_list.h"
#include "server/bolt/listener.h"
#include "server/door_admission.h"
#include "server/http/http_state.h"
#include "server/http/router.h"

namespace boost::asio::ssl {
class context;
}

namespace lumivale::server::http {

// Bounds of one connection; tests shorten them.
// A client that trickles its bytes is held to the whole time limit, not to one per byte.
struct HttpLimits {
  std::chrono::milliseconds header_timeout{30000};  // to send a whole header block (and TLS)
  std::chrono::milliseconds idle_timeout{120000};   // between requests on a kept-alive connection
  std::chrono::milliseconds body_timeout{60000};    // to send a whole body read at once
  std::chrono::milliseconds write_timeout{60000};   // per stalled write
  // Past these a connection gets 503 "server busy: try again" and is closed.
  std::size_t max_connections = 4096;
  // One peer address may hold this many of them, so one client cannot take all.
  std::size_t max_connections_per_peer = 1024;
  // Connections that have not yet sent an authenticated request whole: a smaller pool, shared per
  // address and per network (/24, /64). Its oldest connection is closed to admit a new one when
  // the pool or the newcomer's share is full.
  std::size_t max_waiting = 1024;
  std::size_t max_waiting_per_network = 512;
  std::size_t max_waiting_per_address = 256;
  std::size_t header_limit = 64 * 1024;  // a larger header block gets 431
};

struct HttpServerArgs {
  std::string listen_address;
  std::shared_ptr<registry::DatabaseRegistry> registry;
  std::shared_ptr<auth::SharedAuthCatalog> auth_catalog;
  // Empty: every peer may connect.
  std::vector<bolt::IpNetwork> allowed_ips;
  std::string api_base = kDefaultApiBase;
  // Required: start_http_server refuses arguments without one.
  std::optional<std::string> api_key;
  // Present: every connection speaks TLS (ALPN "h2" or "http/1.1").
  std::shared_ptr<boost::asio::ssl::context> tls_config;
  bool allow_drop_database = false;
  std::shared_ptr<const ServerSettings> settings = std::make_shared<const ServerSettings>();
  HttpLimits limits;
  // What the health answer reports; `tls` follows `tls_config` whatever it says here.
  ServerFeatures features;
  // The model store of `?kind=model` file requests; none: a store that refuses every model.
  std::shared_ptr<ModelStorePort> models;
  // Builds the router from the state; empty: the whole API (build_router). Tests of the
  // connection layer serve routes of their own through it.
  std::function<std::shared_ptr<const Router>(HttpState)> router_factory;
  // Tests only: the accept loop ends at once with this text, as a failure of the server after
  // start-up would.
  std::optional<std::string> test_serve_error;

  // The defaults, with the shared registry, user catalogue and listen address.
  static HttpServerArgs make(std::shared_ptr<registry::DatabaseRegistry> registry,
                             std::shared_ptr<auth::SharedAuthCatalog> auth_catalog,
                             std::string listen_address);
  // The same record serving TLS with `config`, on which offer_http_alpn was called.
  HttpServerArgs with_tls(std::shared_ptr<boost::asio::ssl::context> config) &&;
};

// Makes a server TLS context choose "h2" or "http/1.1" by ALPN. HTTP has its own context, built
// from the same files as Bolt's, so that Bolt clients are offered nothing of it.
void offer_http_alpn(boost::asio::ssl::context& context);

using HttpAcceptor = bolt::BoltAcceptor;

// Binds `address` as the Bolt listener does (literal or resolved, each address tried in turn);
// throws ServerError with the last bind error or "could not resolve to any address".
boost::asio::awaitable<std::shared_ptr<HttpAcceptor>> bind_http_listener(
    boost::asio::any_io_executor executor, std::string address);

// Whether a peer may connect: the allow-list test of the accept loop (an IPv4-mapped IPv6 peer is
// compared as the IPv4 address it carries).
bool http_peer_allowed(const std::vector<bolt::IpNetwork>& allowed,
                       const boost::asio::ip::address& peer);

class HttpServer {
 public:
  // Builds the state (started now, a fresh database-operation guard) and the router. Throws
  // std::invalid_argument when the arguments carry no API key.
  HttpServer(HttpServerArgs args, std::shared_ptr<HttpAcceptor> acceptor);
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Closes the listener and every open connection; requests being answered end with their
  // connection. Safe from any thread, more than once.
  void stop();

  const Router& router() const { return *router_; }
  const std::shared_ptr<HttpAcceptor>& acceptor() const { return acceptor_; }
  std::size_t open_connections() const { return active_.load(); }
  const DoorAdmission& door() const { return door_; }

 private:
  friend boost::asio::awaitable<void> start_http_server(std::shared_ptr<HttpServer> server);
  struct Slot {
    std::mutex mutex;
    std::function<void()> close;  // empty once the connection ended
  };
  boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket, std::string peer,
                                     std::shared_ptr<Slot> slot, DoorTicket door);
  void forget(const std::shared_ptr<Slot>& slot);

  HttpServerArgs args_;
  std::shared_ptr<HttpAcceptor> acceptor_;
  std::shared_ptr<const Router> router_;
  std::atomic<std::size_t> active_{0};
  DoorAdmission door_;
  std::mutex slots_mutex_;
  std::list<std::shared_ptr<Slot>> slots_;
  bool stopped_ = false;  // under slots_mutex_
};

// The accept loop: runs until the listener is closed (stop). Accept errors other than refused,
// reset and aborted connections are logged ("accept error: …") and retried after a pause. It must
// be spawned on server->acceptor()->get_executor().
boost::asio::awaitable<void> start_http_server(std::shared_ptr<HttpServer> server);

}  // namespace lumivale::server::http
