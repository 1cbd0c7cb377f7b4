#include "server/http/studio_files/studio_files.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <utility>

#include "server/http/response.h"

namespace lumivale::server::http {
namespace {

// The page loads nothing from elsewhere and runs no inline code: cross-origin isolation
// (require-corp) would refuse outside resources anyway, and the policy keeps injected markup from
// running.
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; object-src 'none'; base-uri 'none'; frame-ancestors 'none'";

constexpr std::string_view kEntryPage = "index.html";

// Compares `a` with `b` once every "\" of `a` reads "/", as unsigned bytes; negative, 0 or
// positive.
int compare_slashed(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(a[i] == '\\' ? '/' : a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

struct Found {
  const StudioFile* file = nullptr;
  bool compressed = false;
};

// `path` + ".gz" first, then `path`.
Found find_variant(const StudioFiles& files, std::string_view path) {
  std::string gz;
  gz.reserve(path.size() + 3);
  gz.append(path).append(".gz");
  if (const StudioFile* f = files.get(gz)) return {f, true};
  if (const StudioFile* f = files.get(path)) return {f, false};
  return {};
}

// The content of a gzip member, or none when it is not one (the table's own files always are).
std::optional<std::string> gunzip(std::string_view bytes) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  std::string out;
  int rc = Z_OK;
  while (rc == Z_OK) {
    const std::size_t at = out.size();
    out.resize(at + std::max<std::size_t>(bytes.size() * 4, 64 * 1024));
    z.next_out = reinterpret_cast<Bytef*>(out.data() + at);
    z.avail_out = static_cast<uInt>(out.size() - at);
    rc = inflate(&z, Z_NO_FLUSH);
    out.resize(out.size() - z.avail_out);
    if (rc == Z_BUF_ERROR && z.avail_in != 0) rc = Z_OK;  // only the output was full
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

}  // namespace

bool accepts_gzip(std::optional<std::string_view> accept_encoding) {
  if (!accept_encoding) return false;
  std::string_view rest = *accept_encoding;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    const std::size_t semi = item.find(';');
    std::string_view name = item.substr(0, semi);
    std::string_view params = semi == std::string_view::npos ? "" : item.substr(semi + 1);
    const auto trim = [](std::string_view v) {
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
      return v;
    };
    name = trim(name);
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower != "gzip" && lower != "x-gzip" && lower != "*") continue;
    // "q=0" (and "q=0.0", "q=0.000") refuses the coding.
    params = trim(params);
    if (params.size() >= 2 && (params[0] == 'q' || params[0] == 'Q') && params[1] == '=') {
      const std::string_view q = trim(params.substr(2));
      if (!q.empty() && q.find_first_not_of("0.") == std::string_view::npos) continue;
    }
    return true;
  }
  return false;
}

const StudioFile* StudioFiles::get(std::string_view path) const {
  // Binary search in the table's byte order, with the backslashes of `path` read as slashes.
  std::size_t lo = 0;
  std::size_t hi = table_.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const int c = compare_slashed(path, table_[mid].path);
    if (c == 0) return &table_[mid];
    if (c < 0) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return nullptr;
}

std::string_view studio_content_type(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kTypes = {{
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"js", "application/javascript; charset=utf-8"},
      {"mjs", "application/javascript; charset=utf-8"},
      {"json", "application/json; charset=utf-8"},
      {"wasm", "application/wasm"},
      {"png", "image/png"},
      {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
  }};
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return kBytesType;
}

HttpResponse studio_file_response(std::string_view content_type,
                                  std::optional<std::string_view> encoding,
                                  std::string_view bytes) {
  HttpResponse r;
  r.status = 200;
  r.headers.reserve(8);
  r.add_header("content-type", std::string(content_type));
  r.add_header("cross-origin-embedder-policy", "require-corp");
  r.add_header("cross-origin-opener-policy", "same-origin");
  r.add_header("cross-origin-resource-policy", "same-origin");
  if (encoding) r.add_header("content-encoding", std::string(*encoding));
  r.add_header("content-security-policy", std::string(kContentSecurityPolicy));
  r.add_header("referrer-policy", "no-referrer");
  r.body.assign(bytes);
  return r;
}

HttpResponse studio_answer(const StudioFiles& files, std::string_view request_path,
                           bool gzip_accepted) {
  std::string_view p = request_path;
  while (!p.empty() && p.front() == '/') p.remove_prefix(1);
  if (p.empty()) p = kEntryPage;
  std::string_view type_of = p;
  Found found = find_variant(files, p);
  if (!found.file) {
    // Every other path is one of the application's own routes: the entry page answers it.
    found = find_variant(files, kEntryPage);
    type_of = kEntryPage;
  }
  if (!found.file) return text_response(404, "not found");
  if (!found.compressed) {
    return studio_file_response(studio_content_type(type_of), std::nullopt, found.file->contents);
  }
  // The answer depends on what the client accepts: caches must keep the two apart.
  HttpResponse r;
  std::optional<std::string> plain;
  if (!gzip_accepted) plain = gunzip(found.file->contents);
  if (plain) {
    r = studio_file_response(studio_content_type(type_of), std::nullopt, *plain);
  } else {
    r = studio_file_response(studio_content_type(type_of), "gzip", found.file->contents);
  }
  r.add_header("vary", "accept-encoding");
  return r;
}

boost::asio::awaitable<HttpResponse> serve_studio_file(HttpState, HttpRequest& request,
                                                       const PathParams&) {
  request.body.clear();
  request.body.shrink_to_fit();
  // A path under the API that no route serves is a mistyped call, not a page of the application.
  if (request.path == "/api" || request.path.starts_with("/api/")) {
    co_return error_response(404, "no such route: " + request.method + " " + request.path);
  }
  co_return studio_answer(StudioFiles::embedded(), request.path,
                          accepts_gzip(request.header("accept-encoding")));
}

}  // namespace lumivale::server::http
