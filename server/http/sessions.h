// The two protocol sessions behind the router, for plain and TLS streams alike. Included only by
// the HTTP server's own sources: it brings in Beast.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// clang-format off
#include "server/asio.h"
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
// clang-format on

#include "server/http/http_server.h"
#include "server/http/router.h"

namespace lumivale::server::http {

using PlainStream = boost::beast::tcp_stream;
using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

// A body read whole before its handler runs must arrive within the body time limit plus the time
// its size takes at this many bytes per second (a large body sent slowly but steadily).
inline constexpr std::uint64_t kSteadyBodyRate = std::uint64_t{1} << 20;

// When a body of `size` bytes whose reading starts now must have arrived.
inline std::chrono::steady_clock::time_point body_deadline(const HttpLimits& limits,
                                                           std::uint64_t size) {
  return std::chrono::steady_clock::now() + limits.body_timeout +
         std::chrono::seconds(size / kSteadyBodyRate);
}

struct SessionContext {
  std::shared_ptr<const Router> router;
  HttpLimits limits;
  // Called when a request that carried the API key has arrived whole, before its handler runs:
  // the connection counts as logged on from then on. May be empty.
  std::function<void()> logged_on;
  // The client's address without its port; every request of the connection carries it.
  std::string peer_host;
};

// HTTP/1.1 requests in order on one connection until it closes, times out or fails. `buffer` may
// hold bytes already read.
template <class Stream>
boost::asio::awaitable<void> serve_http1(Stream& stream, boost::beast::flat_buffer& buffer,
                                         const SessionContext& context);

// HTTP/2 on one connection (the client preface may sit in `initial`), streams answered
// concurrently.
template <class Stream>
boost::asio::awaitable<void> serve_http2(std::shared_ptr<Stream> stream, std::string initial,
                                         const SessionContext& context);

extern template boost::asio::awaitable<void> serve_http1<PlainStream>(
    PlainStream&, boost::beast::flat_buffer&, const SessionContext&);
extern template boost::asio::awaitable<void> serve_http1<TlsStream>(
    TlsStream&, boost::beast::flat_buffer&, const SessionContext&);
extern template boost::asio::awaitable<void> serve_http2<PlainStream>(
    std::shared_ptr<PlainStream>, std::string, const SessionContext&);
extern template boost::asio::awaitable<void> serve_http2<TlsStream>(
    std::shared_ptr<TlsStream>, std::string, const SessionContext&);

// "host" and the rest of the headers fold names to lower case.
std::string lower_name(std::string_view name);

}  // namespace lumivale::server::http
