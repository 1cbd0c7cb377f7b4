// The PackStream codec: byte tables both ways, smallest forms, limits and exact error texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "server/packstream/decode.h"
#include "server/packstream/encode.h"
#include "tests/server/wire_test_util.h"

namespace lumivale::server::packstream {
namespace {

using testing::decode_text;
using testing::encoded_hex;
using testing::hex_bytes;
using testing::hex_text;
using V = PackStreamValue;

std::string repeat_hex(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += unit;
    out += ' ';
  }
  return out;
}

TEST(packstream_codec, IntegersTakeTheirSmallestFormAndReadBack) {
  const struct {
    std::int64_t value;
    const char* hex;
  } cases[] = {
      {0, "00"},
      {-16, "F0"},
      {-17, "C8 EF"},
      {-1, "FF"},
      {127, "7F"},
      {128, "C9 00 80"},
      {-128, "C8 80"},
      {-129, "C9 FF 7F"},
      {32767, "C9 7F FF"},
      {32768, "CA 00 00 80 00"},
      {-32769, "CA FF FF 7F FF"},
      {2147483647, "CA 7F FF FF FF"},
      {2147483648LL, "CB 00 00 00 00 80 00 00 00"},
      {std::numeric_limits<std::int64_t>::min(), "CB 80 00 00 00 00 00 00 00"},
      {std::numeric_limits<std::int64_t>::max(), "CB 7F FF FF FF FF FF FF FF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(encoded_hex(V::integer(c.value)), c.hex);
    EXPECT_EQ(decode_value(hex_bytes(c.hex)), V::integer(c.value));
  }
}

TEST(packstream_codec, ScalarsAndContainerHeaders) {
  const struct {
    V value;
    const char* hex_prefix;  // the encoding starts with this
  } cases[] = {
      {V::null(), "C0"},
      {V::boolean(true), "C3"},
      {V::boolean(false), "C2"},
      {V::floating(1.5), "C1 3F F8 00 00 00 00 00 00"},
      {V::floating(-0.0), "C1 80 00 00 00 00 00 00 00"},
      {V::string(""), "80"},
      {V::string("abc"), "83 61 62 63"},
      {V::string(std::string(15, 'x')), "8F 78"},
      {V::string(std::string(16, 'x')), "D0 10 78"},
      {V::string(std::string(256, 'x')), "D1 01 00 78"},
      {V::string(std::string(65536, 'x')), "D2 00 01 00 00 78"},
      {V::bytes({}), "CC 00"},
      {V::bytes({1, 2}), "CC 02 01 02"},
      {V::bytes(V::Bytes(256, 7)), "CD 01 00 07"},
      {V::bytes(V::Bytes(65536, 7)), "CE 00 01 00 00 07"},
      {V::list({}), "90"},
      {V::list(V::List(15)), "9F C0"},
      {V::list(V::List(16)), "D4 10 C0"},
      {V::list(V::List(256)), "D5 01 00 C0"},
      {V::list(V::List(65536)), "D6 00 01 00 00 C0"},
      {V::map({}), "A0"},
      {V::map({{"a", V::integer(1)}}), "A1 81 61 01"},
      {V::structure(0x4E, {}), "B0 4E"},
      {V::structure(0x4E, V::List(16)), "DC 10 4E C0"},
      {V::structure(0x4E, V::List(256)), "DD 01 00 4E C0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex_prefix);
    ByteBuffer out;
    encode_value(c.value, out);
    EXPECT_EQ(hex_text(out).substr(0, std::strlen(c.hex_prefix)), c.hex_prefix);
    EXPECT_EQ(decode_value(out), c.value);
  }
}

TEST(packstream_codec, MapsOfManyPairsAndNestedValuesRoundTrip) {
  V::Map big;
  for (int i = 0; i < 300; ++i) big.emplace_back("k" + std::to_string(i), V::integer(i));
  const V values[] = {
      V::map(big),
      V::list({V::map({{"x", V::list({V::string("é"), V::bytes({255})})}}), V::null(),
               V::structure(0x44, {V::integer(-1)})}),
      // Duplicate keys survive in wire order.
      V::map({{"a", V::integer(1)}, {"a", V::integer(2)}}),
  };
  for (const V& v : values) {
    ByteBuffer out;
    encode_value(v, out);
    EXPECT_EQ(decode_value(out), v) << debug_text(v);
    ByteBuffer again;
    encode_value(decode_value(out), again);
    EXPECT_EQ(again, out);
  }
  EXPECT_EQ(encoded_hex(V::map(big)).substr(0, 8), "D9 01 2C");
}

TEST(packstream_codec, FloatsKeepEveryBit) {
  const std::uint64_t patterns[] = {0x7FF8000000000001ULL, 0xFFF4000000000000ULL,
                                    0x8000000000000000ULL, 0x0000000000000001ULL};
  for (std::uint64_t bits : patterns) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    ByteBuffer out;
    encode_value(V::floating(d), out);
    const double back = decode_value(out).as_float();
    std::uint64_t back_bits;
    std::memcpy(&back_bits, &back, sizeof back_bits);
    EXPECT_EQ(back_bits, bits);
  }
}

TEST(packstream_codec, NonMinimalInputReEncodesMinimally) {
  EXPECT_EQ(encoded_hex(decode_value(hex_bytes("CB 00 00 00 00 00 00 00 01"))), "01");
  EXPECT_EQ(encoded_hex(decode_value(hex_bytes("C9 FF FF"))), "FF");
  EXPECT_EQ(encoded_hex(decode_value(hex_bytes("D0 01 61"))), "81 61");
  EXPECT_EQ(encoded_hex(decode_value(hex_bytes("D4 01 01"))), "91 01");
  EXPECT_EQ(encoded_hex(decode_value(hex_bytes("DC 00 4E"))), "B0 4E");
}

TEST(packstream_codec, DecodeReadsOneValueAndStopsBehindIt) {
  const std::vector<std::uint8_t> bytes = hex_bytes("01 C0 92 02 03 FF");
  std::size_t pos = 0;
  EXPECT_EQ(decode_value(bytes, pos), V::integer(1));
  EXPECT_EQ(pos, 1u);
  EXPECT_EQ(decode_value(bytes, pos), V::null());
  EXPECT_EQ(decode_value(bytes, pos), V::list({V::integer(2), V::integer(3)}));
  EXPECT_EQ(pos, 5u);
  EXPECT_EQ(decode_value(bytes, pos), V::integer(-1));
}

TEST(packstream_codec, MalformedBytesFailWithTheirText) {
  const struct {
    std::string hex;
    const char* text;
  } cases[] = {
      {"", "PackStream error: unexpected end of data"},
      {"C8", "PackStream error: unexpected end of data"},
      {"C1 00 00 00 00 00 00 00", "PackStream error: unexpected end of data"},
      {"CB 00 00", "PackStream error: unexpected end of data"},
      {"CC", "PackStream error: unexpected end of data"},
      {"CC 03 01 02", "PackStream error: unexpected end of data"},
      {"D1 00", "PackStream error: unexpected end of data"},
      {"83 61 62", "PackStream error: unexpected end of data"},
      {"D4 05 01 02 03", "PackStream error: list length 5 exceeds remaining 3 bytes"},
      {"DA FF FF FF FF", "PackStream error: map length 4294967295 exceeds remaining 0 bytes"},
      {"B1", "PackStream error: struct length 1 exceeds remaining 0 bytes"},
      // The bytes an enclosing container's later elements need are not there for a nested one.
      {"92 D4 03 01 02 03", "PackStream error: list length 3 exceeds remaining 2 bytes"},
      {"A2 81 61 B2 4E 01", "PackStream error: struct length 2 exceeds remaining 1 bytes"},
      {"93 A5 80 01 80 02 80", "PackStream error: map length 5 exceeds remaining 3 bytes"},
      {"B0", "PackStream error: unexpected end of data"},
      {"B2 4E 01", "PackStream error: unexpected end of data"},
      {"A1 01 C0", "PackStream error: expected string map key, got Integer(1)"},
      {"A1 C0 C0", "PackStream error: expected string map key, got Null"},
      {"92 01 C4", "PackStream error: unknown marker byte: 0xC4"},
      {"CF", "PackStream error: unknown marker byte: 0xCF"},
      {"D3", "PackStream error: unknown marker byte: 0xD3"},
      {"DE", "PackStream error: unknown marker byte: 0xDE"},
      {"EF", "PackStream error: unknown marker byte: 0xEF"},
      {"E0", "PackStream error: unknown marker byte: 0xE0"},
      {"81 FF", "PackStream error: invalid UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_text(hex_bytes(c.hex)), c.text) << c.hex;
  }
}

TEST(packstream_codec, Utf8ValidationNamesTheIndexWhereValidTextEnds) {
  const struct {
    std::string text;
    const char* error;  // empty: valid
  } cases[] = {
      {"plain ascii text, longer than eight", ""},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", ""},
      {"ab\xC3", "incomplete utf-8 byte sequence from index 2"},
      {"ab\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 2"},
      {"a\xC3(", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"a\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 1"},         // overlong
      {"\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},      // overlong
      {"xy\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 2"},    // surrogate
      {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // > U+10FFFF
      {"\xE2\x82(", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"0123456789\xF0\x9F\x98(", "invalid utf-8 sequence of 3 bytes from index 10"},
      {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xF8\x88\x80\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_error_text(c.text), c.error) << c.text;
  }
}

// 64 one-element lists around a null put the null at depth 64, the deepest allowed.
TEST(packstream_codec, NestingStopsAfterSixtyFourLevels) {
  EXPECT_EQ(decode_text(hex_bytes(repeat_hex("91", 64) + "C0")).substr(0, 10), "List([List");
  EXPECT_EQ(decode_text(hex_bytes(repeat_hex("91", 64) + "90")).substr(0, 10), "List([List");
  EXPECT_EQ(decode_text(hex_bytes(repeat_hex("91", 65) + "C0")),
            "PackStream error: message nesting exceeds 64 levels");
  EXPECT_EQ(decode_text(hex_bytes(repeat_hex("A1 81 61", 65) + "C0")),
            "PackStream error: message nesting exceeds 64 levels");
  EXPECT_EQ(decode_text(hex_bytes(repeat_hex("B1 4E", 65) + "C0")),
            "PackStream error: message nesting exceeds 64 levels");
  // The depth test comes before anything is read, for scalars too.
  std::size_t pos = 0;
  const std::vector<std::uint8_t> one = hex_bytes("01");
  EXPECT_NO_THROW(decode_value(one, pos, 64));
  pos = 0;
  EXPECT_THROW(decode_value(one, pos, 65), DecodeError);
}

// A 16 MiB message of nested lists fails at depth 65 after reading a few bytes, and a forged
// count never reserves more than the bytes present.
TEST(packstream_codec, HostileCountsAndDepthCostNoMoreThanTheInput) {
  std::vector<std::uint8_t> nested(16 << 20, 0x91);
  EXPECT_EQ(decode_text(nested), "PackStream error: message nesting exceeds 64 levels");
  EXPECT_EQ(decode_text(hex_bytes("D6 7F FF FF FF 01")),
            "PackStream error: list length 2147483647 exceeds remaining 1 bytes");
  EXPECT_EQ(decode_text(hex_bytes("DD FF FF 4E")),
            "PackStream error: struct length 65535 exceeds remaining 1 bytes");
  EXPECT_EQ(decode_text(hex_bytes("CE FF FF FF FF 00")),
            "PackStream error: unexpected end of data");
  EXPECT_EQ(decode_text(hex_bytes("D2 FF FF FF FF 00")),
            "PackStream error: unexpected end of data");
  // A map's count may pass the test with one byte per pair; its reservation is bounded by half
  // the bytes left, and the missing values fail it.
  std::vector<std::uint8_t> forged_map = hex_bytes("DA 00 10 00 00");
  forged_map.resize(forged_map.size() + (1 << 20), 0x80);
  EXPECT_EQ(decode_text(forged_map), "PackStream error: unexpected end of data");
}

TEST(packstream_codec, DebugFormTable) {
  const struct {
    V value;
    const char* text;
  } cases[] = {
      {V::null(), "Null"},
      {V::boolean(true), "Bool(true)"},
      {V::integer(-5), "Integer(-5)"},
      {V::floating(1.0), "Float(1.0)"},
      {V::floating(1.5), "Float(1.5)"},
      {V::floating(-0.0), "Float(-0.0)"},
      {V::floating(1e16), "Float(1e16)"},
      {V::floating(1e15), "Float(1000000000000000.0)"},
      {V::floating(1e-5), "Float(1e-5)"},
      {V::floating(0.0001), "Float(0.0001)"},
      {V::bytes({1, 2}), "Bytes([1, 2])"},
      {V::string("a\"b\\\n"), "String(\"a\\\"b\\\\\\n\")"},
      {V::list({V::integer(1), V::null()}), "List([Integer(1), Null])"},
      {V::map({{"k", V::integer(1)}, {"q", V::string("v")}}),
       "Map([(\"k\", Integer(1)), (\"q\", String(\"v\"))])"},
      {V::structure(78, {V::integer(1), V::list({})}),
       "Structure { tag: 78, fields: [Integer(1), List([])] }"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_text(c.value), c.text);
}

}  // namespace
}  // namespace lumivale::server::packstream
