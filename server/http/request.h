// The request and response records of the HTTP server, the same for HTTP/1.1 and HTTP/2, so that
// the router and the handlers never see the protocol a request came by.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/asio.h"
#include "server/request_budget.h"

namespace lumivale::platform {
class File;
}

namespace lumivale::server::http {

struct UpgradeOffer;
class AnswerHold;

// Header names are kept in lower case (HTTP/2 sends them so; HTTP/1.1 names are folded on
// arrival); a header that occurs several times keeps each value, in arrival order.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One piece of a request body that is handed over while it arrives (routes without a body
// limit): bytes, the trailer fields after the body, a failure (the client went away or broke
// the protocol: nothing more follows) or the end.
struct BodyFrame {
  enum class Kind { kData, kTrailers, kError, kEnd };
  Kind kind = Kind::kEnd;
  std::string data;     // kData
  HeaderList trailers;  // kTrailers
  std::string error;    // kError
};

// The body of a streamed request. next() suspends only while no frame is ready; after kError or
// kEnd it keeps answering the same. The handler need not read it to the end: what it leaves is
// dropped by the connection (which then closes).
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  virtual boost::asio::awaitable<BodyFrame> next() = 0;
};

// The body of an answer fed piece by piece (a file sent while it is read). next_piece() gives
// the next bytes, an empty string at the end; it throws when the source fails, and the connection
// then cuts the body short (the client sees fewer bytes than the announced length).
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual boost::asio::awaitable<std::string> next_piece() = 0;
  // A source that is a stretch of an open file (from `file_offset()`, the announced length) may
  // be sent straight from the file by a connection that can; next_piece() is then never called.
  virtual const platform::File* file() const { return nullptr; }
  virtual std::uint64_t file_offset() const { return 0; }
};

struct HttpRequest {
  std::string method;  // as sent: "GET", "PATCH", …
  std::string path;    // the raw path, without the query string; never empty
  std::string query;   // the raw text after the first "?", without it
  HeaderList headers;
  std::string body;  // read whole under the route's body limit
  // Routes without a body limit: the body as it arrives (body stays empty); never null there.
  std::shared_ptr<BodyStream> body_stream;
  // The HTTP version: 10 and 11 for HTTP/1.x, 20 for HTTP/2.
  int version = 11;
  // Present when the connection can be taken over by another protocol after the answer (an
  // HTTP/1.x request that asks for an upgrade); the handler that accepts it fills it in.
  std::shared_ptr<UpgradeOffer> upgrade;
  // Set once the client is known to have gone (its connection closed, its stream reset) while the
  // handler runs, so work done for it can stop; null when the connection cannot tell.
  std::shared_ptr<const std::atomic<bool>> client_gone;
  // The client's address without its port ("127.0.0.1", "::1"); empty when the connection cannot
  // tell (a request made inside the server).
  std::string peer_host;
  // What the connection charged to the request budget for this request's header list and body:
  // given back when the last copy of the request goes (its handler is done with it).
  std::shared_ptr<void> held;
  // What the values read from the body hold (its JSON tree, the parameters made of it), charged
  // by the handler that reads them for as long as the request lives.
  mutable std::shared_ptr<RequestCharge> values_held;
  // What the statement run for this request holds until its answer is out (answer_hold.h): made
  // by the router for every request, handed to the answer when the handler is done.
  std::shared_ptr<AnswerHold> answer;

  // The first value of a header (name in lower case), or none.
  std::optional<std::string_view> header(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  HeaderList headers;
  std::string body;
  // When set, the body is fed from here instead (body stays empty) and is exactly
  // `source_length` bytes long, announced as the content-length.
  std::shared_ptr<BodySource> source;
  std::uint64_t source_length = 0;
  // The source's length is not known ahead (an event stream): no content-length; HTTP/1.1 sends
  // it chunked and HTTP/1.0 until the connection closes. The source ends it with an empty piece;
  // a throw cuts it off without its end marker, so the client sees it broken, not finished.
  bool source_open_ended = false;
  // What the answer holds (its statement's place, its bytes in the answer budget): the
  // connection keeps it until the answer has gone to the socket, the client has left, or the
  // client took nothing of it for the stall limit (answer_stall_limit).
  std::shared_ptr<AnswerHold> hold;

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
