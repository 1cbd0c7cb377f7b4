#include "server/http/http_server.h"

#include <openssl/ssl.h>

#include <array>
#include <atomic>
#include <stdexcept>

#include "server/auth/remote_peers.h"
#include "server/http/answer_hold.h"
#include "server/http/sessions.h"
#include "server/log.h"

namespace lumivale::server::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::awaitable;
using asio::use_awaitable;
using tcp = asio::ip::tcp;

namespace {

spdlog::logger& http_log() {
  static spdlog::logger& l = logger("lumivale_server::http");
  return l;
}

constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

int select_alpn(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
                unsigned int inlen, void*) {
  // The client's list: length-prefixed names. HTTP/2 first, then HTTP/1.1.
  for (const std::string_view wanted : {std::string_view("h2"), std::string_view("http/1.1")}) {
    for (unsigned i = 0; i < inlen;) {
      const unsigned len = in[i];
      if (i + 1 + len > inlen) break;
      if (std::string_view(reinterpret_cast<const char*>(in + i + 1), len) == wanted) {
        *out = in + i + 1;
        *outlen = static_cast<unsigned char>(len);
        return SSL_TLSEXT_ERR_OK;
      }
      i += 1 + len;
    }
  }
  return SSL_TLSEXT_ERR_NOACK;
}

bool quiet_accept_error(const boost::system::error_code& ec) {
  return ec == asio::error::connection_refused || ec == asio::error::connection_reset ||
         ec == asio::error::connection_aborted;
}

DoorLimits door_limits(const HttpLimits& l) {
  DoorLimits d;
  d.connections = l.max_connections;
  d.per_peer = l.max_connections_per_peer;
  d.waiting = l.max_waiting;
  d.waiting_per_network = l.max_waiting_per_network;
  d.waiting_per_address = l.max_waiting_per_address;
  return d;
}

// Refusals being written at once; past this many a refused connection is closed without a word,
// so a flood of them holds no more descriptors than this.
constexpr int kMostRefusalsAtOnce = 64;
std::atomic<int> refusals_at_once{0};

// A connection over the caps is told so in HTTP/1.1 (an HTTP/2 client reads it as a broken
// preface), then given a moment to read it: its request is read and dropped until it closes or
// the moment passes, so the answer is not cut off by a reset.
awaitable<void> refuse_busy(tcp::socket plain) {
  struct Counted {
    ~Counted() { refusals_at_once.fetch_sub(1); }
  } counted;
  static const std::string kAnswer = [] {
    const std::string body = R"({"error":")" + std::string(kDoorBusyMessage) + R"("})";
    return "HTTP/1.1 503 Service Unavailable\r\ncontent-type: application/json\r\n"
           "content-length: " +
           std::to_string(body.size()) + "\r\nretry-after: 1\r\nconnection: close\r\n\r\n" + body;
  }();
  boost::system::error_code ec;
  const auto socket = std::make_shared<tcp::socket>(std::move(plain));
  asio::steady_timer limit(socket->get_executor());
  limit.expires_after(std::chrono::seconds(1));
  limit.async_wait([socket](const boost::system::error_code& e) {
    boost::system::error_code ignored;
    if (!e) socket->close(ignored);
  });
  co_await asio::async_write(*socket, asio::buffer(kAnswer),
                             asio::redirect_error(use_awaitable, ec));
  if (!ec) socket->shutdown(tcp::socket::shutdown_send, ec);
  std::array<char, 4096> drop{};
  while (!ec) {
    co_await socket->async_read_some(asio::buffer(drop), asio::redirect_error(use_awaitable, ec));
  }
  limit.cancel();
  socket->close(ec);
}

}  // namespace

HttpServerArgs HttpServerArgs::make(std::shared_ptr<registry::DatabaseRegistry> registry,
                                    std::shared_ptr<auth::SharedAuthCatalog> auth_catalog,
                                    std::string listen_address) {
  HttpServerArgs a;
  a.registry = std::move(registry);
  a.auth_catalog = std::move(auth_catalog);
  a.listen_address = std::move(listen_address);
  return a;
}

HttpServerArgs HttpServerArgs::with_tls(std::shared_ptr<asio::ssl::context> config) && {
  tls_config = std::move(config);
  return std::move(*this);
}

void offer_http_alpn(asio::ssl::context& context) {
  SSL_CTX_set_alpn_select_cb(context.native_handle(), &select_alpn, nullptr);
}

awaitable<std::shared_ptr<HttpAcceptor>> bind_http_listener(asio::any_io_executor executor,
                                                            std::string address) {
  co_return co_await bolt::bind_bolt_listener(std::move(executor), std::move(address));
}

bool http_peer_allowed(const std::vector<bolt::IpNetwork>& allowed, const asio::ip::address& a) {
  bolt::IpAddressBytes peer;
  if (a.is_v4()) {
    const auto b = a.to_v4().to_bytes();
    std::copy(b.begin(), b.end(), peer.bytes.begin());
  } else {
    peer.v6 = true;
    const auto b = a.to_v6().to_bytes();
    std::copy(b.begin(), b.end(), peer.bytes.begin());
  }
  return bolt::allow_list_admits(allowed, peer);
}

HttpServer::HttpServer(HttpServerArgs args, std::shared_ptr<HttpAcceptor> acceptor)
    : args_(std::move(args)), acceptor_(std::move(acceptor)), door_(door_limits(args_.limits)) {
  if (!args_.api_key || args_.api_key->empty()) {
    throw std::invalid_argument("the HTTP server needs an API key");
  }
  HttpState state;
  state.registry = args_.registry;
  state.auth_catalog = args_.auth_catalog;
  state.started_at = std::chrono::steady_clock::now();
  state.allow_drop_database = args_.allow_drop_database;
  state.api_base = args_.api_base;
  state.api_key = *args_.api_key;
  state.db_op_guard = std::make_shared<DbOperationGuard>();
  if (args_.settings) state.settings = args_.settings;
  // A client that takes nothing of its answer for the idle-stream time-out loses it: its
  // connection (an HTTP/2 stream: the stream) is closed, and what the answer held goes.
  args_.limits.write_timeout = answer_stall_limit(*state.settings, args_.limits.write_timeout);
  state.features = args_.features;
  state.models = args_.models;
  state.features.tls = args_.tls_config != nullptr;
  router_ = args_.router_factory ? args_.router_factory(std::move(state))
                                 : build_router(std::move(state));
}

void HttpServer::stop() {
  std::list<std::shared_ptr<Slot>> slots;
  {
    std::lock_guard lock(slots_mutex_);
    stopped_ = true;
    slots = slots_;
  }
  if (acceptor_) bolt::close_bolt_listener(acceptor_);
  for (const auto& slot : slots) {
    std::lock_guard lock(slot->mutex);
    if (slot->close) slot->close();
  }
}

void HttpServer::forget(const std::shared_ptr<Slot>& slot) {
  {
    std::lock_guard lock(slot->mutex);
    slot->close = nullptr;
  }
  std::lock_guard lock(slots_mutex_);
  slots_.remove(slot);
}

awaitable<void> HttpServer::serve(tcp::socket socket, std::string peer, std::shared_ptr<Slot> slot,
                                  DoorTicket ticket) {
  // The place at the door goes with the last holder: the connection, or a handler still running
  // for it.
  const auto door = std::make_shared<DoorTicket>(std::move(ticket));
  const SessionContext context{router_, args_.limits, [door] { door->logged_on(); },
                               std::string(auth::peer_host(peer))};
  const auto executor = socket.get_executor();
  // The connection's streams are closed on its own strand; the slot lets stop() ask for it, the
  // door too while it has not logged on.
  const auto register_close = [&](auto weak) {
    const auto close = [weak, executor] {
      asio::post(executor, [weak] {
        if (auto s = weak.lock()) beast::get_lowest_layer(*s).close();
      });
    };
    {
      std::lock_guard lock(slot->mutex);
      slot->close = close;
    }
    door->on_evict(close);
  };
  try {
    if (args_.tls_config) {
      auto stream = std::make_shared<TlsStream>(std::move(socket), *args_.tls_config);
      register_close(std::weak_ptr<TlsStream>(stream));
      boost::system::error_code ec;
      beast::get_lowest_layer(*stream).expires_after(args_.limits.header_timeout);
      co_await stream->async_handshake(asio::ssl::stream_base::server,
                                       asio::redirect_error(use_awaitable, ec));
      if (ec) {
        http_log().error("HTTP TLS handshake failed: {}", ec.message());
        co_return;
      }
      const unsigned char* proto = nullptr;
      unsigned int proto_len = 0;
      SSL_get0_alpn_selected(stream->native_handle(), &proto, &proto_len);
      if (std::string_view(reinterpret_cast<const char*>(proto), proto_len) == "h2") {
        co_await serve_http2(stream, std::string(), context);
      } else {
        beast::flat_buffer buffer;
        co_await serve_http1(*stream, buffer, context);
      }
      co_return;
    }
    auto stream = std::make_shared<PlainStream>(std::move(socket));
    register_close(std::weak_ptr<PlainStream>(stream));
    // Read until the bytes either are the HTTP/2 preface or cannot be its start.
    beast::flat_buffer buffer;
    bool h2 = false;
    // One bound for all of the preface's bytes, however few each read brings.
    stream->expires_after(args_.limits.header_timeout);
    for (;;) {
      const std::string_view seen(static_cast<const char*>(buffer.data().data()), buffer.size());
      const std::size_t n = std::min(seen.size(), kPreface.size());
      if (seen.substr(0, n) != kPreface.substr(0, n)) break;
      if (n == kPreface.size()) {
        h2 = true;
        break;
      }
      boost::system::error_code ec;
      const std::size_t got = co_await stream->async_read_some(
          buffer.prepare(16 * 1024), asio::redirect_error(use_awaitable, ec));
      if (ec) co_return;
      buffer.commit(got);
    }
    if (h2) {
      std::string initial(static_cast<const char*>(buffer.data().data()), buffer.size());
      co_await serve_http2(stream, std::move(initial), context);
    } else {
      co_await serve_http1(*stream, buffer, context);
    }
  } catch (const std::exception&) {
    // A failure inside one connection ends that connection only.
  }
}

awaitable<void> start_http_server(std::shared_ptr<HttpServer> server) {
  const auto acceptor = server->acceptor_;
  if (!acceptor->get_executor().running_in_this_thread()) {
    throw std::logic_error("the HTTP accept loop runs on its acceptor's strand");
  }
  if (server->args_.test_serve_error) throw std::runtime_error(*server->args_.test_serve_error);
  asio::steady_timer pause(acceptor->get_executor());
  for (;;) {
    tcp::socket socket(asio::make_strand(acceptor->get_executor().get_inner_executor()));
    boost::system::error_code ec;
    co_await acceptor->async_accept(socket, asio::redirect_error(use_awaitable, ec));
    if (ec) {
      if (!acceptor->is_open()) co_return;
      if (quiet_accept_error(ec)) continue;
      http_log().error("accept error: {}", ec.message());
      pause.expires_after(accept_starved(ec.value()) ? std::chrono::milliseconds(kAcceptPauseMs)
                                                     : std::chrono::milliseconds(1000));
      co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
      continue;
    }
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec) continue;
    const std::string peer_text = bolt::endpoint_text(peer);
    if (!server->args_.allowed_ips.empty() &&
        !http_peer_allowed(server->args_.allowed_ips, peer.address())) {
      http_log().warn("HTTP: rejected connection from {} (IP not in allowlist)", peer_text);
      socket.close(ec);
      continue;
    }
    // An IPv4 client seen through an IPv6 socket is counted as the IPv4 address it is.
    std::optional<DoorTicket> ticket = server->door_.admit(PeerAddress::of(peer.address()));
    if (!ticket) {
      if (!server->args_.tls_config && refusals_at_once.fetch_add(1) < kMostRefusalsAtOnce) {
        const auto executor = socket.get_executor();
        asio::co_spawn(executor, refuse_busy(std::move(socket)), asio::detached);
      } else {
        if (!server->args_.tls_config) refusals_at_once.fetch_sub(1);
        socket.close(ec);
      }
      continue;
    }
    socket.set_option(tcp::no_delay(true), ec);
    auto slot = std::make_shared<HttpServer::Slot>();
    {
      std::lock_guard lock(server->slots_mutex_);
      if (server->stopped_) {
        socket.close(ec);
        continue;
      }
      server->slots_.push_back(slot);
    }
    server->active_.fetch_add(1);
    const auto executor = socket.get_executor();
    asio::co_spawn(executor, server->serve(std::move(socket), peer_text, slot, std::move(*ticket)),
                   [server, slot](std::exception_ptr) {
                     server->forget(slot);
                     server->active_.fetch_sub(1);
                   });
  }
}

}  // namespace lumivale::server::http
