// What handlers take from a request: the query string as a map, a JSON body, decoded path
// parameters. A request that does not fit is refused with an HttpRejection, which the router
// answers as plain text with its status; the handler does not go on.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/functions/json.h"
#include "server/http/request.h"
#include "server/request_budget.h"

namespace lumivale::server::http {

class HttpRejection : public std::runtime_error {
 public:
  HttpRejection(int status, const std::string& text) : std::runtime_error(text), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// Percent-decodes `text` ("+" stays "+" unless `plus_is_space`). None when a "%" is not followed
// by two hexadecimal digits or the result is not UTF-8.
std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space);

// Calls `pair(name, value)` for each name=value piece of the query string in order (form
// encoding: "+" is a blank, percent escapes decoded; empty pieces skipped). Throws HttpRejection
// 400 "Failed to deserialize query string: invalid percent-encoding in `piece`".
void for_each_query_pair(std::string_view query,
                         const std::function<void(const std::string&, const std::string&)>& pair);

// The query string as name → value (a later repeat of a name wins), decoded as above.
std::map<std::string, std::string> query_map(std::string_view query);

// Charges what a JSON document read from a request holds to `charge`: the tree, and as much again
// for the engine's values a statement's parameters are made of; the first kFreeJsonBytes go free,
// so that ordinary requests are read even while the budget is spent by others.
class ChargedJson final : public cypher::functions::JsonAllowance {
 public:
  static constexpr std::uint64_t kFreeJsonBytes = std::uint64_t{64} << 10;

  explicit ChargedJson(RequestCharge& charge) : charge_(charge) {}
  bool take(const cypher::functions::JsonCost& cost) override;
  // What the document would have held with the values last refused.
  std::uint64_t wanted() const { return total_ + last_; }
  std::uint64_t limit() const { return charge_.limit(); }
  // Whether the last values told were refused.
  bool refused() const { return last_ != 0; }
  // Whether the values refused could never fit a request's share (else others hold the budget).
  bool never_fits() const { return wanted() > charge_.limit(); }

 private:
  RequestCharge& charge_;
  std::uint64_t total_ = 0;  // told so far, free part included
  std::uint64_t last_ = 0;   // last told, refused
};

// The body as JSON, what its tree holds charged to the request (`HttpRequest::values_held`) for as
// long as the request lives. Throws HttpRejection 415 "Expected request with `Content-Type:
// application/json`" unless the content type is application/json (or application/…+json), 400
// "Failed to parse the request body as JSON: …" for text that is not JSON, and for values the
// request budget cannot hold 413 "request too large: the request's values would hold …" (more
// than one request may hold) or 503 "server busy: request too large: …" (others hold the budget).
cypher::functions::JsonValue json_body(const HttpRequest& request);

// The refusal of json_body for a document `allowance` refused.
HttpRejection values_refused(const ChargedJson& allowance, const std::string& what);

// A path parameter as the handler sees it: percent-decoded ("+" kept). Throws HttpRejection 400
// "Invalid URL: …" when it does not decode to UTF-8.
std::string decode_path_param(std::string_view raw, std::string_view name);

// The text of a string member trimmed of Unicode white space; none when the body is no object,
// the member is absent, holds another type or is blank.
std::optional<std::string> trimmed_member(const cypher::functions::JsonValue& body,
                                          std::string_view name);

// The decoded path parameter `name`, or "" when the route has none of that name.
const std::string& path_param(const std::vector<std::pair<std::string, std::string>>& params,
                              std::string_view name);

}  // namespace lumivale::server::http
