// Studio's compiled-in files: the table the build step made from web/studio, the lookup, the
// content types and the answers, on the real table and on small tables that show each rule.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/file.h"
#include "server/http/studio_files/studio_files.h"
#include "tests/server/http_test_util.h"

namespace lumivale::server::http::testing {
namespace {

namespace fs = std::filesystem;

// The bytes a gzip member inflates to; none when it is not one whole, valid member.
std::optional<std::string> gunzip(std::string_view packed) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return std::nullopt;
  std::string out;
  char buffer[16384];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
  }
  const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!whole) return std::nullopt;
  return out;
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The files of web/studio by relative path, hidden ones left out as the build step does.
std::map<std::string, std::string> web_folder() {
  const char* root = std::getenv("LUMIVALE_SOURCE_DIR");
  EXPECT_NE(root, nullptr);
  const fs::path dir = fs::path(root ? root : ".") / "web" / "studio";
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->path().filename().string().front() == '.') {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) {
      files[fs::relative(it->path(), dir).generic_string()] = platform::read_file(it->path());
    }
  }
  return files;
}

TEST(StudioFiles, EmbeddedTableIsTheWebFolder) {
  const auto table = StudioFiles::embedded().all();
  ASSERT_FALSE(table.empty());
  std::set<std::string_view> paths;
  for (std::size_t i = 0; i < table.size(); ++i) {
    paths.insert(table[i].path);
    if (i > 0) {
      // Strictly ascending by unsigned bytes: a binary search relies on it.
      EXPECT_LT(std::string(table[i - 1].path), std::string(table[i].path)) << table[i].path;
    }
    EXPECT_FALSE(table[i].path.empty());
    EXPECT_NE(table[i].path.front(), '/') << table[i].path;
  }
  EXPECT_TRUE(paths.count("index.html.gz"));
  EXPECT_FALSE(paths.count("index.html"));

  const auto folder = web_folder();
  std::size_t compressed = 0;
  for (const StudioFile& f : table) {
    const bool gz = ends_with(f.path, ".gz");
    const std::string name(gz ? f.path.substr(0, f.path.size() - 3) : f.path);
    if (gz) {
      ++compressed;
      EXPECT_FALSE(paths.count(name)) << name << " is stored both plain and compressed";
      const auto inflated = gunzip(f.contents);
      ASSERT_TRUE(inflated) << f.path << " is not a gzip member";
      ASSERT_TRUE(folder.count(name)) << f.path << " has no file in web/studio";
      EXPECT_EQ(*inflated, folder.at(name)) << f.path;
      // Reproducible: no time (bytes 4-7) and no flags for a name or comment (byte 3).
      ASSERT_GE(f.contents.size(), 10u);
      EXPECT_EQ(f.contents.substr(3, 5), std::string(5, '\0')) << f.path;
      if (name != "index.html") {
        EXPECT_LT(f.contents.size(), folder.at(name).size())
            << f.path << " is stored compressed though that is not smaller";
      }
    } else {
      ASSERT_TRUE(folder.count(name)) << f.path << " has no file in web/studio";
      EXPECT_EQ(f.contents, folder.at(name)) << f.path;
    }
  }
  // Every file of the folder is in the table, in one form or the other.
  for (const auto& [name, bytes] : folder) {
    EXPECT_TRUE(paths.count(name) + paths.count(name + ".gz") == 1) << name;
  }
  EXPECT_EQ(table.size(), folder.size());
  EXPECT_GT(compressed, 0u);
}

// A small table in byte order; "B" (0x42) sorts before "a".
constexpr StudioFile kFixture[] = {
    {"B.js", "upper"},
    {"assets/app.js", "app"},
    {"assets/app.jsx", "longer name"},
    {"favicon.ico", "ico"},
    {"favicon.svg.gz", "svg-gz"},
    {"index.html.gz", "entry-gz"},
    {"js", "bare"},
    {"manifest.webmanifest", "manifest"},
    {"trailing.", "dot"},
};

TEST(StudioFiles, LookupIsExactWithBackslashesAsSlashes) {
  const StudioFiles files{kFixture};
  const std::pair<const char*, const char*> cases[] = {
      {"assets/app.js", "app"},
      {"assets\\app.js", "app"},
      {"assets\\app.jsx", "longer name"},
      {"B.js", "upper"},
      {"b.js", nullptr},
      {"ASSETS/app.js", nullptr},
      {"assets/app.j", nullptr},
      {"assets/app.js ", nullptr},
      {"/assets/app.js", nullptr},
      {"assets//app.js", nullptr},
      {"", nullptr},
      {"index.html", nullptr},
      {"trailing.", "dot"},
      {"zzz", nullptr},
  };
  for (const auto& [path, contents] : cases) {
    const StudioFile* f = files.get(path);
    if (contents == nullptr) {
      EXPECT_EQ(f, nullptr) << path;
    } else {
      ASSERT_NE(f, nullptr) << path;
      EXPECT_EQ(f->contents, contents) << path;
    }
  }
  // Every record of the real table is found by its own path.
  for (const StudioFile& f : StudioFiles::embedded().all()) {
    EXPECT_EQ(StudioFiles::embedded().get(f.path), &f) << f.path;
  }
}

TEST(StudioFiles, ContentTypeByTheLastExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"old/page.htm", "text/html; charset=utf-8"},
      {"style.css", "text/css; charset=utf-8"},
      {"a.b/app.js", "application/javascript; charset=utf-8"},
      {"worker.mjs", "application/javascript; charset=utf-8"},
      {"js", "application/javascript; charset=utf-8"},
      {"data.json", "application/json; charset=utf-8"},
      {"engine.wasm", "application/wasm"},
      {"icon.png", "image/png"},
      {"favicon.svg", "image/svg+xml"},
      {"favicon.ico", "image/x-icon"},
      {"font.woff", "font/woff"},
      {"font.woff2", "font/woff2"},
      {"icons.ttf", "font/ttf"},
      // Everything else is bytes: compressed names, the manifest, no or an empty extension.
      {"index.html.gz", "application/octet-stream"},
      {"manifest.webmanifest", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
      {"README", "application/octet-stream"},
      {"", "application/octet-stream"},
      {"a.js/b", "application/octet-stream"},
      {"APP.JS", "application/octet-stream"},
      {"app.js ", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) {
    EXPECT_EQ(studio_content_type(path), type) << path;
  }
}

std::vector<std::string> header_names(const HttpResponse& r) {
  std::vector<std::string> names;
  for (const auto& [name, value] : r.headers) names.push_back(name);
  return names;
}

TEST(StudioFiles, AnswersFollowTheLookupOrder) {
  const StudioFiles files{kFixture};
  struct Case {
    const char* path;
    const char* body;
    const char* type;
    bool gzip;
  };
  const Case cases[] = {
      {"/", "entry-gz", "text/html; charset=utf-8", true},
      {"/index.html", "entry-gz", "text/html; charset=utf-8", true},
      {"///index.html", "entry-gz", "text/html; charset=utf-8", true},
      // The compressed record named as it is stored: its bytes, labelled by its own extension.
      {"/index.html.gz", "entry-gz", "application/octet-stream", false},
      {"/favicon.svg", "svg-gz", "image/svg+xml", true},
      {"/favicon.svg.gz", "svg-gz", "application/octet-stream", false},
      {"//favicon.ico", "ico", "image/x-icon", false},
      {"/assets/app.js", "app", "application/javascript; charset=utf-8", false},
      {"/assets\\app.js", "app", "application/javascript; charset=utf-8", false},
      {"/js", "bare", "application/javascript; charset=utf-8", false},
      {"/manifest.webmanifest", "manifest", "application/octet-stream", false},
      {"/trailing.", "dot", "application/octet-stream", false},
      // Anything else is one of the application's own routes: the entry page.
      {"/graph/view/3", "entry-gz", "text/html; charset=utf-8", true},
      {"/ASSETS/app.js", "entry-gz", "text/html; charset=utf-8", true},
      {"/assets/./app.js", "entry-gz", "text/html; charset=utf-8", true},
      {"/assets/%61pp.js", "entry-gz", "text/html; charset=utf-8", true},
      {"/assets/../favicon.ico", "entry-gz", "text/html; charset=utf-8", true},
      {"/api/nothing", "entry-gz", "text/html; charset=utf-8", true},
  };
  const std::vector<std::string> plain = {
      "content-type",           "cross-origin-embedder-policy", "cross-origin-opener-policy",
      "cross-origin-resource-policy", "content-security-policy", "referrer-policy"};
  std::vector<std::string> compressed = plain;
  compressed.insert(compressed.begin() + 4, "content-encoding");
  compressed.push_back("vary");
  for (const Case& c : cases) {
    const HttpResponse r = studio_answer(files, c.path);
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
    EXPECT_EQ(r.header("content-type").value_or(""), c.type) << c.path;
    EXPECT_EQ(header_names(r), c.gzip ? compressed : plain) << c.path;
    if (c.gzip) {
      EXPECT_EQ(r.header("content-encoding").value_or(""), "gzip") << c.path;
    }
    EXPECT_EQ(r.header("cross-origin-embedder-policy").value_or(""), "require-corp");
    EXPECT_EQ(r.header("cross-origin-opener-policy").value_or(""), "same-origin");
    EXPECT_EQ(r.header("cross-origin-resource-policy").value_or(""), "same-origin");
  }
  const HttpResponse entry = studio_answer(files, "/");
  EXPECT_EQ(entry.header("content-security-policy").value_or(""),
            "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
            "connect-src 'self'; object-src 'none'; base-uri 'none'; frame-ancestors 'none'");
  EXPECT_EQ(entry.header("referrer-policy").value_or(""), "no-referrer");
}

TEST(StudioFiles, EntryPageFallbacksAndTheEmptyTable) {
  // Only a plain entry page: unmatched paths get it without an encoding.
  constexpr StudioFile plain_entry[] = {{"app.js", "app"}, {"index.html", "entry"}};
  const StudioFiles plain{plain_entry};
  for (const char* path : {"/", "/elsewhere", "/index.html"}) {
    const HttpResponse r = studio_answer(plain, path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.body, "entry") << path;
    EXPECT_EQ(r.header("content-type").value_or(""), "text/html; charset=utf-8") << path;
    EXPECT_FALSE(r.has_header("content-encoding")) << path;
  }
  // Without an entry page an unmatched path is a plain 404 with none of the isolation headers.
  constexpr StudioFile no_entry[] = {{"app.js", "app"}};
  const StudioFiles bare{no_entry};
  EXPECT_EQ(studio_answer(bare, "/app.js").body, "app");
  for (const char* path : {"/", "/index.html", "/other"}) {
    const HttpResponse r = studio_answer(bare, path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body, "not found");
    EXPECT_EQ(r.header("content-type").value_or(""), "text/plain; charset=utf-8");
    EXPECT_FALSE(r.has_header("cross-origin-embedder-policy"));
    EXPECT_FALSE(r.has_header("content-security-policy"));
  }
}

// Through the API's router: the fallback answers every method alike, whatever the query string,
// and the router's own layers come after Studio's headers; no caching headers outside /api/.
TEST(StudioFiles, RouterFallbackIgnoresMethodQueryAndBody) {
  const auto router = build_router(test_state());
  const HttpResponse get = send(*router, request("GET", "/", {{"accept-encoding", "gzip, br"}}));
  ASSERT_EQ(get.status, 200);
  EXPECT_EQ(get.body, std::string(StudioFiles::embedded().get("index.html.gz")->contents));
  EXPECT_EQ(get.headers.front().first, "content-type");
  EXPECT_EQ(get.header("x-content-type-options").value_or(""), "nosniff");
  for (const char* absent : {"cache-control", "etag", "last-modified"}) {
    EXPECT_FALSE(get.has_header(absent)) << absent;
  }
  const HttpRequest same[] = {
      request("POST", "/nowhere",
              {{"content-type", "application/json"}, {"accept-encoding", "gzip"}}, "{\"a\":1}"),
      request("PUT", "/graph/view/3?x=1", {{"accept-encoding", "deflate, gzip;q=0.5"}}),
      request("DELETE", "/index.html", {{"accept-encoding", "*"}}),
      request("PATCH", "//", {{"accept-encoding", "GZIP"}}),
  };
  for (const HttpRequest& r : same) {
    const HttpResponse answer = send(*router, r);
    EXPECT_EQ(answer.status, 200) << r.method << " " << r.path;
    EXPECT_EQ(answer.body, get.body) << r.method << " " << r.path;
    EXPECT_EQ(answer.headers, get.headers) << r.method << " " << r.path;
  }
  const HttpResponse icon =
      send(*router, request("GET", "//favicon.svg?x=1", {{"accept-encoding", "gzip"}}));
  EXPECT_EQ(icon.header("content-type").value_or(""), "image/svg+xml");
  EXPECT_EQ(icon.header("content-encoding").value_or(""), "gzip");
  // HEAD answers the headers of GET (the connection leaves the body out).
  const HttpResponse head = send(*router, request("HEAD", "/", {{"accept-encoding", "gzip"}}));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers, get.headers);
}

TEST(StudioFiles, PagesAreInflatedForClientsThatDoNotTakeGzip) {
  const auto router = build_router(test_state());
  const std::string packed(StudioFiles::embedded().get("index.html.gz")->contents);
  const std::optional<std::string> page = gunzip(packed);
  ASSERT_TRUE(page);
  struct Case {
    std::optional<std::string> accept;
    bool gzip;
  };
  const Case cases[] = {
      {std::nullopt, false},  // curl without --compressed
      {"identity", false},    {"gzip;q=0", false},        {"gzip; q=0.000", false},
      {"br, deflate", false}, {"*;q=0", false},           {"gzip", true},
      {"x-gzip", true},       {" deflate , gzip ", true}, {"gzip;q=0.1", true},
  };
  for (const Case& c : cases) {
    HttpRequest r =
        c.accept ? request("GET", "/", {{"accept-encoding", *c.accept}}) : request("GET", "/");
    const HttpResponse answer = send(*router, r);
    const std::string label = c.accept.value_or("(none)");
    ASSERT_EQ(answer.status, 200) << label;
    EXPECT_EQ(answer.header("vary").value_or(""), "accept-encoding") << label;
    EXPECT_EQ(answer.header("content-encoding").has_value(), c.gzip) << label;
    EXPECT_EQ(answer.body, c.gzip ? packed : *page) << label;
    EXPECT_EQ(answer.header("content-type").value_or(""), "text/html; charset=utf-8") << label;
  }
}

TEST(StudioFiles, PathsUnderTheApiThatNoRouteServesAre404Json) {
  const auto router = build_router(test_state());
  for (const char* method : {"GET", "POST", "DELETE"}) {
    for (const char* path : {"/api/nope", "/api/querx", "/api/databases/x/nothing", "/api/"}) {
      HttpRequest r = request(method, path, {{"x-api-key", std::string(kTestKey)}});
      const HttpResponse answer = send(*router, r);
      EXPECT_EQ(answer.status, 404) << method << " " << path;
      EXPECT_EQ(answer.header("content-type").value_or("").substr(0, 16), "application/json")
          << method << " " << path;
      EXPECT_EQ(answer.body,
                std::string("{\"error\":\"no such route: ") + method + " " + path + "\"}")
          << method << " " << path;
    }
  }
  // Studio's own routes that merely start with the letters are still its pages.
  EXPECT_EQ(send(*router, request("GET", "/apis")).status, 200);
}

}  // namespace
}  // namespace lumivale::server::http::testing
