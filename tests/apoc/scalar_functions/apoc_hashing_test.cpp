// Digests of values checked against the system's own digest tools, the validation predicate, and
// gzip and raw-deflate compression checked against gzip itself and against hand-made streams.
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "apoc_text_cases.h"
#include "core/storage/memory_limit.h"

using namespace lumivale;
using namespace lumivale::cypher;
using namespace std::string_literals;

namespace {

namespace fs = std::filesystem;

// The standard output of a shell command, without its trailing newline.
std::string shell(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  ::pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ' || out.back() == '-')) {
    out.pop_back();
  }
  return out;
}

class ScratchFile {
 public:
  explicit ScratchFile(std::string_view name)
      : path_(fs::path(::testing::TempDir()) /
              (std::string(name) + "-" + std::to_string(::getpid()))) {}
  ~ScratchFile() {
    std::error_code ec;
    fs::remove(path_, ec);
  }
  std::string write(std::string_view bytes) const {
    std::ofstream(path_, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path_.string();
  }

 private:
  fs::path path_;
};

class ApocHashing : public cypher::testing::ApocTextTable {};

TEST_F(ApocHashing, DigestsMatchTheSystemTools) {
  ScratchFile file("digest-input");
  struct Case {
    const char* expression;  // the argument list of the digest call
    const char* bytes;       // what it must hash
  };
  const Case cases[] = {
      {"'abc'", "abc"},
      {"''", ""},
      {"", ""},
      {"[]", ""},
      {"[null, null]", ""},
      {"['ab', 'c']", "abc"},
      {"['a', 1, true]", "a1true"},
      {"[['a']]", "[\"a\"]"},
      {"null", "null"},
      {"42", "42"},
      {"'a', 'b'", "a"},
      {"'é€'", "é€"},
      {"{k: 'v'}", "{k: \"v\"}"},
  };
  struct Tool {
    const char* function;
    const char* command;
    std::size_t length;
  };
  const Tool tools[] = {{"md5", "md5sum", 32},
                        {"sha1", "sha1sum", 40},
                        {"sha256", "sha256sum", 64},
                        {"sha384", "sha384sum", 96},
                        {"sha512", "sha512sum", 128}};
  for (const Case& c : cases) {
    const std::string path = file.write(c.bytes);
    for (const Tool& t : tools) {
      const std::string want = shell(std::string(t.command) + " < " + path);
      ASSERT_EQ(want.size(), t.length);
      EXPECT_EQ(eval(std::string("apoc.util.") + t.function + "(" + c.expression + ")"),
                "'" + want + "'")
          << t.function << "(" << c.expression << ")";
    }
  }
  // The map's text is the value text form, whatever it is: the digest of a map equals that of
  // the list holding only it.
  EXPECT_EQ(eval("apoc.util.md5({k: 'v'}) = apoc.util.md5([{k: 'v'}])"), "true");
}

TEST_F(ApocHashing, ValidatePredicate) {
  check({
      {"apoc.util.validatepredicate(true, 'bad %s', ['x'])", "semantic error: bad %s"},
      {"apoc.util.validatepredicate(true, '')", "semantic error: "},
      {"apoc.util.validatepredicate(true)", "semantic error: validation failed"},
      {"apoc.util.validatepredicate(true, 5)", "semantic error: validation failed"},
      {"apoc.util.validatepredicate(false, 'x')", "true"},
      {"apoc.util.validatepredicate(null, 'x')", "true"},
      {"apoc.util.validatepredicate('true', 'x')", "true"},
      {"apoc.util.validatepredicate()", "true"},
  });
}

class ApocCompression : public cypher::testing::ApocTextTable {
 protected:
  std::string bytes_of(std::string_view expression) {
    const CypherValue v = value(expression);
    if (!v.is(ValueKind::Bytes)) return "not bytes";
    const auto& b = v.as_bytes();
    return std::string(b.begin(), b.end());
  }
  // decompress of the given bytes with the given options text.
  std::string decompress(const std::string& bytes, std::string_view options) {
    CypherValue::Bytes b(bytes.begin(), bytes.end());
    layout = frame::FrameLayout{};
    layout.add_variable("data", 8);
    row = frame::acquire_row(layout.size());
    row[0] = frame::SlotValue::boxed(CypherValue::bytes(std::move(b)));
    return eval("apoc.util.decompress(data" + std::string(options) + ")");
  }
};

std::string raw_deflate_of(std::string_view text, int level = 6) {
  z_stream s{};
  deflateInit2(&s, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&s, static_cast<uLong>(text.size())), '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  s.avail_in = static_cast<uInt>(text.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

std::string le32(std::uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  return out;
}

// A gzip member with the given flags byte and header fields, around `text`.
std::string gzip_member(std::string_view text, unsigned char flags, std::string_view fields) {
  std::string out = std::string("\x1f\x8b\x08", 3) + static_cast<char>(flags) +
                    std::string("\0\0\0\0\0\xff", 6) + std::string(fields);
  out += raw_deflate_of(text);
  out += le32(static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()))));
  out += le32(static_cast<std::uint32_t>(text.size()));
  return out;
}

TEST_F(ApocCompression, GzipOutputIsStandard) {
  ScratchFile file("compressed");
  for (const char* text : {"abc", "", "héllo wörld, héllo wörld, héllo wörld"}) {
    const std::string gz = bytes_of(std::string("apoc.util.compress('") + text + "')");
    ASSERT_GE(gz.size(), 18U) << text;
    EXPECT_EQ(gz.substr(0, 10), std::string("\x1f\x8b\x08\0\0\0\0\0\0\xff", 10)) << text;
    EXPECT_EQ(shell("gzip -dc < " + file.write(gz)), text) << text;
    EXPECT_EQ(decompress(gz, ""), std::string("'") + text + "'") << text;
  }
  // A longer text than one window, through gzip and back.
  const std::string gz = bytes_of("apoc.util.compress(apoc.text.repeat('lumivale ', 50000))");
  EXPECT_EQ(shell("gzip -dc < " + file.write(gz) + " | wc -c"), "450000");
  EXPECT_EQ(bytes_of("apoc.util.compress('abc', {compression: 'none'})"), "abc");
  EXPECT_EQ(bytes_of("apoc.util.compress('abc', {compression: 'deflate'})"), raw_deflate_of("abc"));
  EXPECT_EQ(bytes_of("apoc.util.compress('abc', {compression: 5})").substr(0, 2), "\x1f\x8b");
  EXPECT_EQ(bytes_of("apoc.util.compress('abc', {compression: null})").substr(0, 2), "\x1f\x8b");
  EXPECT_EQ(bytes_of("apoc.util.compress('abc', {compression: 'gZiP'})").substr(0, 2), "\x1f\x8b");
  check({
      {"apoc.util.decompress(apoc.util.compress('x', {compression: 'deflate'}), "
       "{compression: 'DEFLATE'})",
       "'x'"},
      {"apoc.util.compress('x', {compression: 'zip'})",
       "semantic error: unsupported compression `ZIP` (GZIP, DEFLATE, NONE)"},
      {"apoc.util.decompress(apoc.util.compress('x'), {compression: 'straße'})",
       "semantic error: unsupported compression `STRASSE` (GZIP, DEFLATE, NONE)"},
      {"apoc.util.compress(12)", "null"},
      {"apoc.util.compress(null)", "null"},
      {"apoc.util.decompress('abc')", "null"},
      {"apoc.util.decompress(null)", "null"},
  });
}

TEST_F(ApocCompression, DecoderFailures) {
  const std::string gz = gzip_member("hello", 0, "");
  const char* eof = "runtime error: decompress: unexpected end of file";
  const char* checksum =
      "runtime error: decompress: corrupt gzip stream does not have a matching checksum";
  struct Case {
    std::string bytes;
    const char* options;
    std::string expected;
  };
  std::string bad_crc = gz;
  bad_crc[bad_crc.size() - 8] ^= 1;
  std::string bad_length = gz;
  bad_length[bad_length.size() - 1] ^= 1;
  const std::string header_crc_fields = [] {
    const std::string head = std::string("\x1f\x8b\x08\x02\0\0\0\0\0\xff", 10);
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(head.data()), 10);
    return std::string{static_cast<char>(crc & 0xFF), static_cast<char>((crc >> 8) & 0xFF)};
  }();
  const std::string extra = std::string("\x03\0xyz", 5);
  const std::string long_name(65535, 'n');
  const Case cases[] = {
      {gz, "", "'hello'"},
      {gz + gzip_member("second", 0, ""), "", "'hello'"},
      {gz + "trailing bytes", "", "'hello'"},
      {gzip_member("hello", 0x04 | 0x08 | 0x10, extra + "name\0comment\0"s), "", "'hello'"},
      {gzip_member("hello", 0x02, header_crc_fields), "", "'hello'"},
      {gzip_member("hello", 0x02, "\0\0"s), "", checksum},
      {gzip_member("hello", 0x08, std::string(65534, 'n') + '\0'), "", "'hello'"},
      {gzip_member("hello", 0x08, long_name + '\0'), "",
       "runtime error: decompress: gzip header field too long"},
      {gzip_member("hello", 0x10, long_name), "",
       "runtime error: decompress: gzip header field too long"},
      {"", "", eof},
      {gz.substr(0, 5), "", eof},
      {gz.substr(0, 12), "", eof},
      {gz.substr(0, gz.size() - 3), "", eof},
      {gzip_member("hello", 0x08, "unterminated"), "",
       "runtime error: decompress: corrupt deflate stream"},
      {"\x1f\x8c" + gz.substr(2), "", "runtime error: decompress: invalid gzip header"},
      {gz.substr(0, 2) + "\x07" + gz.substr(3), "",
       "runtime error: decompress: invalid gzip header"},
      {bad_crc, "", checksum},
      {bad_length, "", checksum},
      {gz, ", {compression: 'deflate'}", "runtime error: decompress: corrupt deflate stream"},
      {"", ", {compression: 'deflate'}", "''"},
      {"", ", {compression: 'none'}", "''"},
      {raw_deflate_of("hello") + "junk", ", {compression: 'deflate'}", "'hello'"},
      {gzip_member("\xff\xfe", 0, ""), "",
       "runtime error: decompress: stream did not contain valid UTF-8"},
      {"a\xff"
       "b",
       ", {compression: 'none'}",
       "'a\xEF\xBF\xBD"
       "b'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decompress(c.bytes, c.options), c.expected)
        << "options '" << c.options << "', " << c.bytes.size() << " bytes";
  }
  // A raw stream cut before its final block gives what was decoded.
  const std::string long_text(100000, 'q');
  std::string partial;
  {
    z_stream s{};
    deflateInit2(&s, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    partial.resize(1 << 20);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(long_text.data()));
    s.avail_in = static_cast<uInt>(long_text.size());
    s.next_out = reinterpret_cast<Bytef*>(partial.data());
    s.avail_out = static_cast<uInt>(partial.size());
    deflate(&s, Z_SYNC_FLUSH);
    partial.resize(s.total_out);
    deflateEnd(&s);
  }
  EXPECT_EQ(decompress(partial, ", {compression: 'deflate'}"), "'" + long_text + "'");
}

TEST_F(ApocCompression, InflatingPastTheMemoryLimitFails) {
  // 256 MiB of zeros in well under 1 MiB of deflate data.
  std::string bomb;
  {
    z_stream s{};
    deflateInit2(&s, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    const std::string zeros(1 << 20, '\0');
    std::string chunk(1 << 16, '\0');
    for (int i = 0; i < 256; ++i) {
      s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
      s.avail_in = static_cast<uInt>(zeros.size());
      const int flush = i == 255 ? Z_FINISH : Z_NO_FLUSH;
      do {
        s.next_out = reinterpret_cast<Bytef*>(chunk.data());
        s.avail_out = static_cast<uInt>(chunk.size());
        deflate(&s, flush);
        bomb.append(chunk.data(), chunk.size() - s.avail_out);
      } while (s.avail_out == 0);
    }
    deflateEnd(&s);
  }
  const std::uint64_t resident = core::sample_working_set_now();
  core::set_memory_limit(resident + (64U << 20));
  core::reset_memory_check_counter_for_testing();
  const std::string got = decompress(bomb, ", {compression: 'deflate'}");
  core::set_memory_limit(0);
  EXPECT_EQ(got, "runtime error: decompress: out of memory");
}

}  // namespace
