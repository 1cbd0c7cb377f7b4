// Running the HTTP router in-process: one request in, the whole answer out.
#pragma once

#include <string>

#include "server/asio.h"
#include "server/blocking.h"
#include "server/http/router.h"

namespace lumivale::server::http::testing {

inline constexpr char kTestKey[] = "lmv_0123456789abcdef0123456789abcdef";

inline HttpState test_state() {
  HttpState s;
  s.api_key = kTestKey;
  return s;
}

// This thread's context for run_here. A blocking-pool thread hands its answer back with a post
// that may still be waking the context when run() returns, so the context stays until the thread
// ends, and then goes only once every blocking task has finished its hand-back.
struct HereContext {
  boost::asio::io_context io;
  ~HereContext() { wait_for_blocking_tasks(); }
};

// Runs `task` to its end on this thread and returns its result.
template <class T>
T run_here(boost::asio::awaitable<T> task) {
  static thread_local HereContext here;
  boost::asio::io_context& io = here.io;
  io.restart();
  auto future = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.run();
  return future.get();
}

// The answer of `router` to `request`, as a connection would send it (HEAD without a body).
inline HttpResponse send(const Router& router, HttpRequest request) {
  const bool head = request.method == "HEAD";
  HttpResponse r = run_here(router.handle(std::move(request)));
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
