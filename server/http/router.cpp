#include "server/http/router.h"

#include <exception>

#include "server/http/answer_hold.h"
#include "server/http/api_key.h"
#include "server/http/cors.h"
#include "server/http/extract.h"
#include "server/http/response.h"
#include "server/log.h"

namespace lumivale::server::http {
namespace {

spdlog::logger& http_log() {
  static spdlog::logger& l = logger("lumivale_server::http");
  return l;
}

// The next segment of `rest` (which begins after a "/"), and `rest` moved past it and its "/".
// False at the end of the path.
std::string_view next_segment(std::string_view& rest, bool& more) {
  const std::size_t slash = rest.find('/');
  std::string_view segment = rest.substr(0, slash);
  more = slash != std::string_view::npos;
  rest = more ? rest.substr(slash + 1) : std::string_view();
  return segment;
}

bool is_param(std::string_view segment) {
  return segment.size() >= 2 && segment.front() == '{' && segment.back() == '}';
}

bool under_api(std::string_view path) {
  return path.size() >= 4 && path.substr(0, 4) == "/api" && (path.size() == 4 || path[4] == '/');
}

// A body already read whole, handed to a streaming handler as one frame.
class WholeBody final : public BodyStream {
 public:
  explicit WholeBody(std::string bytes) : bytes_(std::move(bytes)) {}
  boost::asio::awaitable<BodyFrame> next() override {
    BodyFrame frame;
    if (!given_ && !bytes_.empty()) {
      frame.kind = BodyFrame::Kind::kData;
      frame.data = std::move(bytes_);
    }
    given_ = true;
    co_return frame;
  }

 private:
  std::string bytes_;
  bool given_ = false;
};

}  // namespace

Router::Router(HttpState state) : state_(std::move(state)) {
  nodes_.emplace_back();
  fallback_ = [](HttpState, HttpRequest&, const PathParams&) -> boost::asio::awaitable<HttpResponse> {
    co_return text_response(404, "not found");
  };
}

int Router::route_of(std::string_view pattern) const {
  for (std::size_t i = 0; i < infos_.size(); ++i) {
    if (infos_[i].pattern == pattern) return static_cast<int>(i);
  }
  return -1;
}

void Router::add(std::string_view method, std::string_view pattern, Handler handler) {
  int index = route_of(pattern);
  if (index < 0) {
    // Walk (and grow) the tree along the pattern's segments.
    std::vector<std::string> names;
    int node = 0;
    std::string_view rest = pattern.substr(1);
    bool more = true;
    while (more) {
      const std::string_view segment = next_segment(rest, more);
      int next = -1;
      if (is_param(segment)) {
        names.emplace_back(segment.substr(1, segment.size() - 2));
        next = nodes_[node].param;
        if (next < 0) {
          next = static_cast<int>(nodes_.size());
          nodes_.emplace_back();
          nodes_[node].param = next;
        }
      } else {
        for (const auto& [text, child] : nodes_[node].literals) {
          if (text == segment) next = child;
        }
        if (next < 0) {
          next = static_cast<int>(nodes_.size());
          nodes_.emplace_back();
          nodes_[node].literals.emplace_back(std::string(segment), next);
        }
      }
      node = next;
    }
    index = static_cast<int>(routes_.size());
    nodes_[node].route = index;
    routes_.push_back(Route{std::move(names), {}});
    infos_.push_back(RouteInfo{std::string(pattern), {}, {}, kDefaultBodyLimit});
  }
  routes_[index].methods.emplace_back(std::string(method), std::move(handler));
  RouteInfo& info = infos_[index];
  info.methods.emplace_back(method);
  if (!info.allow.empty()) info.allow += ',';
  info.allow += method;
  if (method == "GET") info.allow += ",HEAD";
}

void Router::set_body_limit(std::string_view pattern, std::optional<std::size_t> limit) {
  const int index = route_of(pattern);
  if (index >= 0) infos_[index].body_limit = limit;
}

void Router::set_same_origin_only(std::string_view pattern) {
  const int index = route_of(pattern);
  if (index >= 0) infos_[index].same_origin_only = true;
}

void Router::set_fallback(Handler handler) { fallback_ = std::move(handler); }

int Router::match_from(int node, std::string_view rest,
                       std::vector<std::string_view>& values) const {
  bool more = false;
  std::string_view after = rest;
  const std::string_view segment = next_segment(after, more);
  const Node& n = nodes_[node];
  const auto done = [&](int child) -> int {
    if (!more) return nodes_[child].route;
    return match_from(child, after, values);
  };
  for (const auto& [text, child] : n.literals) {
    if (text == segment) {
      const int found = done(child);
      if (found >= 0) return found;
      break;
    }
  }
  // An empty segment ("//" or a trailing "/") never fills a parameter.
  if (n.param >= 0 && !segment.empty()) {
    values.push_back(segment);
    const int found = done(n.param);
    if (found >= 0) return found;
    values.pop_back();
  }
  return -1;
}

int Router::match(std::string_view path,
                  std::vector<std::pair<std::string, std::string>>& raw) const {
  if (path.empty() || path.front() != '/') return -1;
  std::vector<std::string_view> values;
  const int route = match_from(0, path.substr(1), values);
  if (route >= 0) {
    const auto& names = routes_[route].param_names;
    for (std::size_t i = 0; i < values.size() && i < names.size(); ++i) {
      raw.emplace_back(names[i], std::string(values[i]));
    }
  }
  return route;
}

void Router::finish(const HttpRequest& head, const Plan& plan, HttpResponse& response) const {
  // A switch of protocol answers with the handshake's own headers only.
  if (response.status == 101) return;
  if (plan.route >= 0 && (plan.method_not_allowed || head.method == "OPTIONS") &&
      !response.has_header("allow")) {
    response.add_header("allow", infos_[plan.route].allow);
  }
  if (plan.route < 0 || !infos_[plan.route].same_origin_only) add_cors_headers(response);
  response.add_header("x-content-type-options", "nosniff");
  if (under_api(head.path) && !response.has_header("cache-control")) {
    response.add_header("cache-control", "no-store");
  }
}

Router::Plan Router::plan(const HttpRequest& head) const {
  Plan p;
  p.route = match(head.path, p.raw_params);
  const bool same_origin_only = p.route >= 0 && infos_[p.route].same_origin_only;
  if (head.method == "OPTIONS") {
    p.answer = same_origin_only ? HttpResponse{200, {}, {}} : preflight_response();
    finish(head, p, *p.answer);
    return p;
  }
  if (same_origin_only && is_cross_origin(head)) {
    p.answer = error_response(403, kCrossOriginRefused);
    finish(head, p, *p.answer);
    return p;
  }
  if (p.route >= 0) {
    const Route& route = routes_[p.route];
    p.body_limit = infos_[p.route].body_limit;
    const std::string_view wanted = head.method == "HEAD" ? std::string_view("GET") : head.method;
    for (const auto& [method, handler] : route.methods) {
      if (method == head.method || (method == wanted && head.method == "HEAD")) {
        p.handler = &handler;
        if (method == head.method) break;
      }
    }
    p.method_not_allowed = p.handler == nullptr;
  } else {
    p.handler = &fallback_;
  }
  if (auto refused = check_api_key(head, state_.api_key, state_.api_key_backoff.get())) {
    p.answer = std::move(*refused);
  } else {
    p.authenticated = path_is_protected(head.path);
    if (p.method_not_allowed) p.answer = HttpResponse{405, {}, {}};
  }
  if (p.answer) finish(head, p, *p.answer);
  return p;
}

HttpResponse Router::body_too_large(const HttpRequest& head, const Plan& plan) const {
  HttpResponse r = text_response(413, "Failed to buffer the request body: length limit exceeded");
  finish(head, plan, r);
  return r;
}

HttpResponse Router::over_budget(const HttpRequest& head, const Plan& plan, int status,
                                 std::string_view message) const {
  HttpResponse r = error_response(status, message);
  finish(head, plan, r);
  return r;
}

boost::asio::awaitable<HttpResponse> Router::run(const Plan& plan, HttpRequest request) const {
  if (plan.answer) co_return *plan.answer;
  HttpResponse response;
  try {
    PathParams params;
    params.reserve(plan.raw_params.size());
    for (const auto& [name, raw] : plan.raw_params) {
      params.emplace_back(name, decode_path_param(raw, name));
    }
    // Callers that hold the whole request give a streaming route its body as one frame.
    if (!plan.body_limit && !request.body_stream) {
      request.body_stream = std::make_shared<WholeBody>(std::move(request.body));
      request.body.clear();
    }
    if (!request.answer) request.answer = std::make_shared<AnswerHold>(request.peer_host);
    response = co_await (*plan.handler)(state_, request, params);
  } catch (const HttpRejection& e) {
    response = text_response(e.status(), e.what());
  } catch (const std::exception& e) {
    http_log().error("request handler failed: {}", e.what());
    response = error_response(500, e.what());
  }
  finish(request, plan, response);
  // What the statement holds stays with its answer, and the answer's bytes count in the answer
  // budget, until the connection has written it (a switch of protocol holds nothing: the new
  // protocol's session holds for its own statements).
  if (response.status != 101 && request.answer) {
    if (!request.answer->charge(response.body.size())) {
      // The budget cannot hold it beside the answers others have not taken: it goes, and the
      // client is told to try again.
      request.answer->discharge();
      response = error_response(503, std::string(kShareBusyMessage));
      finish(request, plan, response);
    }
    response.hold = std::move(request.answer);
  }
  co_return response;
}

boost::asio::awaitable<HttpResponse> Router::handle(HttpRequest request) const {
  Plan p = plan(request);
  if (p.answer) co_return std::move(*p.answer);
  if (p.body_limit && request.body.size() > *p.body_limit) co_return body_too_large(request, p);
  co_return co_await run(p, std::move(request));
}

}  // namespace lumivale::server::http
