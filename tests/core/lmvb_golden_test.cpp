// Byte-exact layouts of the database file: archive encoding, snapshot records, file header,
// record codec and page journal. Every expected byte here is written out by hand from the format,
// not produced by the code under test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/graph/graph_error.h"
#include "core/storage/archive_reader.h"
#include "core/storage/archive_writer.h"
#include "core/storage/byte_io.h"
#include "core/storage/checksum.h"
#include "core/storage/file_header.h"
#include "core/storage/page_file.h"
#include "core/storage/page_journal.h"
#include "core/storage/record_codec.h"
#include "core/storage/snapshot_records.h"
#include "core/storage/statistics_section.h"
#include "platform/file.h"
#include "tests/core/storage_test_util.h"

namespace lumivale::core {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes archive_of_string(const std::string& s) {
  ArchiveWriter w;
  StringRef ref = w.add_string(s);
  std::size_t root = w.reserve(kStringEntrySize, 4);
  w.put_string(root, ref);
  return w.finish();
}

TEST(lmvb_golden, StringEntries) {
  EXPECT_EQ(archive_of_string(""), Bytes(8, 0xFF));
  EXPECT_EQ(archive_of_string("abc"), (Bytes{0x61, 0x62, 0x63, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(archive_of_string("abcdefgh"), (Bytes{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}));

  // Nine bytes go out of line: text at 0, three zero pad bytes, the entry at 12 pointing back 12.
  Bytes nine = archive_of_string("abcdefghi");
  Bytes expected_nine{'a', 'b', 'c',  'd',  'e',  'f',  'g',  'h',  'i',  0,
                      0,   0,   0x89, 0x00, 0x00, 0x00, 0xF4, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(nine, expected_nine);

  std::string hundred(100, 'x');
  Bytes h = archive_of_string(hundred);
  ASSERT_EQ(h.size(), 108u);
  EXPECT_EQ(Bytes(h.begin() + 100, h.end()),
            (Bytes{0xA4, 0x01, 0x00, 0x00, 0x9C, 0xFF, 0xFF, 0xFF}));

  for (const std::string& s : {std::string(), std::string("abc"), std::string("abcdefgh"),
                               std::string("abcdefghi"), hundred, std::string(5000, 'q')}) {
    Bytes a = archive_of_string(s);
    ArchiveReader r(a, "test");
    EXPECT_EQ(r.read_string(r.root(kStringEntrySize)), s);
  }
}

// Short texts the inline form cannot carry (a first byte the reader takes for the out-of-line
// mark, a 0xFF the reader takes for the end) are stored out of line and read back whole; a
// saved file once held such a name and could not be opened again.
TEST(lmvb_golden, ShortTextsTheInlineFormCannotCarryRoundTrip) {
  for (const std::string& s : {std::string("\x80"), std::string("\xBF\x01\x00\x00"),
                               std::string("a\xFF"), std::string("\xFF"),
                               std::string("\xA5xyz\xFFqq"), std::string("\xC0ok")}) {
    Bytes a = archive_of_string(s);
    ArchiveReader r(a, "test");
    EXPECT_EQ(r.read_string(r.root(kStringEntrySize)), s);
  }
  // Ordinary short texts keep the inline form.
  EXPECT_EQ(archive_of_string("\xC3\xA9"), (Bytes{0xC3, 0xA9, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(lmvb_golden, EmptyVectorOffsetIsNotFollowed) {
  ArchiveWriter w;
  VectorRef v = w.add_bytes({});
  std::size_t root = w.reserve(kVectorHeaderSize, 4);
  w.put_vector(root, v);
  Bytes a = w.finish();
  EXPECT_EQ(a, (Bytes{0, 0, 0, 0, 0, 0, 0, 0}));
  // A damaged offset with count 0 is never followed.
  store_u32(a.data(), 0x7FFFFFFF);
  ArchiveReader r(a, "test");
  EXPECT_EQ(r.read_vector(0, 1).count, 0u);
}

// A map from string keys to u64 values: entries of 16 bytes, alignment 8; the header is the root.
Bytes archive_of_hash_map(const std::vector<std::pair<std::string, std::uint64_t>>& entries) {
  ArchiveWriter w;
  std::vector<StringRef> keys;
  std::vector<std::string_view> key_views;
  for (const auto& [k, v] : entries) {
    keys.push_back(w.add_string(k));
    key_views.push_back(k);
  }
  HashMapRef m = w.add_hash_map(key_views, 16, 8, [&](std::size_t i, std::size_t at) {
    w.put_string(at, keys[i]);
    w.put<std::uint64_t>(at + 8, entries[i].second);
  });
  std::size_t root = w.reserve(kHashMapHeaderSize, 4);
  w.put_hash_map(root, m);
  return w.finish();
}

TEST(lmvb_golden, EmptyHashMap) {
  EXPECT_EQ(archive_of_hash_map({}), (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(lmvb_golden, OneEntryHashMap) {
  // Fx hash of "a" is 0xAA44C3C5B8E22AFF: start slot 1 of capacity 2, h2 = 0x55.
  EXPECT_EQ(fx_hash_string("a"), 0xAA44C3C5B8E22AFFULL);
  Bytes a = archive_of_hash_map({{"a", 7}});
  Bytes expected;
  // Slot 1 (first in memory): key "a" inline, value 7.
  Bytes slot1{0x61, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 7, 0, 0, 0, 0, 0, 0, 0};
  expected.insert(expected.end(), slot1.begin(), slot1.end());
  expected.insert(expected.end(), 16, 0);  // slot 0, unused
  Bytes ctrl(31, 0xFF);                    // capacity 2: probe width 16, 31 control bytes
  ctrl[1] = 0x55;
  ctrl[3] = 0x55;  // the mirror of slot 1
  expected.insert(expected.end(), ctrl.begin(), ctrl.end());
  expected.push_back(0);  // pad to the header's alignment
  Bytes header{0xE0, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 2, 0, 0, 0};
  expected.insert(expected.end(), header.begin(), header.end());
  EXPECT_EQ(a, expected);
}

TEST(lmvb_golden, HashMapCapacities) {
  struct Case {
    std::size_t count;
    std::uint32_t capacity;
    std::size_t control_bytes;
  };
  for (const Case& c :
       {Case{1, 2, 31}, Case{7, 8, 31}, Case{8, 9, 31}, Case{15, 17, 47}, Case{100, 114, 143}}) {
    SCOPED_TRACE(c.count);
    std::vector<std::pair<std::string, std::uint64_t>> entries;
    for (std::size_t i = 0; i < c.count; ++i) {
      entries.emplace_back(i % 2 ? "key number " + std::to_string(i) : "k" + std::to_string(i), i);
    }
    EXPECT_EQ(hash_map_capacity(c.count), c.capacity);
    EXPECT_EQ(hash_map_control_bytes(c.capacity), c.control_bytes);
    Bytes a = archive_of_hash_map(entries);
    ArchiveReader r(a, "test");
    std::size_t root = r.root(kHashMapHeaderSize);
    EXPECT_EQ(r.read<std::uint32_t>(root + 4), c.count);
    EXPECT_EQ(r.read<std::uint32_t>(root + 8), c.capacity);
    const std::size_t ctrl = root + r.read<std::int32_t>(root);
    // The control bytes end where the header's padding begins.
    EXPECT_EQ(align_up(ctrl + c.control_bytes, 4), root);

    std::vector<std::size_t> slots = r.read_hash_map(root, 16);
    ASSERT_EQ(slots.size(), c.count);
    std::vector<std::uint64_t> seen;
    for (std::size_t at : slots) {
      std::string key(r.read_string(at));
      std::uint64_t value = r.read<std::uint64_t>(at + 8);
      EXPECT_EQ(key, entries[value].first);
      seen.push_back(value);
      // Each used slot carries its key's top seven hash bits, mirrored past the capacity.
      std::size_t slot = (ctrl - at) / 16 - 1;
      auto h2 = static_cast<std::uint8_t>(fx_hash_string(key) >> 57);
      EXPECT_EQ(a[ctrl + slot], h2);
      if (slot < c.control_bytes - c.capacity) {
        EXPECT_EQ(a[ctrl + c.capacity + slot], h2);
      }
    }
    std::sort(seen.begin(), seen.end());
    for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(seen[i], i);
  }
}

// Ordered map with string keys and 40-byte values (alignment 8) holding a u64 at +8.
Bytes archive_of_ordered_map(std::size_t n) {
  ArchiveWriter w;
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < n; ++i)
    keys.push_back("k" + std::string(1, char('a' + i % 26)) + std::to_string(i / 26));
  std::sort(keys.begin(), keys.end());
  std::vector<StringRef> refs;
  for (const std::string& k : keys) refs.push_back(w.add_string(k));
  OrderedMapRef m = w.add_ordered_map(n, OrderedMapNodeLayout{40, 8},
                                      [&](std::size_t i, std::size_t key_at, std::size_t value_at) {
                                        w.put_string(key_at, refs[i]);
                                        w.put<std::uint64_t>(value_at + 8, i);
                                      });
  std::size_t root = w.reserve(kVectorHeaderSize, 4);
  w.put_ordered_map(root, m);
  return w.finish();
}

TEST(lmvb_golden, OrderedMapNodes) {
  OrderedMapNodeLayout layout{40, 8};
  EXPECT_EQ(layout.leaf_size(), 256u);
  EXPECT_EQ(layout.inner_size(), 272u);
  EXPECT_EQ(layout.value_pos(0), 48u);
  EXPECT_EQ(layout.tail_pos(), 248u);

  // Five entries: one leaf of count 5 at 0, then the header pointing back 256.
  Bytes five = archive_of_ordered_map(5);
  ASSERT_EQ(five.size(), 264u);
  EXPECT_EQ(five[0], 0);
  EXPECT_EQ(load_u32(five.data() + 248), 5u);
  EXPECT_EQ(Bytes(five.begin() + 256, five.end()), (Bytes{0x00, 0xFF, 0xFF, 0xFF, 5, 0, 0, 0}));

  // Six entries: a leaf with the smallest key, then a full inner node whose first child points
  // back to it and whose other children are absent.
  Bytes six = archive_of_ordered_map(6);
  ASSERT_EQ(six.size(), 256u + 272u + 8u);
  EXPECT_EQ(six[0], 0);
  EXPECT_EQ(load_u32(six.data() + 248), 1u);
  EXPECT_EQ(six[256], 1);
  EXPECT_EQ(static_cast<std::int32_t>(load_u32(six.data() + 256 + 248)), -504);
  for (int c = 1; c < 6; ++c) EXPECT_EQ(load_u32(six.data() + 256 + 248 + 4 * c), 1u);
  EXPECT_EQ(static_cast<std::int32_t>(load_u32(six.data() + 528)), -272);
  EXPECT_EQ(load_u32(six.data() + 532), 6u);

  Bytes empty = archive_of_ordered_map(0);
  EXPECT_EQ(empty, (Bytes{1, 0, 0, 0, 0, 0, 0, 0}));

  for (std::size_t n : {0, 1, 5, 6, 7, 36, 37, 250}) {
    SCOPED_TRACE(n);
    Bytes a = archive_of_ordered_map(n);
    ArchiveReader r(a, "test");
    auto entries = r.read_ordered_map(r.root(kVectorHeaderSize), layout);
    ASSERT_EQ(entries.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_EQ(r.read<std::uint64_t>(entries[i].second + 8), i);
      if (i > 0) {
        EXPECT_LT(r.read_string(entries[i - 1].first), r.read_string(entries[i].first));
      }
    }
  }
}

TEST(lmvb_golden, SnapshotNodeArchive) {
  EXPECT_EQ(encode_snapshot_node(5, {}, {}, 0),
            (Bytes{5,    0,    0,    0,    0, 0, 0, 0, 0xF8, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0,
                   0xF0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0,    0,    0,    0,    0, 0, 0, 0}));

  const std::vector<std::uint32_t> labels{0, 3};
  const Bytes props{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
  const Bytes expected{
      0,    0,    0,    0,    3,    0,    0,    0,   // label ids
      0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0,   // property bytes, one pad byte
      9,    0,    0,    0,    0,    0,    0,    0,   // id
      0xE8, 0xFF, 0xFF, 0xFF, 2,    0,    0,    0,   // labels: offset -24, count 2
      0xE8, 0xFF, 0xFF, 0xFF, 7,    0,    0,    0,   // properties: offset -24, count 7
      2,    0,    0,    0,    0,    0,    0,    0};  // property_count, padding
  Bytes a = encode_snapshot_node(9, labels, props, 2);
  EXPECT_EQ(a, expected);
  StoredNode n = decode_snapshot_node(a);
  EXPECT_EQ(n, (StoredNode{9, labels, props, 2}));
}

TEST(lmvb_golden, SnapshotEdgeArchive) {
  const Bytes expected{4,    0,    0,    0,    0, 0, 0, 0,  // id
                       7,    0,    0,    0,    0, 0, 0, 0,  // type, padding
                       1,    0,    0,    0,    0, 0, 0, 0,  // source
                       2,    0,    0,    0,    0, 0, 0, 0,  // target
                       0xE0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0,  // empty properties pointing at 0
                       0,    0,    0,    0,    0, 0, 0, 0};
  Bytes a = encode_snapshot_edge(4, 7, 1, 2, {}, 0);
  EXPECT_EQ(a, expected);
  EXPECT_EQ(decode_snapshot_edge(a), (StoredEdge{4, 7, 1, 2, {}, 0}));

  StoredEdge with_props{10, 2, 3, 4, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}, 3};
  Bytes b = encode_snapshot_edge(with_props);
  EXPECT_EQ(b.size(), 16u + 48u);
  EXPECT_EQ(decode_snapshot_edge(b), with_props);
}

TEST(lmvb_golden, MetaSectionsRoundTrip) {
  SnapshotHeader h{{"Person", "name", "KNOWS", "a label longer than eight"}, 17, 4};
  EXPECT_EQ(decode_snapshot_header(encode_snapshot_header(h)), h);

  std::vector<IndexDef> idx{{"by_name", "Person", "name"},
                            {"composite", "Person", std::string("a\x1F") + "b"},
                            {"type_only", "KNOWS", ""}};
  Bytes ia = encode_index_defs(idx);
  EXPECT_EQ(decode_index_defs(ia, "section 1"), idx);
  // The empty property of a type-only index is eight 0xFF bytes in the last element.
  EXPECT_EQ(Bytes(ia.end() - 8 - 8, ia.end() - 8), Bytes(8, 0xFF));

  std::vector<ConstraintDef> cons{{"u", "Person", "name", "unique"},
                                  {"t", "KNOWS", "since", "rel_type:LOCAL DATETIME"}};
  EXPECT_EQ(decode_constraint_defs(encode_constraint_defs(cons)), cons);

  std::vector<VectorIndexDef> vec{{"v", "Doc", "embedding", 128, "cosine", 16, 200, 50, 42, 1}};
  Bytes va = encode_vector_index_defs(vec);
  EXPECT_EQ(decode_vector_index_defs(va), vec);

  std::vector<FulltextIndexDef> ft{{"ft", {"Doc", "Page"}, {"title", "body text"}, "english"}};
  EXPECT_EQ(decode_fulltext_index_defs(encode_fulltext_index_defs(ft)), ft);

  std::vector<PointIndexDef> pts{{"p", "Place", "location"}};
  EXPECT_EQ(decode_point_index_defs(encode_point_index_defs(pts), "section 7"), pts);
  EXPECT_TRUE(decode_point_index_defs(encode_point_index_defs({}), "section 8").empty());
}

TEST(lmvb_golden, StatisticsSectionLayout) {
  // One label "A" (Fx hash 0xC676353893C3867D: slot 1, h2 0x63), no types, no properties.
  StatisticsSection one{10, 20, {{"A", {3, 1.5}}}, {}, {}, 1};
  Bytes expected{'A', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,   // slot 1: key
                 3,   0,    0,    0,    0,    0,    0,    0,      // node_count
                 0,   0,    0,    0,    0,    0,    0xF8, 0x3F};  // avg_degree 1.5
  expected.insert(expected.end(), 24, 0);                         // slot 0, unused
  Bytes ctrl(31, 0xFF);
  ctrl[1] = ctrl[3] = 0x63;
  expected.insert(expected.end(), ctrl.begin(), ctrl.end());
  expected.push_back(0);  // pad to the root's alignment of 8
  Bytes root{10,   0,    0,    0,    0, 0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0,  // counts
             0xD0, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 2,  0, 0, 0,   // labels: -48, 1 entry, capacity 2
             1,    0,    0,    0,    0, 0, 0, 0, 0,  0, 0, 0,   // no relationship types
             1,    0,    0,    0,    0, 0, 0, 0, 0,  0, 0, 0,   // no properties
             0,    0,    0,    0,    1, 0, 0, 0, 0,  0, 0, 0};  // padding, generation 1
  expected.insert(expected.end(), root.begin(), root.end());
  EXPECT_EQ(encode_statistics(one), expected);
  EXPECT_EQ(decode_statistics(expected), one);

  StatisticsSection full;
  full.node_count = 1000;
  full.edge_count = 5;
  full.generation = 3;
  for (int i = 0; i < 9; ++i)
    full.labels.push_back({"Label" + std::to_string(i), {std::uint64_t(i), 0.25 * i}});
  full.edge_types = {{"KNOWS", {5, 2, 3}}, {"A_RATHER_LONG_TYPE_NAME", {1, 1, 1}}};
  StoredPropertyStats p;
  p.non_null_count = 7;
  p.distinct_count = 4;
  p.histogram = StoredHistogram{
      {StatValue(false), StatValue(std::int64_t{-4}), StatValue(2.5),
       StatValue(std::string("short")), StatValue(std::string("a boundary longer than eight"))},
      1.4,
      4};
  p.min = StatValue(false);
  p.max = StatValue(std::string("the largest value, out of line"));
  full.properties = {
      {"name", p},
      {"age", StoredPropertyStats{3, 3, std::nullopt, StatValue(std::int64_t{1}), StatValue(9.0)}}};
  StatisticsSection back = decode_statistics(encode_statistics(full));
  auto sorted = [](auto v) {
    std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return v;
  };
  EXPECT_EQ(back.node_count, 1000u);
  EXPECT_EQ(back.generation, 3u);
  EXPECT_EQ(sorted(back.labels), sorted(full.labels));
  EXPECT_EQ(sorted(back.edge_types), sorted(full.edge_types));
  EXPECT_EQ(sorted(back.properties), sorted(full.properties));
  EXPECT_EQ(decode_statistics(encode_statistics(StatisticsSection{})), StatisticsSection{});
}

TEST(lmvb_golden, FileHeaderLayout) {
  EXPECT_EQ(crc32(Bytes{'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0xCBF43926u);
  FileHeader f{3, 2, 0xAABBCCDD, 9, 1, 0x1122334455667788ULL};
  auto h = encode_file_header(f);
  EXPECT_EQ(Bytes(h.begin(), h.begin() + 8), (Bytes{'L', 'M', 'V', 'B', 6, 0, 0, 0}));
  EXPECT_EQ(load_u64(h.data() + 8), 3u);
  EXPECT_EQ(load_u64(h.data() + 16), 2u);
  EXPECT_EQ(load_u32(h.data() + 24), 0xAABBCCDDu);
  EXPECT_EQ(load_u32(h.data() + 28), 0u);
  EXPECT_EQ(load_u64(h.data() + 32), 9u);
  EXPECT_EQ(load_u32(h.data() + 40), 0u);
  EXPECT_EQ(load_u64(h.data() + 44), 1u);
  EXPECT_EQ(load_u64(h.data() + 52), 0x1122334455667788ULL);
  EXPECT_EQ(load_u32(h.data() + 60), crc32(std::span<const std::uint8_t>(h.data(), 60)));
  EXPECT_TRUE(std::all_of(h.begin() + 64, h.end(), [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(check_file_header(h), f);

  // Older versions: the CRC sits behind the last field they have; later fields read as 0.
  struct Old {
    std::uint32_t version;
    std::size_t crc_at;
    FileHeader expected;
  };
  for (const Old& o :
       {Old{1, 28, {3, 2, 0xAABBCCDD, 0, 0, 0}}, Old{2, 28, {3, 2, 0xAABBCCDD, 0, 0, 0}},
        Old{3, 40, {3, 2, 0xAABBCCDD, 9, 0, 0}}, Old{4, 40, {3, 2, 0xAABBCCDD, 9, 0, 0}},
        Old{5, 52, {3, 2, 0xAABBCCDD, 9, 1, 0}}}) {
    SCOPED_TRACE(o.version);
    auto old = h;
    store_u32(old.data() + 4, o.version);
    store_u32(old.data() + o.crc_at, crc32(std::span<const std::uint8_t>(old.data(), o.crc_at)));
    EXPECT_EQ(check_file_header(old), o.expected);
  }
}

TEST(lmvb_golden, RecordCodec) {
  Bytes zeros63(63, 0);
  Bytes r63 = encode_record(zeros63);
  ASSERT_EQ(r63.size(), 64u);
  EXPECT_EQ(r63[0], 0);
  EXPECT_EQ(decode_record(r63), zeros63);

  Bytes zeros1000(1000, 0);
  Bytes r1000 = encode_record(zeros1000);
  ASSERT_GT(r1000.size(), 5u);
  EXPECT_LT(r1000.size(), 100u);
  EXPECT_EQ(Bytes(r1000.begin(), r1000.begin() + 5), (Bytes{1, 0xE8, 0x03, 0x00, 0x00}));
  EXPECT_EQ(decode_record(r1000), zeros1000);

  std::mt19937 rng(5);
  Bytes random100(100);
  for (auto& b : random100) b = static_cast<std::uint8_t>(rng());
  Bytes r100 = encode_record(random100);
  ASSERT_EQ(r100.size(), 101u);
  EXPECT_EQ(r100[0], 0);
  EXPECT_EQ(decode_record(r100), random100);

  EXPECT_EQ(decode_record(Bytes{0}), Bytes{});
  EXPECT_EQ(expect_graph_error([&] { decode_record(Bytes{2}); }),
            "decompression error: unknown record flag: 0x02");
  EXPECT_EQ(expect_graph_error([&] {
              decode_record(Bytes{1, 0, 0});
            }),
            "decompression error: expected another byte, found none");
  EXPECT_EQ(expect_graph_error([&] { decode_record(Bytes{}); }),
            "decompression error: empty record");
}

// A payload comes out the same whatever the thread compressed before: on a fresh thread, after
// other payloads, after a payload large enough for the library to clear its table, after many.
TEST(lmvb_golden, RecordCodecDoesNotDependOnTheThreadsHistory) {
  std::mt19937 rng(9);
  std::vector<Bytes> payloads;
  for (int i = 0; i < 300; ++i) {
    Bytes p(64 + rng() % 200, 0);
    for (auto& b : p) {
      if (rng() % 3 == 0) b = static_cast<std::uint8_t>(rng() % 8);
    }
    payloads.push_back(std::move(p));
  }
  std::vector<Bytes> fresh(payloads.size());
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    std::thread([&] { fresh[i] = encode_record(payloads[i]); }).join();
  }
  Bytes large(6000);
  for (auto& b : large) b = static_cast<std::uint8_t>(rng() % 16);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    if (round == 1) encode_record(large);
    if (round == 2) {
      for (int i = 0; i < 20000; ++i) encode_record(payloads[static_cast<std::size_t>(i) % 7]);
    }
    for (std::size_t i = 0; i < payloads.size(); ++i) {
      ASSERT_EQ(encode_record(payloads[i]), fresh[i]) << i;
      EXPECT_EQ(decode_record(fresh[i]), payloads[i]);
    }
  }
}

TEST(lmvb_golden, ThreePageJournal) {
  TempDir dir;
  const auto path = dir.path() / "g.lmvb";
  PageFile pf = PageFile::create(path);
  for (int i = 0; i < 3; ++i) pf.allocate_page(PageKind::kNodeRecords);
  Bytes journal;
  pf.set_flush_hook([&](FlushPoint point, std::size_t) {
    if (point == FlushPoint::kJournalDurable) {
      std::string text = platform::read_file(page_journal_path(path));
      journal.assign(text.begin(), text.end());
    }
  });
  pf.flush();
  ASSERT_EQ(journal.size(), 32u + 3u * 16401u + 4113u + 5u);
  EXPECT_EQ(Bytes(journal.begin(), journal.begin() + 8), (Bytes{'L', 'M', 'W', 'L', 2, 0, 0, 0}));
  EXPECT_EQ(load_u64(journal.data() + 8), 1u);
  EXPECT_EQ(load_u32(journal.data() + 16), 4u);
  EXPECT_EQ(load_u64(journal.data() + 20), 1u);
  EXPECT_EQ(load_u32(journal.data() + 28),
            crc32(std::span<const std::uint8_t>(journal.data(), 28)));
  const std::uint8_t* e = journal.data() + 32;
  for (std::uint64_t i = 0; i < 3; ++i, e += 16401) {
    EXPECT_EQ(e[0], 1);
    EXPECT_EQ(load_u64(e + 1), i);
    EXPECT_EQ(load_u32(e + 9), 16384u);
    EXPECT_EQ(load_u32(e + 13 + 16384), crc32(std::span<const std::uint8_t>(e, 13 + 16384)));
  }
  EXPECT_EQ(e[0], 2);
  EXPECT_EQ(load_u64(e + 1), 0u);
  EXPECT_EQ(load_u32(e + 9), 4096u);
  e += 4113;
  EXPECT_EQ(Bytes(e, e + 5), (Bytes{0xFF, 0x00, 0x00, 0x00, 0xFF}));
  // The flush finished: the journal is gone and the file holds the three pages.
  EXPECT_FALSE(std::filesystem::exists(page_journal_path(path)));
  EXPECT_EQ(std::filesystem::file_size(path), 4096u + 3u * 16384u);
}

}  // namespace
}  // namespace lumivale::core
