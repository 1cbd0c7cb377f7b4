#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bench/dataset/download.h"
#include "bench/dataset/gzip_reader.h"
#include "bench/dataset/http.h"
#include "bench/dataset/manifest.h"
#include "bench/dataset/progress_reader.h"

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

TEST(BenchDataset, ContentLength) {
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

TEST(BenchDataset, ProgressLines) {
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

TEST(BenchDataset, PathsAndNames) {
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

TEST(BenchDataset, GzipFirstMember) {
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
