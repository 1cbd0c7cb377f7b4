// The redo log's operation archives: golden layouts of the root, entries and values, round trips
// of every variant, and decoding that stays inside hostile payloads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/graph/graph_error.h"
#include "core/storage/byte_io.h"
#include "core/storage/rlog/log_op_codec.h"
#include "storage_test_util.h"

namespace lumivale::core {
namespace {

using Bytes = std::vector<std::uint8_t>;

PropertyValue deep_list(int depth) {
  PropertyValue v(std::int64_t{1});
  for (int i = 0; i < depth; ++i) v = PropertyValue(PropertyValue::List{v});
  return v;
}

std::vector<LogOp> every_variant() {
  PropertyValue::Map map;
  for (int i = 0; i < 13; ++i) map.emplace("key" + std::to_string(i), PropertyValue(i * 1.5));
  map.emplace("nested", PropertyValue(PropertyValue::Map{{"a", PropertyValue("long text value")}}));
  LogPropertyList props = {
      {"b", PropertyValue(true)},
      {"bytes", PropertyValue(PropertyValue::Bytes{1, 2, 3, 250})},
      {"d", PropertyValue(DateTimeValue{-5})},
      {"dur", PropertyValue(DurationValue{86400})},
      {"empty_list", PropertyValue(PropertyValue::List{})},
      {"empty_map", PropertyValue(PropertyValue::Map{})},
      {"f", PropertyValue(-0.25)},
      {"i", PropertyValue(std::int64_t{-42})},
      {"list", PropertyValue(PropertyValue::List{PropertyValue("x"), PropertyValue(),
                                                 PropertyValue("a string over eight")})},
      {"map", PropertyValue(map)},
      {"n", PropertyValue()},
      {"p2", PropertyValue(Point2D{1.5, -2.5, 7203})},
      {"p3", PropertyValue(Point3D{1, 2, 3, 4979})},
      {"s", PropertyValue("short")},
      {"a property key longer than eight", PropertyValue("and a value longer than eight")},
      {"vec", PropertyValue(PropertyValue::Vector{0.5f, -1.0f, 3.25f})},
      {"deep", deep_list(40)},
  };
  HnswConfig cfg;
  cfg.m = 8;
  cfg.ef_construction = 77;
  cfg.ef_search = 33;
  cfg.seed = 123456789;
  cfg.quantization = false;
  return {
      LogOp::CreateNode{3, {"Person", "exactly8", "ninebytes"}, props},
      LogOp::DeleteNode{7},
      LogOp::AddLabel{1, "Label"},
      LogOp::RemoveLabel{2, "A much longer label"},
      LogOp::SetNodeProperties{4, props},
      LogOp::CreateEdge{5, 1, 2, "KNOWS_VERY_WELL", props},
      LogOp::DeleteEdge{6},
      LogOp::SetEdgeProperties{8, {{"w", PropertyValue(std::int64_t{1})}}},
      LogOp::CreateIndex{"idx", "Person", "name\x1f" "age"},
      LogOp::DropIndex{"idx"},
      LogOp::CreateConstraint{"c", "KNOWS", "a\x1f" "b", 101},
      LogOp::DropConstraint{"constraint name"},
      LogOp::CreateEdgeIndex{"ei", "KNOWS", std::string("since")},
      LogOp::CreateEdgeIndex{"ei2", "KNOWS", std::nullopt},
      LogOp::DropEdgeIndex{"ei"},
      LogOp::CreateVectorIndex{"v", "Doc", "embedding", 384, "euclidean", cfg},
      LogOp::DropVectorIndex{"v"},
      LogOp::CreateFulltextIndex{"ft", {"A", "B"}, {"title", "body text"}, "english"},
      LogOp::DropFulltextIndex{"ft"},
      LogOp::CreatePointIndex{"pi", "Place", "location"},
      LogOp::DropPointIndex{"pi"},
      LogOp::CreateTextIndex{"ti", "Doc", "title"},
      LogOp::DropTextIndex{"ti"},
      LogOp::CreateEdges{9, "KNOWS_VERY_WELL", {1, 2, 2, 1}},
      LogOp::CreateNodes{11,
                         {"Person", "exactly8"},
                         {"a property key longer than eight", "n"},
                         {PropertyValue("and a value longer than eight"), PropertyValue(1),
                          PropertyValue(), PropertyValue(Point2D{1.5, -2.5, 7203})}},
  };
}

TEST(rlog_format, DeleteNodeIsTheBareRoot) {
  const Bytes b = encode_log_op(LogOp::DeleteNode{7});
  Bytes expected(88, 0);
  expected[0] = 1;
  expected[8] = 7;
  EXPECT_EQ(b, expected);
}

TEST(rlog_codec, RootLayouts) {
  // No labels, no properties: the root alone with both counts 0.
  Bytes b = encode_log_op(LogOp::CreateNode{9, {}, {}});
  ASSERT_EQ(b.size(), 88u);
  EXPECT_EQ(load_u64(b.data() + 8), 9u);
  EXPECT_EQ(load_u32(b.data() + 20), 0u);
  EXPECT_EQ(load_u32(b.data() + 28), 0u);

  // An 8-byte label is inline without filler; a 9-byte one lies out of line, before the entries.
  b = encode_log_op(LogOp::CreateNode{1, {"abcdefgh"}, {}});
  ASSERT_EQ(b.size(), 8u + 88u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 8), "abcdefgh");
  b = encode_log_op(LogOp::CreateNode{1, {"abcdefghi"}, {}});
  EXPECT_EQ(std::string(b.begin(), b.begin() + 9), "abcdefghi");
  const std::size_t entry = 12;  // 9 text bytes padded to 4
  EXPECT_EQ(b[entry], 0x89);
  EXPECT_EQ(static_cast<std::int32_t>(load_u32(b.data() + entry + 4)), -12);

  // The option tag of an edge index without a property is 0 and bytes 24..31 stay zero.
  b = encode_log_op(LogOp::CreateEdgeIndex{"e", "T", std::nullopt});
  ASSERT_EQ(b.size(), 88u);
  EXPECT_EQ(b[20], 0);
  EXPECT_EQ(Bytes(b.begin() + 24, b.begin() + 32), Bytes(8, 0));
  b = encode_log_op(LogOp::CreateEdgeIndex{"e", "T", std::string("p")});
  EXPECT_EQ(b[20], 1);
  EXPECT_EQ(b[24], 'p');

  // A vector index keeps its settings at fixed places.
  HnswConfig cfg;
  cfg.m = 5;
  cfg.quantization = true;
  b = encode_log_op(LogOp::CreateVectorIndex{"v", "L", "p", 3, "cosine", cfg});
  ASSERT_EQ(b.size(), 88u);
  EXPECT_EQ(b[0], 14);
  EXPECT_EQ(load_u64(b.data() + 32), 3u);
  EXPECT_EQ(std::string(b.begin() + 40, b.begin() + 46), "cosine");
  EXPECT_EQ(load_u64(b.data() + 48), 5u);
  EXPECT_EQ(b[80], 1);
}

TEST(rlog_codec, PropertyEntryAndValueLayouts) {
  const Bytes b = encode_log_op(LogOp::SetNodeProperties{
      2,
      {{"a", PropertyValue(std::int64_t{-2})},
       {"e", PropertyValue(PropertyValue::Map{})},
       {"l", PropertyValue(PropertyValue::List{})},
       {"p", PropertyValue(Point2D{1.0, 2.0, 4326})}}});
  const std::size_t root = b.size() - 88;
  const std::size_t entries = root + 16 + static_cast<std::int32_t>(load_u32(b.data() + root + 16));
  ASSERT_EQ(load_u32(b.data() + root + 20), 4u);
  EXPECT_EQ(entries, root - 4 * 48);  // entries directly before the root
  // Entry 0: key "a" inline, Int tag 2, i64 at +8 of the value.
  EXPECT_EQ(b[entries], 'a');
  EXPECT_EQ(b[entries + 8], 2);
  EXPECT_EQ(static_cast<std::int64_t>(load_u64(b.data() + entries + 16)), -2);
  // Entry 1: empty map stores offset 1 and count 0.
  EXPECT_EQ(b[entries + 48 + 8], 7);
  EXPECT_EQ(load_u32(b.data() + entries + 48 + 12), 1u);
  EXPECT_EQ(load_u32(b.data() + entries + 48 + 16), 0u);
  // Entry 2: empty list stores count 0.
  EXPECT_EQ(b[entries + 96 + 8], 6);
  EXPECT_EQ(load_u32(b.data() + entries + 96 + 16), 0u);
  // Entry 3: a 2-D point.
  const std::size_t p = entries + 144 + 8;
  EXPECT_EQ(b[p], 10);
  EXPECT_EQ(load_le<double>(b.data() + p + 8), 1.0);
  EXPECT_EQ(load_le<double>(b.data() + p + 16), 2.0);
  EXPECT_EQ(load_u32(b.data() + p + 24), 4326u);
}

TEST(rlog_codec, EveryVariantRoundTrips) {
  for (const LogOp& op : every_variant()) {
    const Bytes b = encode_log_op(op);
    EXPECT_EQ(b.size() % 8, 0u) << op;
    EXPECT_EQ(decode_log_op(b), op) << op;
  }
}

TEST(rlog_codec, NaNAndSignedZeroKeepTheirBits) {
  const LogOp op = LogOp::SetNodeProperties{
      1, {{"nan", PropertyValue(std::nan(""))}, {"nz", PropertyValue(-0.0)}}};
  const LogOp back = decode_log_op(encode_log_op(op));
  const auto& props = back.get_if<LogOp::SetNodeProperties>()->properties;
  EXPECT_TRUE(std::isnan(props[0].second.as_float()));
  EXPECT_TRUE(std::signbit(props[1].second.as_float()));
}

TEST(rlog_codec, EncodingFailsWithItsPrefix) {
  const std::string text = expect_graph_error(
      [] { encode_log_op(LogOp::SetNodeProperties{1, {{"deep", deep_list(600)}}}); });
  EXPECT_EQ(text.rfind("serialization error: rlog: encode op: ", 0), 0u) << text;
}

TEST(rlog_codec, HostilePayloadsFailDecoding) {
  const Bytes good = encode_log_op(every_variant()[0]);
  auto fails = [](const Bytes& b) {
    const std::string text = expect_graph_error([&] { decode_log_op(b); });
    EXPECT_EQ(text.rfind("serialization error: rlog: decode op: ", 0), 0u) << text;
  };
  fails(Bytes{});
  fails(Bytes(40, 0));
  Bytes bad_tag(88, 0);
  bad_tag[0] = 24;
  fails(bad_tag);
  // Every truncation from the front and every single-byte change either decodes or fails
  // cleanly (no crash, no read outside the payload).
  for (std::size_t cut = 1; cut < good.size(); cut += 7) {
    Bytes b(good.begin() + cut, good.end());
    try {
      decode_log_op(b);
    } catch (const GraphError&) {
    }
  }
  for (std::size_t i = 0; i < good.size(); ++i) {
    Bytes b = good;
    b[i] ^= 0xA5;
    try {
      decode_log_op(b);
    } catch (const GraphError&) {
    }
  }
  // A list whose element points at its own list nests without end.
  Bytes loop(88 + 40 + 48, 0);
  // entry vector at root+16 -> one 48-byte entry at 40; its value is a List whose vector points
  // back at the entry's value slot.
  const std::size_t root = 88;
  loop[root] = 4;
  store_u32(loop.data() + root + 16, static_cast<std::uint32_t>(40 - (root + 16)));
  store_u32(loop.data() + root + 20, 1);
  std::memset(loop.data() + 40, 0xFF, 8);
  loop[48] = 6;
  store_u32(loop.data() + 52, static_cast<std::uint32_t>(48 - 52));
  store_u32(loop.data() + 56, 1);
  loop.resize(root + 88);
  fails(loop);
}

TEST(rlog_codec, SharedDataCannotMultiplyTheDecodedSize) {
  // 200 labels all pointing at one 100 KiB text decode to far more than the payload holds.
  Bytes b(100 * 1024, 'x');
  const std::size_t entries = b.size();
  b.resize(entries + 200 * 8);
  for (std::size_t i = 0; i < 200; ++i) {
    const std::size_t e = entries + i * 8;
    store_u32(b.data() + e, 0x80 + ((100 * 1024) / 64) * 256);
    store_u32(b.data() + e + 4, static_cast<std::uint32_t>(-static_cast<std::int64_t>(e)));
  }
  const std::size_t root = b.size();
  b.resize(root + 88, 0);
  store_u32(b.data() + root + 16, static_cast<std::uint32_t>(entries - (root + 16)));
  store_u32(b.data() + root + 20, 200);
  const std::string text = expect_graph_error([&] { decode_log_op(b); });
  EXPECT_NE(text.find("more data than it holds"), std::string::npos) << text;
}

}  // namespace
}  // namespace lumivale::core
