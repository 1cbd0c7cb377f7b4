#include "cli/bolt_client/connection.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <charconv>
#include <utility>

#include "cli/bolt_client/client_error.h"
#include "cli/bolt_client/messages.h"
#include "cli/bolt_client/no_cert_verifier.h"
#include "cli/bolt_client/trust.h"

namespace lumivale::cli::bolt {
namespace {

using asio::use_awaitable;
using asio::ip::tcp;
using boost::system::error_code;
using boost::system::system_error;
namespace sb = server::bolt;
using PS = PackStreamValue;

struct HostPort {
  std::string host;  // without brackets
  std::uint16_t port = 0;
  bool bracketed = false;
};

HostPort split_address(const std::string& address) {
  const std::size_t colon = address.rfind(':');
  if (colon == std::string::npos) throw BoltClientError::io("invalid socket address");
  HostPort out;
  out.host = address.substr(0, colon);
  if (out.host.size() >= 2 && out.host.front() == '[' && out.host.back() == ']') {
    out.host = out.host.substr(1, out.host.size() - 2);
    out.bracketed = true;
  }
  const std::string port = address.substr(colon + 1);
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value > 65535) {
    throw BoltClientError::io("invalid port value");
  }
  out.port = static_cast<std::uint16_t>(value);
  return out;
}

// The literal address when the host is one (IPv4, or IPv6 in brackets).
std::optional<asio::ip::address> literal_address(const HostPort& hp) {
  error_code ec;
  asio::ip::address a = asio::ip::make_address(hp.host, ec);
  if (ec) return std::nullopt;
  if (a.is_v6() != hp.bracketed) return std::nullopt;
  return a;
}

// The text of an attempt that outlived kConnectBound before a stream existed.
const std::string kConnectExpired =
    "no answer within " + std::to_string(kConnectBound.count()) + " s";

// Cancels the socket's operations once `until` has passed, while alive. The timer's handler runs
// on the executor given (the coroutine's strand) and finds the socket through state it shares,
// which the guard clears when it goes.
class SocketBound {
 public:
  SocketBound(const asio::any_io_executor& executor, tcp::socket& socket,
              BoltStream::Clock::time_point until)
      : watch_(std::make_shared<Watch>()), timer_(executor) {
    watch_->socket = &socket;
    timer_.expires_at(until);
    timer_.async_wait([watch = watch_](const error_code& ec) {
      if (ec || watch->socket == nullptr) return;
      watch->expired = true;
      error_code ignored;
      watch->socket->cancel(ignored);
    });
  }
  ~SocketBound() {
    watch_->socket = nullptr;
    timer_.cancel();
  }
  SocketBound(const SocketBound&) = delete;
  SocketBound& operator=(const SocketBound&) = delete;
  bool expired() const { return watch_->expired; }

 private:
  struct Watch {
    tcp::socket* socket = nullptr;
    bool expired = false;
  };
  std::shared_ptr<Watch> watch_;
  asio::steady_timer timer_;
};

Task<tcp::socket> connect_tcp(const HostPort& hp, BoltStream::Clock::time_point until) {
  auto executor = co_await asio::this_coro::executor;
  std::vector<tcp::endpoint> endpoints;
  if (std::optional<asio::ip::address> a = literal_address(hp)) {
    endpoints.emplace_back(*a, hp.port);
  } else {
    tcp::resolver resolver(executor);
    error_code ec;
    auto results = co_await resolver.async_resolve(hp.host, std::to_string(hp.port),
                                                   tcp::resolver::numeric_service,
                                                   asio::redirect_error(use_awaitable, ec));
    if (ec) throw BoltClientError::io(ec.message());
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  }
  if (endpoints.empty()) throw BoltClientError::io("could not resolve to any address");
  error_code last;
  for (const tcp::endpoint& endpoint : endpoints) {
    tcp::socket socket(executor);
    error_code ec;
    bool expired = false;
    {
      // An address that swallows the attempt is given up at the bound, not after the system's
      // own time-out of minutes.
      const SocketBound bound(executor, socket, until);
      co_await socket.async_connect(endpoint, asio::redirect_error(use_awaitable, ec));
      expired = bound.expired();
    }
    if (expired) throw BoltClientError::io(kConnectExpired);
    if (!ec) co_return socket;
    last = ec;
  }
  throw BoltClientError::io(last.message());
}

bool valid_dns_name(const std::string& name) {
  if (name.empty() || name.size() > 253) return false;
  std::size_t label = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '.') {
      if (label == 0 || label > 63) return false;
      if (name[i - 1] == '-' || name[i - label] == '-') return false;
      label = 0;
      continue;
    }
    const char c = name[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
    ++label;
  }
  return true;
}

std::shared_ptr<asio::ssl::context> tls_context(const ConnectOptions& options) {
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  SSL_CTX* ctx = context->native_handle();
  const auto config_error = [](const std::string& what) {
    return BoltClientError::protocol("TLS config error: " + what);
  };
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1 ||
      SSL_CTX_set_ciphersuites(
          ctx, "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256") != 1 ||
      SSL_CTX_set_cipher_list(ctx,
                              "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:"
                              "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-AES256-GCM-SHA384:"
                              "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305") != 1 ||
      SSL_CTX_set1_groups_list(ctx, "X25519:P-256:P-384") != 1 ||
      SSL_CTX_set1_sigalgs_list(
          ctx,
          "ecdsa_secp384r1_sha384:ecdsa_secp256r1_sha256:ed25519:rsa_pss_rsae_sha512:"
          "rsa_pss_rsae_sha384:rsa_pss_rsae_sha256:rsa_pkcs1_sha512:rsa_pkcs1_sha384:"
          "rsa_pkcs1_sha256") != 1) {
    throw config_error("the protocol versions, suites or groups cannot be set");
  }
  if (options.tls_insecure) {
    NoCertVerifier::shared()->apply(*context);
  } else {
    if (std::optional<std::string> error = add_trust_anchors(*context, options.tls_ca)) {
      throw config_error(*error);
    }
    context->set_verify_mode(asio::ssl::verify_peer);
  }
  return context;
}

Task<std::unique_ptr<Transport>> start_tls(tcp::socket socket, const ConnectOptions& options,
                                           const HostPort& hp,
                                           BoltStream::Clock::time_point until) {
  std::shared_ptr<asio::ssl::context> context = tls_context(options);
  auto stream = std::make_unique<asio::ssl::stream<tcp::socket>>(std::move(socket), *context);
  SSL* ssl = stream->native_handle();
  if (literal_address(hp)) {
    // An address literal is checked against the certificate's IP addresses; no SNI for it.
    if (!options.tls_insecure) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), hp.host.c_str());
    }
  } else {
    if (!valid_dns_name(hp.host)) {
      throw BoltClientError::protocol("invalid TLS server name '" + hp.host +
                                      "': invalid dns name");
    }
    SSL_set_tlsext_host_name(ssl, hp.host.c_str());
    if (!options.tls_insecure) SSL_set1_host(ssl, hp.host.c_str());
  }
  error_code ec;
  bool expired = false;
  {
    const SocketBound bound(co_await asio::this_coro::executor, stream->next_layer(), until);
    co_await stream->async_handshake(asio::ssl::stream_base::client,
                                     asio::redirect_error(use_awaitable, ec));
    expired = bound.expired();
  }
  if (expired) throw BoltClientError::protocol("TLS handshake failed: " + kConnectExpired);
  if (ec) {
    const bool eof = ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
    throw BoltClientError::protocol("TLS handshake failed: " +
                                    (eof ? std::string("tls handshake eof") : ec.message()));
  }
  co_return tls_transport(std::move(stream), std::move(context));
}

Task<void> bolt_handshake(BoltStream& stream) {
  static constexpr std::uint8_t kProposal[20] = {0x60, 0x60, 0xB0, 0x17, 0, 0, 4, 5};
  std::uint8_t answer[4];
  bool complete = false;
  try {
    co_await stream.write(kProposal);
    co_await stream.flush();
    complete = co_await stream.read_exact(answer);
  } catch (const system_error& e) {
    throw BoltClientError::io(e.code().message());
  }
  if (!complete) throw BoltClientError::io("early eof");
  if (answer[0] == 0 && answer[1] == 0 && answer[2] == 0 && answer[3] == 0) {
    throw BoltClientError::protocol("server rejected all proposed Bolt versions");
  }
}

}  // namespace

std::chrono::milliseconds answer_bound(const PackStreamMap& hello_metadata) {
  for (const auto& [key, value] : hello_metadata) {
    if (key != "hints" || !value.is(server::packstream::PackStreamKind::Map)) continue;
    for (const auto& [hint, seconds] : value.as_map()) {
      if (hint == "connection.recv_timeout_seconds" &&
          seconds.is(server::packstream::PackStreamKind::Integer) && seconds.as_int() > 0) {
        // Far beyond any sensible hint, the default holds (and the product cannot overflow).
        const std::int64_t s = std::min<std::int64_t>(seconds.as_int(), 86400);
        return std::chrono::seconds(s);
      }
    }
  }
  return kDefaultAnswerBound;
}

Task<BoltConnection> BoltConnection::connect(ConnectOptions options) {
  const HostPort hp = split_address(options.address);
  const BoltStream::Clock::time_point until = BoltStream::Clock::now() + kConnectBound;
  tcp::socket socket = co_await connect_tcp(hp, until);
  std::unique_ptr<Transport> transport;
  if (options.tls) {
    transport = co_await start_tls(std::move(socket), options, hp, until);
  } else {
    transport = tcp_transport(std::move(socket));
  }
  BoltConnection connection{std::make_unique<BoltStream>(std::move(transport)), std::nullopt};
  BoltStream& stream = *connection.stream;
  stream.set_deadline(until);
  co_await bolt_handshake(stream);

  // Requests and answers are named locals: g++ 12 destroys some temporaries of a co_await
  // expression twice.
  PackStreamMap hello_extra;
  hello_extra.emplace_back("user_agent", PS::string(kUserAgent));
  const ClientRequest hello = sb::Hello{std::move(hello_extra)};
  co_await bolt_write_chunks(stream, hello);
  PackStreamMap hello_answer = co_await bolt_expect_success(stream, "HELLO");

  PackStreamMap auth;
  if (options.user && options.password) {
    auth.emplace_back("scheme", PS::string("basic"));
    auth.emplace_back("principal", PS::string(*options.user));
    auth.emplace_back("credentials", PS::string(*options.password));
  } else {
    auth.emplace_back("scheme", PS::string("none"));
  }
  const ClientRequest logon = sb::Logon{std::move(auth)};
  co_await bolt_write_chunks(stream, logon);
  PackStreamMap logon_answer = co_await bolt_expect_success(stream, "LOGON");
  stream.set_deadline(std::nullopt);
  stream.set_idle_bound(answer_bound(hello_answer));
  co_return connection;
}

}  // namespace lumivale::cli::bolt
