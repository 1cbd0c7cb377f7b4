#include "server/bolt/listener.h"

#include <boost/asio/ssl.hpp>
#include <stdexcept>

#include "server/bolt/handler.h"
#include "server/bolt/log.h"
#include "server/bolt/server_error.h"
#include "server/bolt/write_query_hook.h"

namespace lumivale::server::bolt {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using tcp = asio::ip::tcp;

std::string endpoint_text(const tcp::endpoint& endpoint) {
  const asio::ip::address a = endpoint.address();
  std::string host = a.to_string();
  if (a.is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(endpoint.port());
}

namespace {

IpAddressBytes address_bytes(const asio::ip::address& a) {
  IpAddressBytes out;
  if (a.is_v4()) {
    const auto b = a.to_v4().to_bytes();
    std::copy(b.begin(), b.end(), out.bytes.begin());
  } else {
    out.v6 = true;
    const auto b = a.to_v6().to_bytes();
    std::copy(b.begin(), b.end(), out.bytes.begin());
  }
  return out;
}

// A literal "ip:port" or "[ipv6]:port", else none.
std::optional<tcp::endpoint> literal_endpoint(std::string_view text) {
  std::string_view host, port;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return std::nullopt;
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  boost::system::error_code ec;
  const asio::ip::address address = asio::ip::make_address(std::string(host), ec);
  if (ec || port.empty() || port.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char ch : port) {
    if (ch < '0' || ch > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(ch - '0');
  }
  if (value > 65535) return std::nullopt;
  return tcp::endpoint(address, static_cast<unsigned short>(value));
}

bool retryable_accept_error(const boost::system::error_code& ec) {
  // Exhausted descriptors or memory and connections aborted before accept pass; the listener
  // stays usable.
  return accept_starved(ec.value()) || ec == asio::error::connection_aborted;
}

}  // namespace

DoorLimits bolt_door_limits() {
  DoorLimits l;
  l.connections = kMaxBoltConnections + kMaxWaitingBoltConnections;
  l.per_peer = l.connections;
  l.waiting = kMaxWaitingBoltConnections;
  l.waiting_per_network = kMaxWaitingBoltConnections / 2;
  l.waiting_per_address = kMaxWaitingBoltConnections / 4;
  return l;
}

awaitable<std::shared_ptr<BoltAcceptor>> bind_bolt_listener(asio::any_io_executor executor,
                                                            std::string address) {
  std::vector<tcp::endpoint> endpoints;
  if (auto literal = literal_endpoint(address)) {
    endpoints.push_back(*literal);
  } else {
    const std::size_t colon = address.rfind(':');
    const std::string host = colon == std::string::npos ? address : address.substr(0, colon);
    const std::string port = colon == std::string::npos ? std::string() : address.substr(colon + 1);
    // The system resolver blocks: it runs on the blocking pool. The lambda is named before it is
    // awaited on: g++ 12 destroys a temporary of a co_await expression twice, and these captures
    // own memory.
    auto resolve = [host, port] {
      std::vector<tcp::endpoint> found;
      asio::io_context scratch;
      tcp::resolver resolver(scratch);
      boost::system::error_code ec;
      for (const auto& entry : resolver.resolve(host, port, ec)) found.push_back(entry.endpoint());
      return found;
    };
    endpoints = co_await run_blocking(std::move(resolve));
    if (endpoints.empty()) {
      throw ServerError(ServerError::Kind::Io, "could not resolve to any address");
    }
  }
  boost::system::error_code last;
  for (const tcp::endpoint& endpoint : endpoints) {
    auto acceptor = std::make_shared<BoltAcceptor>(asio::make_strand(executor));
    boost::system::error_code ec;
    acceptor->open(endpoint.protocol(), ec);
    if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor->bind(endpoint, ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) {
      acceptor->local_endpoint(ec);
      if (!ec) co_return acceptor;
    }
    last = ec;
  }
  throw ServerError::io(last);
}

awaitable<void> bolt_accept_loop(std::shared_ptr<BoltAcceptor> acceptor,
                                 std::shared_ptr<BoltServerState> state) {
  if (!acceptor->get_executor().running_in_this_thread()) {
    throw std::logic_error("the Bolt accept loop runs on its acceptor's strand");
  }
  if (!state->loops) throw std::logic_error("the Bolt accept loop needs connection loops");
  boost::system::error_code ec;
  const tcp::endpoint local = acceptor->local_endpoint(ec);
  if (ec) {
    acceptor->close(ec);
    throw ServerError::io(ec);
  }
  const std::string listen_address = endpoint_text(local);
  // Background work writes through the hook from now on (a later accept loop keeps this one's).
  cypher::session::set_write_query_hook(make_write_query_hook(state->registry, state->auth));
  cypher::session::set_admin_check(make_admin_check(state->auth));
  cypher::session::set_write_check(make_write_check(state->auth));
  asio::steady_timer pause(acceptor->get_executor());
  for (;;) {
    // A connection on a loop needs no strand: one thread runs all of the loop's handlers. The
    // wait holds no socket of a loop's and no place on one, only the loop's executor (which owns
    // nothing): a shutdown that stops the I/O threads before the aborted accept completes
    // destroys this frame after the loops are gone. The connection is counted once accepted.
    const std::size_t place = state->loops->choose();
    tcp::socket socket = co_await acceptor->async_accept(state->loops->executor(place),
                                                         asio::redirect_error(use_awaitable, ec));
    if (ec) {
      if (!acceptor->is_open()) co_return;  // closed by its owner: the loop ends
      log_event(LogLevel::Warn, kServerTarget, "accept failed: " + ec.message());
      if (!retryable_accept_error(ec)) {
        log_event(LogLevel::Warn, kServerTarget, "retrying accept after an unexpected error");
      }
      pause.expires_after(std::chrono::milliseconds(kAcceptPauseMs));
      co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
      continue;
    }
    ConnectionLoops::Lease lease = state->loops->lease(place);
    const tcp::endpoint peer_endpoint = socket.remote_endpoint(ec);
    if (ec) continue;  // the peer is already gone
    const std::string peer = endpoint_text(peer_endpoint);
    if (!allow_list_admits(state->allow_list, address_bytes(peer_endpoint.address()))) {
      log_event(LogLevel::Warn, kServerTarget,
                "rejected connection from " + peer + " (IP not in allowlist)");
      socket.close(ec);
      continue;
    }
    socket.set_option(tcp::no_delay(true), ec);
    log_event(LogLevel::Info, kServerTarget, "accepted connection from " + peer);
    // A connection waits in the door's pool until it logs on: silent sockets fill their own
    // network's share of it, never the clients' places, and the oldest of them gives way to a
    // newcomer. While the clients' places are full, nobody could log on.
    std::optional<DoorTicket> waiting;
    if (state->permits.available() <= 0) {
      log_event(LogLevel::Error, kServerTarget, max_connections_text() + ", rejecting " + peer);
    } else if (!(waiting = state->door->admit(PeerAddress::of(peer_endpoint.address())))) {
      log_event(LogLevel::Error, kServerTarget,
                "too many connections (" + std::to_string(state->door->limits().connections) +
                    "), rejecting " + peer);
    }
    if (!waiting) {
      // Told why, unless too many others are being told already.
      if (state->refusing->fetch_add(1) < kMaxRefusedBoltConnections) {
        auto refusal = [](tcp::socket s, std::string p, std::string l,
                          std::shared_ptr<BoltServerState> st,
                          ConnectionLoops::Lease place) -> awaitable<void> {
          (void)place;
          struct Told {
            std::shared_ptr<std::atomic<std::size_t>> refusing;
            ~Told() { refusing->fetch_sub(1); }
          } told{st->refusing};
          co_await refuse_bolt_connection(std::move(s), std::move(p), std::move(l), st);
        };
        auto executor = socket.get_executor();
        asio::co_spawn(executor,
                       refusal(std::move(socket), peer, listen_address, state, std::move(lease)),
                       asio::detached);
      } else {
        state->refusing->fetch_sub(1);
        socket.close(ec);
      }
      continue;
    }
    auto executor = socket.get_executor();
    auto task = [](tcp::socket s, std::string p, std::string l, std::shared_ptr<BoltServerState> st,
                   ConnectionLoops::Lease place, DoorTicket door) -> awaitable<void> {
      // `place` counts the connection on its loop while the task lives.
      (void)place;
      if (st->tls) {
        co_await handle_bolt_connection_tls(std::move(s), std::move(p), std::move(l), st,
                                            std::move(door));
      } else {
        co_await handle_bolt_connection(std::move(s), std::move(p), std::move(l), st,
                                        std::move(door));
      }
    };
    asio::co_spawn(
        executor,
        task(std::move(socket), peer, listen_address, state, std::move(lease), std::move(*waiting)),
        asio::detached);
  }
}

void close_bolt_listener(const std::shared_ptr<BoltAcceptor>& acceptor) {
  asio::post(acceptor->get_executor(), [acceptor] {
    boost::system::error_code ignored;
    acceptor->close(ignored);
  });
}

}  // namespace lumivale::server::bolt
