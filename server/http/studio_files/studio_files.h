// Studio, the browser application, compiled into the program as a table of files (built from
// web/studio by tools/embed_files) and served for every path that no route takes. Nothing is
// read from disk: whatever the table held at build time is what the server offers.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "server/asio.h"
#include "server/http/http_state.h"
#include "server/http/request.h"
#include "server/http/router.h"

namespace lumivale::server::http {

// One file: its path relative to the application root ("assets/app.js", no leading "/") and its
// bytes exactly as sent. A path ending in ".gz" holds the gzip form of the file named without it;
// no file is in the table both ways.
struct StudioFile {
  std::string_view path;
  std::string_view contents;
};

// A read-only table sorted by path in byte order.
class StudioFiles {
 public:
  explicit constexpr StudioFiles(std::span<const StudioFile> table) : table_(table) {}

  // The table compiled into the program.
  static const StudioFiles& embedded();

  // The record whose path is exactly `path` once every "\" in it reads "/"; null when none.
  const StudioFile* get(std::string_view path) const;

  std::span<const StudioFile> all() const { return table_; }

 private:
  std::span<const StudioFile> table_;
};

// The Content-Type for a requested path, by its extension: the text after the last "." (the
// whole path when it has none, nothing when it ends in "."), compared exactly.
std::string_view studio_content_type(std::string_view path);

// The 200 answer for a found file: Content-Type, the three cross-origin isolation headers,
// Content-Encoding when `encoding` is given, then the content security policy and the referrer
// policy. No caching headers.
HttpResponse studio_file_response(std::string_view content_type,
                                  std::optional<std::string_view> encoding,
                                  std::string_view bytes);

// The answer for a request path (the raw path, no query string) from `files`: the path with its
// leading "/" removed ("index.html" for nothing), tried as P.gz, P, then the entry page; 404
// "not found" only when the table lacks the entry page. A compressed file goes as it is stored
// (Content-Encoding: gzip) when `gzip_accepted`, else inflated; both say Vary: accept-encoding.
HttpResponse studio_answer(const StudioFiles& files, std::string_view request_path,
                           bool gzip_accepted = true);

// Whether an Accept-Encoding value takes gzip (gzip, x-gzip or *, without q=0). None: no.
bool accepts_gzip(std::optional<std::string_view> accept_encoding);

// The router's fallback handler: a path under /api that no route serves is a 404 with the API's
// JSON error; any other is studio_answer on the embedded table, as the client's Accept-Encoding
// allows. Method, query and body play no part.
boost::asio::awaitable<HttpResponse> serve_studio_file(HttpState state, HttpRequest& request,
                                                       const PathParams& params);

}  // namespace lumivale::server::http
