// Running the HTTP router in-process: one request in, the whole answer out.
#pragma once

#include <string>

#include "server/asio.h"
#include "server/http/router.h"

namespace lumivale::server::http::testing {

inline constexpr char kTestKey[] = "lmv_0123456789abcdef0123456789abcdef";

inline HttpState test_state() {
  HttpState s;
  s.api_key = kTestKey;
  return s;
}

// The answer of `router` to `request`, as a connection would send it (HEAD without a body).
inline HttpResponse send(const Router& router, HttpRequest request) {
  const bool head = request.method == "HEAD";
  boost::asio::io_context io;
  auto future = boost::asio::co_spawn(io, router.handle(std::move(request)), boost::asio::use_future);
  io.run();
  HttpResponse r = future.get();
  if (head) r.body.clear();
  return r;
}

inline HttpRequest request(std::string method, std::string target, HeaderList headers = {},
                           std::string body = {}) {
  HttpRequest r;
  r.method = std::move(method);
  split_target(target, r.path, r.query);
  r.headers = std::move(headers);
  r.body = std::move(body);
  return r;
}

}  // namespace lumivale::server::http::testing
