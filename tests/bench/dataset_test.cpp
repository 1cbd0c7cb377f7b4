#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <istream>
#include <thread>
#include <vector>

#include "bench/dataset/download.h"
#include "bench/dataset/gzip_reader.h"
#include "bench/dataset/http.h"
#include "bench/dataset/manifest.h"
#include "bench/dataset/progress_reader.h"
#include "server/asio.h"

namespace lumivale::bench::dataset {
namespace {

// Bytes handed out at most `piece` at a time, then an optional error instead of the end.
class MemorySource final : public ByteSource {
 public:
  MemorySource(std::string bytes, std::size_t piece, std::optional<std::string> error = {})
      : bytes_(std::move(bytes)), piece_(piece), error_(std::move(error)) {}
  ReadResult read(std::span<char> into) override {
    ++reads;
    if (pos_ == bytes_.size()) return {0, error_};
    const std::size_t n = std::min({into.size(), piece_, bytes_.size() - pos_});
    std::memcpy(into.data(), bytes_.data() + pos_, n);
    pos_ += n;
    return {n, std::nullopt};
  }
  int reads = 0;

 private:
  std::string bytes_;
  std::size_t piece_;
  std::size_t pos_ = 0;
  std::optional<std::string> error_;
};

std::string gzip(const std::string& text) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, text.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The whole decoded stream, or the first error.
std::variant<std::string, std::string> decode_all(ByteSource& source, std::size_t block) {
  GzipReader reader(source);
  std::string out;
  std::vector<char> buf(block);
  while (true) {
    ReadResult r = reader.read(buf);
    if (r.error) return std::variant<std::string, std::string>(std::in_place_index<1>, *r.error);
    if (r.bytes == 0) return std::variant<std::string, std::string>(std::in_place_index<0>, out);
    out.append(buf.data(), r.bytes);
  }
}

TEST(Dataset, ContentLength) {
  struct Case {
    std::string value;
    std::optional<std::uint64_t> want;
  };
  const Case cases[] = {
      {"0", 0u},
      {"7946086", 7946086u},
      {"+12", 12u},
      {"18446744073709551615", 18446744073709551615u},
      {"18446744073709551616", std::nullopt},  // overflows
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {"12 34", std::nullopt},
      {"1\t2", std::nullopt},  // a tab is a permitted byte but no digit
      {"0x10", std::nullopt},
      {std::string("12\x7F", 3), std::nullopt},  // not visible ASCII
      {"\xC2\xB9", std::nullopt},                // a superscript one is no digit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(parse_content_length(c.value), c.want);
  }
}

TEST(Dataset, ProgressLines) {
  struct Case {
    std::uint64_t downloaded, last;
    std::optional<std::uint64_t> length;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      // Exactly 1,000,000 bytes past the last line is not yet due; one more byte is.
      {1000000, 0, std::nullopt, std::nullopt},
      {1000001, 0, std::nullopt, "\r  1.0 MB    "},
      {3000000, 1999999, 10485760, "\r  2.9 / 10.0 MB (29%)    "},
      {3000000, 2000000, 10485760, std::nullopt},
      // More than announced (the client undid a content coding): capped at 100 %.
      {5242880, 0, 2097152, "\r  5.0 / 2.0 MB (100%)    "},
      {1048576 * 3 / 2, 0, 1048576 * 3, "\r  1.5 / 3.0 MB (50%)    "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.downloaded);
    EXPECT_EQ(progress_line(c.downloaded, c.last, c.length), c.want);
  }

  // The reader counts what passes through it and writes a line only when one is due.
  MemorySource body(std::string(2500000, 'x'), 400000);
  std::uint64_t downloaded = 0;
  std::uint64_t last = 0;
  std::vector<std::string> lines;
  ProgressReader reader(body, std::nullopt, downloaded, last,
                        [&](std::string_view line) { lines.emplace_back(line); });
  std::vector<char> buf(1 << 20);
  while (reader.read(buf).bytes != 0) {
  }
  EXPECT_EQ(downloaded, 2500000u);
  EXPECT_EQ(last, 2400000u);
  EXPECT_EQ(lines, (std::vector<std::string>{"\r  1.1 MB    ", "\r  2.3 MB    "}));

  // An error of the body passes through unchanged and is not counted.
  MemorySource broken("abc", 10, "connection reset");
  std::uint64_t d = 0, l = 0;
  ProgressReader over_broken(broken, 3u, d, l, [](std::string_view) { FAIL(); });
  EXPECT_EQ(over_broken.read(buf).bytes, 3u);
  EXPECT_EQ(over_broken.read(buf).error, "connection reset");
  EXPECT_EQ(d, 3u);
}

TEST(Dataset, PathsAndNames) {
  EXPECT_EQ(join_path("benchmarks/data/dataset_cache", "social_small_import.cypher"),
            "benchmarks/data/dataset_cache/social_small_import.cypher");
  EXPECT_EQ(join_path("D/", "x"), "D/x");
  EXPECT_EQ(join_path("C:\\cache\\", "x"), "C:\\cache\\x");
  EXPECT_EQ(join_path("", "x"), "x");
  EXPECT_EQ(display_path("C:\\cache\\x.csv"), "C:/cache/x.csv");

  struct Member {
    std::string_view path, name;
  };
  const Member members[] = {
      {"data/social_small_nodes.csv", "social_small_nodes.csv"},
      {"social_small_edges.csv", "social_small_edges.csv"},
      {"a/b/", "b"},
      {"a/..", ""},
      {".", ""},
      {"", ""},
  };
  for (const Member& m : members) EXPECT_EQ(member_file_name(m.path), m.name) << m.path;

  EXPECT_TRUE(is_valid_utf8("plain, \xC3\xA9, \xE2\x80\x94, \xF0\x9F\x98\x80"));
  for (const std::string bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\xFFz"}) {
    EXPECT_FALSE(is_valid_utf8(bad));
  }

  EXPECT_EQ(script_url("http://127.0.0.1:8000/benchmark", "small"),
            "http://127.0.0.1:8000/benchmark/social_small_cypher.gz");
  EXPECT_EQ(csv_archive_url("https://h/benchmark", "large"),
            "https://h/benchmark/social_large_csv.tar.gz");
  EXPECT_EQ(script_file_name("medium"), "social_medium_import.cypher");
  EXPECT_EQ(nodes_file_name("small"), "social_small_nodes.csv");
  EXPECT_EQ(edges_file_name("small"), "social_small_edges.csv");
  for (const char* v : {"small", "medium", "large"}) {
    const VariantFiles* pins = find_variant(v);
    ASSERT_NE(pins, nullptr) << v;
    for (std::string_view sha : {pins->script_sha256, pins->nodes_sha256, pins->edges_sha256}) {
      EXPECT_EQ(sha.size(), 64u) << v;
      EXPECT_EQ(sha.find_first_not_of("0123456789abcdef"), std::string_view::npos) << v;
    }
  }
  EXPECT_EQ(find_variant("tiny"), nullptr);
  EXPECT_EQ(find_variant("Small"), nullptr);
  EXPECT_EQ(unknown_variant_message("tiny"),
            "unknown dataset variant 'tiny' (valid: small, medium, large)");
}

TEST(Dataset, GzipFirstMember) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "CREATE (:User {id: " + std::to_string(i) + "});\n";
  const std::string packed = gzip(text);

  // Pieces of any size, small output blocks included, decode to the same text.
  for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{7}, std::size_t{1}}) {
    MemorySource source(packed, piece);
    const auto got = decode_all(source, piece == 1 ? 3 : 256 * 1024);
    ASSERT_EQ(got.index(), 0u) << std::get<1>(got);
    EXPECT_EQ(std::get<0>(got), text);
  }

  // A second member, or anything else after the first, is never read.
  MemorySource two(packed + gzip("MATCH (n) DETACH DELETE n;\n") + "junk", 1 << 20);
  EXPECT_EQ(std::get<0>(decode_all(two, 4096)), text);

  struct Bad {
    const char* name;
    std::string bytes;
    std::optional<std::string> body_error;
    std::string want;
  };
  std::string flipped_crc = packed;
  flipped_crc[flipped_crc.size() - 6] ^= 0x01;
  std::string wrong_length = packed;
  wrong_length[wrong_length.size() - 2] ^= 0x01;
  const Bad bad[] = {
      {"not gzip", text.substr(0, 1000), std::nullopt, "invalid gzip stream: incorrect header check"},
      {"cut short", packed.substr(0, packed.size() / 2), std::nullopt,
       "unexpected end of file in the gzip stream"},
      {"no trailer", packed.substr(0, packed.size() - 8), std::nullopt,
       "unexpected end of file in the gzip stream"},
      {"damaged checksum", flipped_crc, std::nullopt, "invalid gzip stream: incorrect data check"},
      {"damaged length", wrong_length, std::nullopt, "invalid gzip stream: incorrect length check"},
      {"body breaks off", packed.substr(0, 100), "HTTP request failed: Recv failure",
       "HTTP request failed: Recv failure"},
      {"empty body", "", std::nullopt, "unexpected end of file in the gzip stream"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    MemorySource source(b.bytes, 4096, b.body_error);
    const auto got = decode_all(source, 64 * 1024);
    ASSERT_EQ(got.index(), 1u);
    EXPECT_EQ(std::get<1>(got), b.want);
  }
}

}  // namespace
}  // namespace lumivale::bench::dataset

namespace lumivale::bench::dataset {
namespace {

// A one-shot HTTP host on loopback: answers the first request with `head` and `body`, written in
// pieces so that the client sees the body arrive over time.
class OneShotHost {
 public:
  OneShotHost(std::string head, std::string body)
      : acceptor_(context_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this, head = std::move(head), body = std::move(body)] {
      boost::system::error_code ec;
      boost::asio::ip::tcp::socket socket(context_);
      acceptor_.accept(socket, ec);
      if (ec) return;
      boost::asio::streambuf request;
      boost::asio::read_until(socket, request, "\r\n\r\n", ec);
      std::istream in(&request);
      std::getline(in, request_line);
      boost::asio::write(socket, boost::asio::buffer(head), ec);
      for (std::size_t at = 0; at < body.size() && !ec; at += 300000) {
        boost::asio::write(socket, boost::asio::buffer(body.data() + at, std::min<std::size_t>(300000, body.size() - at)), ec);
      }
      socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    });
  }
  ~OneShotHost() {
    if (thread_.joinable()) thread_.join();
  }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  std::string request_line;

 private:
  boost::asio::io_context context_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

TEST(Dataset, HttpBodyThroughTheProgressCounter) {
  std::string body;
  for (int i = 0; body.size() < 3500000; ++i) body += std::to_string(i) + "\n";
  struct Case {
    const char* name;
    std::string head;
    std::vector<std::string> lines;
  };
  const std::string len = std::to_string(body.size());
  const Case cases[] = {
      {"announced length",
       "HTTP/1.1 200 OK\r\nContent-Length: " + len + "\r\nConnection: close\r\n\r\n",
       {"\r  1.0 / 3.3 MB (", "\r  1.9 / 3.3 MB (", "\r  2.9 / 3.3 MB ("}},
      {"no length: the body ends with the connection", "HTTP/1.0 200 OK\r\n\r\n",
       {"\r  1.0 MB    ", "\r  1.9 MB    ", "\r  2.9 MB    "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OneShotHost host(c.head, body);
    auto opened = HttpBody::open(host.url("/benchmark/x.gz"));
    ASSERT_EQ(opened.index(), 0u) << std::get<1>(opened);
    HttpBody& http = *std::get<0>(opened);
    std::uint64_t downloaded = 0, last = 0;
    std::vector<std::string> lines;
    ProgressReader reader(http, http.content_length(), downloaded, last,
                          [&](std::string_view line) { lines.emplace_back(line); });
    std::string got;
    std::vector<char> buf(16384);
    while (true) {
      ReadResult r = reader.read(buf);
      ASSERT_FALSE(r.error) << *r.error;
      if (r.bytes == 0) break;
      got.append(buf.data(), r.bytes);
    }
    EXPECT_EQ(got.size(), body.size());
    EXPECT_TRUE(got == body);
    EXPECT_EQ(downloaded, body.size());
    // One line per million bytes, at the first read past each threshold.
    ASSERT_EQ(lines.size(), c.lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // The percentage depends on where the read that crossed the threshold ended.
      const std::size_t stable = c.lines[i].find('(');
      EXPECT_EQ(lines[i].substr(0, stable), c.lines[i].substr(0, stable));
    }
    EXPECT_EQ(host.request_line, "GET /benchmark/x.gz HTTP/1.1\r");
  }

  // A status of 400 or more fails the request, naming the status.
  OneShotHost missing("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", "");
  auto refused = HttpBody::open(missing.url("/benchmark/social_tiny_cypher.gz"));
  ASSERT_EQ(refused.index(), 1u);
  EXPECT_EQ(std::get<1>(refused), "HTTP request failed: The requested URL returned error: 404");
}

}  // namespace
}  // namespace lumivale::bench::dataset
