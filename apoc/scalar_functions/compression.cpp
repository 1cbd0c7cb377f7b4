// Gzip and raw-deflate compression of a text into bytes and back. The gzip framing (a fixed header,
// the CRC-32 and length trailer) is written and read here around zlib's raw deflate, so that the
// header bytes are always the same and the reader's failures can be told apart.
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "core/storage/memory_limit.h"
#include "cypher/cypher_error.h"
#include "apoc/scalar_functions/arguments.h"
#include "apoc/scalar_functions/families.h"
#include "cypher/unicode_text.h"
#include "platform/process.h"

namespace lumivale::apoc::functions {

using cypher::append_utf8;
using cypher::CypherError;
using cypher::CypherValue;
using cypher::decode_utf8;
using cypher::unicode_upper;
using cypher::Utf8Char;
using cypher::ValueKind;

namespace {

constexpr unsigned char kGzipHeader[10] = {0x1F, 0x8B, 0x08, 0x00, 0x00,
                                           0x00, 0x00, 0x00, 0x00, 0xFF};
constexpr int kLevel = 6;
constexpr std::size_t kMaxHeaderField = 65535;
// The decoded size is held against the memory limit at every step of this many bytes.
constexpr std::size_t kCheckStep = std::size_t{1} << 20;

[[noreturn]] void decompress_error(const char* message) {
  throw CypherError::runtime(std::string("decompress: ") + message);
}

void raw_deflate(std::string_view input, CypherValue::Bytes& out) {
  z_stream s{};
  if (deflateInit2(&s, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw CypherError::runtime(std::string("compress: ") + (s.msg != nullptr ? s.msg : "init"));
  }
  const std::size_t start = out.size();
  out.resize(start + deflateBound(&s, static_cast<uLong>(input.size())));
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  s.avail_in = static_cast<uInt>(input.size());
  s.next_out = out.data() + start;
  s.avail_out = static_cast<uInt>(out.size() - start);
  const int rc = deflate(&s, Z_FINISH);
  const std::size_t written = s.total_out;
  std::string message = s.msg != nullptr ? s.msg : "deflate failed";
  deflateEnd(&s);
  if (rc != Z_STREAM_END) throw CypherError::runtime("compress: " + message);
  out.resize(start + written);
}

void put_le32(CypherValue::Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t get_le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Whether `size` decoded bytes would outgrow the memory the process may use.
bool outgrows_memory(std::size_t size) {
  const std::uint64_t limit = core::memory_limit();
  const std::uint64_t bound = limit != 0 ? limit : platform::total_physical_memory_bytes();
  if (bound != 0 && size > bound) return true;
  return limit != 0 && core::sampled_memory_check().exceeded;
}

// Inflates the raw deflate stream at the front of `in`. Returns the number of input bytes the
// stream took, or none when the input ended before its final block (what was decoded stays in
// `out`).
std::optional<std::size_t> raw_inflate(std::span<const std::uint8_t> in, std::string& out) {
  z_stream s{};
  if (inflateInit2(&s, -15) != Z_OK) decompress_error("out of memory");
  s.next_in = const_cast<Bytef*>(in.data());
  s.avail_in = static_cast<uInt>(in.size());
  std::size_t next_check = kCheckStep;
  if (out.capacity() < in.size() * 4) out.reserve(in.size() * 4 < kCheckStep ? in.size() * 4 : kCheckStep);
  int rc = Z_OK;
  while (true) {
    const std::size_t have = out.size();
    const std::size_t chunk = have < 4096 ? 4096 : (have > (16U << 20) ? (16U << 20) : have);
    out.resize(have + chunk);
    s.next_out = reinterpret_cast<Bytef*>(out.data() + have);
    s.avail_out = static_cast<uInt>(chunk);
    rc = inflate(&s, Z_NO_FLUSH);
    out.resize(have + chunk - s.avail_out);
    if (rc == Z_STREAM_END) break;
    if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_STREAM_ERROR) {
      inflateEnd(&s);
      decompress_error("corrupt deflate stream");
    }
    if (rc == Z_MEM_ERROR) {
      inflateEnd(&s);
      decompress_error("out of memory");
    }
    if (s.avail_in == 0 && s.avail_out != 0) {
      // The input ended before the final block.
      inflateEnd(&s);
      return std::nullopt;
    }
    if (out.size() >= next_check) {
      if (outgrows_memory(out.size())) {
        inflateEnd(&s);
        decompress_error("out of memory");
      }
      next_check = out.size() + kCheckStep;
    }
  }
  const std::size_t used = in.size() - s.avail_in;
  inflateEnd(&s);
  return used;
}

// The offset of the deflate data after a gzip member's header.
std::size_t read_gzip_header(std::span<const std::uint8_t> in) {
  auto need = [&](std::size_t end) {
    if (in.size() < end) decompress_error("unexpected end of file");
  };
  if (!in.empty() && in[0] != 0x1F) decompress_error("invalid gzip header");
  if (in.size() > 1 && in[1] != 0x8B) decompress_error("invalid gzip header");
  if (in.size() > 2 && in[2] != 0x08) decompress_error("invalid gzip header");
  need(10);
  const std::uint8_t flags = in[3];
  std::size_t at = 10;
  if ((flags & 0x04) != 0) {
    need(at + 2);
    const std::size_t length = static_cast<std::size_t>(in[at]) | static_cast<std::size_t>(in[at + 1]) << 8;
    at += 2;
    need(at + length);
    at += length;
  }
  for (const std::uint8_t field : {std::uint8_t{0x08}, std::uint8_t{0x10}}) {
    if ((flags & field) == 0) continue;
    std::size_t length = 0;
    while (true) {
      need(at + 1);
      if (in[at++] == 0) break;
      if (++length >= kMaxHeaderField) decompress_error("gzip header field too long");
    }
  }
  if ((flags & 0x02) != 0) {
    need(at + 2);
    const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0L, in.data(), static_cast<uInt>(at)));
    const std::uint32_t stored = static_cast<std::uint32_t>(in[at]) | static_cast<std::uint32_t>(in[at + 1]) << 8;
    if ((crc & 0xFFFF) != stored) {
      decompress_error("corrupt gzip stream does not have a matching checksum");
    }
    at += 2;
  }
  return at;
}

std::string gunzip(std::span<const std::uint8_t> in) {
  const std::size_t start = read_gzip_header(in);
  std::string out;
  const std::optional<std::size_t> used = raw_inflate(in.subspan(start), out);
  if (!used) decompress_error("unexpected end of file");
  const std::size_t trailer = start + *used;
  if (in.size() < trailer + 8) decompress_error("unexpected end of file");
  const std::uint32_t crc = static_cast<std::uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(0)));
  std::uint32_t actual = crc;
  // crc32 takes at most 4 GiB a call.
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t n = out.size() - at > (1U << 30) ? (1U << 30) : out.size() - at;
    actual = static_cast<std::uint32_t>(
        crc32(actual, reinterpret_cast<const Bytef*>(out.data() + at), static_cast<uInt>(n)));
    at += n;
  }
  if (get_le32(in.data() + trailer) != actual ||
      get_le32(in.data() + trailer + 4) != static_cast<std::uint32_t>(out.size())) {
    decompress_error("corrupt gzip stream does not have a matching checksum");
  }
  return out;
}

bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // Runs of ASCII eight bytes at a time.
    if (i + 8 <= text.size()) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const Utf8Char c = decode_utf8(text, i);
    if (!c.valid) return false;
    i += c.length;
  }
  return true;
}

std::string lossy_utf8(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_utf8(text, i);
    if (c.valid) {
      out.append(text, i, c.length);
    } else {
      append_utf8(out, U'\uFFFD');
    }
    i += c.length;
  }
  return out;
}

[[noreturn]] void unsupported(const std::string& name) {
  throw CypherError::semantic("unsupported compression `" + name + "` (GZIP, DEFLATE, NONE)");
}

CypherValue compress(std::span<const CypherValue> args) {
  const CypherValue* text = arg(args, 0);
  if (text == nullptr || !text->is(ValueKind::String)) return CypherValue::null();
  const std::string name = compression_option(args);
  const std::string& s = text->as_string();
  CypherValue::Bytes out;
  if (name == "GZIP") {
    out.assign(std::begin(kGzipHeader), std::end(kGzipHeader));
    raw_deflate(s, out);
    std::uint32_t crc = static_cast<std::uint32_t>(crc32(0L, nullptr, 0));
    for (std::size_t at = 0; at < s.size();) {
      const std::size_t n = s.size() - at > (1U << 30) ? (1U << 30) : s.size() - at;
      crc = static_cast<std::uint32_t>(
          crc32(crc, reinterpret_cast<const Bytef*>(s.data() + at), static_cast<uInt>(n)));
      at += n;
    }
    put_le32(out, crc);
    put_le32(out, static_cast<std::uint32_t>(s.size()));
  } else if (name == "DEFLATE") {
    raw_deflate(s, out);
  } else if (name == "NONE") {
    out.assign(s.begin(), s.end());
  } else {
    unsupported(name);
  }
  return CypherValue::bytes(std::move(out));
}

CypherValue decompress(std::span<const CypherValue> args) {
  const CypherValue* data = arg(args, 0);
  if (data == nullptr || !data->is(ValueKind::Bytes)) return CypherValue::null();
  const std::string name = compression_option(args);
  const CypherValue::Bytes& bytes = data->as_bytes();
  std::string out;
  if (name == "NONE") return CypherValue::string(lossy_utf8(bytes));
  if (name == "DEFLATE") {
    raw_inflate(bytes, out);
  } else if (name == "GZIP") {
    out = gunzip(bytes);
  } else {
    unsupported(name);
  }
  if (!valid_utf8(out)) decompress_error("stream did not contain valid UTF-8");
  return CypherValue::string(std::move(out));
}

}  // namespace

std::string compression_option(std::span<const CypherValue> args) {
  const CypherValue* options = arg(args, 1);
  if (options == nullptr || !options->is(ValueKind::Map)) return "GZIP";
  const CypherValue::Map& map = options->as_map();
  const auto it = map.find("compression");
  if (it == map.end() || !it->second.is(ValueKind::String)) return "GZIP";
  return unicode_upper(it->second.as_string());
}

CypherValue compression_function(CompressOp op, std::span<const CypherValue> args) {
  return op == CompressOp::Compress ? compress(args) : decompress(args);
}

}  // namespace lumivale::apoc::functions
