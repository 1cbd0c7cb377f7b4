// The request router of the HTTP listener: method and path to handler, with the layers every
// request meets in this order: cross-origin (OPTIONS answered at once), API key, the route's body
// limit, the handler. Paths are matched segment by segment on the raw path the API-key check saw,
// exactly and case-sensitively, a literal segment before a parameter; an unmatched path goes to the
// fallback. Built once per server start; shared by every connection without a lock.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/asio.h"
#include "server/http/http_state.h"
#include "server/http/request.h"

namespace lumivale::server::http {

inline constexpr std::size_t kDefaultBodyLimit = std::size_t{2} << 20;
inline constexpr std::size_t kImportBodyLimit = std::size_t{512} << 20;

// Parameter name → percent-decoded text, in pattern order.
using PathParams = std::vector<std::pair<std::string, std::string>>;

// A handler gets its own copy of the state, the request (body read whole under the route's
// limit) and the decoded path parameters. It may throw HttpRejection (answered as plain text).
using Handler =
    std::function<boost::asio::awaitable<HttpResponse>(HttpState, HttpRequest&, const PathParams&)>;

class Router {
 public:
  explicit Router(HttpState state);
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Binds `method` on `pattern` ("/api/databases/{name}"); methods of one path join its Allow
  // value in the order added, GET followed by HEAD.
  void add(std::string_view method, std::string_view pattern, Handler handler);
  // The body limit of a path added before; none means a handler streams (no limit).
  void set_body_limit(std::string_view pattern, std::optional<std::size_t> limit);
  // Makes a path added before same-origin only: its answers (preflights too) carry no
  // cross-origin headers, and a request from another site's page is answered 403 unrun.
  void set_same_origin_only(std::string_view pattern);
  void set_fallback(Handler handler);

  // What the head of a request decides before its body is read.
  struct Plan {
    // Answered at once (preflight, 401, 405), every layer's headers in place; the body is not
    // read.
    std::optional<HttpResponse> answer;
    // The most body bytes the handler may be given; none: no limit.
    std::optional<std::size_t> body_limit = kDefaultBodyLimit;
    const Handler* handler = nullptr;
    int route = -1;  // matched route, -1 for the fallback
    std::vector<std::pair<std::string, std::string>> raw_params;
    bool method_not_allowed = false;
    // The request presented the API key on a path that asks for it.
    bool authenticated = false;
  };
  Plan plan(const HttpRequest& head) const;

  // Runs the planned handler on the whole request; the answer has every layer's headers.
  boost::asio::awaitable<HttpResponse> run(const Plan& plan, HttpRequest request) const;

  // The 413 answer for a body over the plan's limit, with every layer's headers.
  HttpResponse body_too_large(const HttpRequest& head, const Plan& plan) const;
  // The JSON error answer for a request the request budget cannot hold (413: its body can never
  // fit; 503: the server's budget is spent for now), with every layer's headers.
  HttpResponse over_budget(const HttpRequest& head, const Plan& plan, int status,
                           std::string_view message) const;

  // plan, the body limit and run in one, for callers that hold the whole request.
  boost::asio::awaitable<HttpResponse> handle(HttpRequest request) const;

  struct RouteInfo {
    std::string pattern;
    std::vector<std::string> methods;  // in the order added
    std::string allow;                 // the Allow value of a 405 on this path
    std::optional<std::size_t> body_limit;
    bool same_origin_only = false;
  };
  const std::vector<RouteInfo>& routes() const { return infos_; }

 private:
  struct Node {
    std::vector<std::pair<std::string, int>> literals;  // segment → node
    int param = -1;                                     // node of a parameter segment
    int route = -1;
  };
  struct Route {
    std::vector<std::string> param_names;
    std::vector<std::pair<std::string, Handler>> methods;
  };
  int match(std::string_view path, std::vector<std::pair<std::string, std::string>>& raw) const;
  int match_from(int node, std::string_view rest, std::vector<std::string_view>& values) const;
  void finish(const HttpRequest& head, const Plan& plan, HttpResponse& response) const;
  int route_of(std::string_view pattern) const;

  HttpState state_;
  std::vector<Node> nodes_;
  std::vector<Route> routes_;
  std::vector<RouteInfo> infos_;
  Handler fallback_;
};

// The router of the whole HTTP API with its 44 bindings, each with its handler; unmatched paths get
// the Studio files (serve_studio_file).
std::shared_ptr<const Router> build_router(HttpState state);

}  // namespace lumivale::server::http
