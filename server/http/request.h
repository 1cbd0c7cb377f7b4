// The request and response records of the HTTP server, the same for HTTP/1.1 and HTTP/2, so that
// the router and the handlers never see the protocol a request came by.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumivale::server::http {

struct UpgradeOffer;

// Header names are kept in lower case (HTTP/2 sends them so; HTTP/1.1 names are folded on
// arrival); a header that occurs several times keeps each value, in arrival order.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;  // as sent: "GET", "PATCH", …
  std::string path;    // the raw path, without the query string; never empty
  std::string query;   // the raw text after the first "?", without it
  HeaderList headers;
  std::string body;  // read whole under the route's body limit
  // The HTTP version: 10 and 11 for HTTP/1.x, 20 for HTTP/2.
  int version = 11;
  // Present when the connection can be taken over by another protocol after the answer (an
  // HTTP/1.x request that asks for an upgrade); the handler that accepts it fills it in.
  std::shared_ptr<UpgradeOffer> upgrade;

  // The first value of a header (name in lower case), or none.
  std::optional<std::string_view> header(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  HeaderList headers;
  std::string body;

  // The first value of a header (name in lower case), or none.
  std::optional<std::string_view> header(std::string_view name) const;
  bool has_header(std::string_view name) const { return header(name).has_value(); }
  void add_header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
  }
};

// Splits a request target into the raw path and query: "/a/b?x=1" gives "/a/b" and "x=1"; an
// empty path becomes "/". False for a target that is not in origin form (it must begin with "/").
bool split_target(std::string_view target, std::string& path, std::string& query);

}  // namespace lumivale::server::http
