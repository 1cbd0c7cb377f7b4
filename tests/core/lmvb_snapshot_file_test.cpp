// Whole snapshot files at the record level: written through the temporary file and read back with
// the same records, locations and sections; placement rules; the meta page's limits; and the
// loader's checks (missing meta page, memory limit, damaged sections and property bytes).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/graph/compact_props.h"
#include "core/graph/graph_error.h"
#include "core/storage/database_lock.h"
#include "core/storage/memory_limit.h"
#include "core/storage/page_file.h"
#include "core/storage/page_journal.h"
#include "core/storage/record_codec.h"
#include "core/storage/record_placement.h"
#include "core/storage/snapshot_file.h"
#include "core/storage/user_catalogue_file.h"
#include "platform/file.h"
#include "tests/core/storage_test_util.h"

namespace lumivale::core {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Sections = std::array<Bytes, kMetaSectionCount>;

CompactProps props_for(std::uint64_t i) {
  CompactProps p;
  p.insert(1, PropertyValue(static_cast<std::int64_t>(i)));
  if (i % 3 == 0) p.insert(2, PropertyValue("name " + std::to_string(i)));
  if (i % 5 == 0) p.insert(3, PropertyValue(std::string(2000 + i % 7, 'x')));  // compressible
  return p;
}

Sections sections_with(const SnapshotHeader& header) {
  Sections s;
  s[0] = encode_snapshot_header(header);
  s[1] = encode_index_defs(std::vector<IndexDef>{{"by_name", "Person", "name"}});
  s[3] = encode_constraint_defs(std::vector<ConstraintDef>{{"u", "Person", "name", "unique"}});
  s[4] = encode_index_defs({});
  s[5] = encode_vector_index_defs({});
  s[6] = encode_fulltext_index_defs(
      std::vector<FulltextIndexDef>{{"ft", {"Person"}, {"name"}, "standard"}});
  s[7] = encode_point_index_defs(std::vector<PointIndexDef>{{"p", "Place", "at"}});
  s[8] = encode_point_index_defs({});
  return s;
}

class lmvb_snapshot_file : public ::testing::Test {
 protected:
  void TearDown() override {
    set_memory_limit(0);
    set_working_set_reader_for_testing(nullptr);
  }

  // Writes `nodes` nodes and twice as many relationships; returns their locations.
  void write(std::size_t nodes, const Bytes& catalogue = {}) {
    SnapshotFileWriter w(path_);
    for (std::uint64_t i = 0; i < nodes; ++i) {
      CompactProps p = props_for(i);
      std::vector<std::uint32_t> labels{static_cast<std::uint32_t>(i % 2)};
      node_locs_.push_back(w.add_node(i, labels, p.bytes(), p.count()));
    }
    for (std::uint64_t i = 0; i < 2 * nodes; ++i) {
      CompactProps p = i % 2 ? CompactProps() : props_for(i);
      edge_locs_.push_back(w.add_edge(i, 4, i % nodes, (i * 7) % nodes, p.bytes(), p.count()));
    }
    w.commit(sections_with(header_), catalogue, 99);
  }

  TempDir dir_;
  fs::path path_ = dir_.path() / "g.lmvb";
  SnapshotHeader header_{{"Person", "City", "id", "name", "KNOWS"}, 500, 1000};
  std::vector<RecordLocation> node_locs_, edge_locs_;
};

TEST_F(lmvb_snapshot_file, WritesAndReadsEveryRecord) {
  write(500, Bytes{1, 2, 3});
  EXPECT_FALSE(fs::exists(database_temp_path(path_)));
  SnapshotContents c = read_snapshot_file(path_);
  EXPECT_EQ(c.header, header_);
  EXPECT_EQ(c.page_file.checkpoint_lsn(), 99u);
  ASSERT_EQ(c.nodes.size(), 500u);
  ASSERT_EQ(c.edges.size(), 1000u);
  for (std::uint64_t i = 0; i < 500; ++i) {
    CompactProps p = props_for(i);
    EXPECT_EQ(c.nodes[i].record.id, i);
    EXPECT_EQ(std::vector<std::uint32_t>(c.nodes[i].record.labels.begin(),
                                         c.nodes[i].record.labels.end()),
              std::vector<std::uint32_t>{static_cast<std::uint32_t>(i % 2)});
    EXPECT_EQ(c.nodes[i].record.properties, p);
    EXPECT_EQ(c.nodes[i].location, node_locs_[i]);
  }
  for (std::uint64_t i = 0; i < 1000; ++i) {
    EXPECT_EQ(c.edges[i].record.id, i);
    EXPECT_EQ(c.edges[i].record.target, (i * 7) % 500);
    EXPECT_EQ(c.edges[i].location, edge_locs_[i]);
  }
  EXPECT_EQ(c.property_indexes, (std::vector<IndexDef>{{"by_name", "Person", "name"}}));
  EXPECT_EQ(c.constraints.size(), 1u);
  EXPECT_EQ(c.fulltext_indexes.size(), 1u);
  EXPECT_EQ(c.point_indexes.size(), 1u);
  EXPECT_FALSE(c.statistics.has_value());
  EXPECT_EQ(c.user_catalog, (Bytes{1, 2, 3}));
  // Pages in allocation order: node pages, relationship pages, the meta page, the catalogue.
  EXPECT_EQ(page_kind(c.page_file.page(0)), 1);
  EXPECT_EQ(c.page_file.catalog_page(), c.page_file.page_count() - 1);
  EXPECT_EQ(c.page_file.meta_page(), c.page_file.page_count() - 2);
}

TEST_F(lmvb_snapshot_file, EmptyGraphHasOnlyTheMetaPage) {
  write(0);
  PageFile pf = PageFile::open(path_);
  EXPECT_EQ(pf.page_count(), 1u);
  EXPECT_EQ(pf.meta_page(), 0u);
  EXPECT_EQ(pf.catalog_page(), 0u);
  write(0, Bytes{7});
  EXPECT_EQ(PageFile::open(path_).catalog_page(), 1u);
}

TEST_F(lmvb_snapshot_file, OversizedRecordFailsAndLeavesTheFileAlone) {
  write(3);
  const std::string before = platform::read_file(path_);
  {
    SnapshotFileWriter w(path_);
    std::mt19937 rng(1);
    CompactProps p;
    std::string noise(20000, ' ');
    for (char& ch : noise) ch = static_cast<char>('a' + rng() % 26);
    p.insert(1, PropertyValue(noise));
    std::string text = expect_graph_error([&] { w.add_node(1, {}, p.bytes(), p.count()); });
    EXPECT_EQ(text.rfind("record too large: ", 0), 0u) << text;
    EXPECT_NE(text.find("exceeds page capacity of 16316 bytes"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(database_temp_path(path_)));
  EXPECT_EQ(platform::read_file(path_), before);
}

TEST_F(lmvb_snapshot_file, MetaPageLimits) {
  TempDir d;
  PageFile pf = PageFile::create(d.path() / "m.lmvb");
  Sections big;
  std::vector<std::string> names;
  std::mt19937 rng(3);
  for (int i = 0; i < 2000; ++i) names.push_back("name-" + std::to_string(rng()));
  big[0] = encode_snapshot_header({names, 0, 0});
  EXPECT_EQ(expect_graph_error([&] { write_meta_page(pf, big); }).rfind("record too large: ", 0),
            0u);
  Sections full = sections_with(header_);
  std::vector<IndexDef> many;
  for (int i = 0; i < 800; ++i) many.push_back({"index " + std::to_string(rng()), "L", "p"});
  full[1] = encode_index_defs(many);
  full[4] = full[1];
  const std::string text = expect_graph_error([&] { write_meta_page(pf, full); });
  EXPECT_EQ(text.rfind("page ", 0), 0u) << text;
  EXPECT_NE(text.find(" is full"), std::string::npos) << text;
}

TEST_F(lmvb_snapshot_file, PlacementReusesRoomAndFreesEmptyPages) {
  TempDir d;
  PageFile pf = PageFile::create(d.path() / "p.lmvb");
  std::optional<std::uint64_t> node_hint, edge_hint;
  const Bytes rec(5000, 1);
  RecordLocation a = append_record(pf, rec, PageKind::kNodeRecords, node_hint);
  RecordLocation b = append_record(pf, rec, PageKind::kNodeRecords, node_hint);
  RecordLocation c = append_record(pf, rec, PageKind::kNodeRecords, node_hint);
  RecordLocation e = append_record(pf, rec, PageKind::kNodeRecords, node_hint);  // page 1
  EXPECT_EQ((std::vector<std::uint64_t>{a.page_id, b.page_id, c.page_id, e.page_id}),
            (std::vector<std::uint64_t>{0, 0, 0, 1}));
  // A relationship never lands in a node page.
  RecordLocation r = place_record(pf, Bytes(10, 2), PageKind::kEdgeRecords, edge_hint);
  EXPECT_EQ(r.page_id, 2u);
  // Retiring every record of page 0 frees it; the next allocation of any kind reuses it.
  node_hint = 0;
  for (RecordLocation loc : {a, b, c}) retire_location(pf, loc, node_hint, edge_hint);
  EXPECT_EQ(page_kind(pf.page(0)), 4);
  EXPECT_FALSE(node_hint.has_value());
  // place_record: the hint first, then the first page with room, then the free page.
  node_hint.reset();
  RecordLocation f = place_record(pf, rec, PageKind::kNodeRecords, node_hint);
  EXPECT_EQ(f.page_id, 1u);
  EXPECT_EQ(place_record(pf, rec, PageKind::kNodeRecords, node_hint).page_id, 1u);
  EXPECT_EQ(place_record(pf, rec, PageKind::kNodeRecords, node_hint).page_id, 0u);
  EXPECT_EQ(expect_graph_error([&] {
              retire_location(pf, {9, 0}, node_hint, edge_hint);
            }),
            "page 9 not found");
  EXPECT_EQ(expect_graph_error([&] {
              retire_location(pf, {1, 40}, node_hint, edge_hint);
            }),
            "page 1 not found");
}

TEST_F(lmvb_snapshot_file, StaleJournalOfTheOldFileIsSettledBeforeTheRename) {
  write(10);
  // A complete journal beside P whose deletion failed: after the new file replaces P it must not
  // be replayed over it.
  {
    PageFile pf = PageFile::open(path_);
    insert_record(pf.page_mut(0), Bytes(10, 9));
    Bytes journal;
    pf.set_flush_hook([&](FlushPoint p, std::size_t) {
      if (p == FlushPoint::kJournalDurable) {
        std::string s = platform::read_file(page_journal_path(path_));
        journal.assign(s.begin(), s.end());
      }
    });
    pf.flush();
    platform::File f =
        platform::File::open(page_journal_path(path_), platform::OpenMode::kTruncate);
    f.write_all(std::as_bytes(std::span(journal)));
  }
  write(20);
  EXPECT_FALSE(fs::exists(page_journal_path(path_)));
  replay_page_journal(path_);
  EXPECT_EQ(read_snapshot_file(path_).nodes.size(), 20u);
}

TEST_F(lmvb_snapshot_file, LoaderChecks) {
  // Header only: no meta page.
  PageFile::create(path_).flush();
  EXPECT_EQ(expect_graph_error([&] { read_snapshot_file(path_); }), "page 0 not found");
  {
    PageFile pf = PageFile::open(path_);
    pf.allocate_page(PageKind::kMeta);
    pf.set_meta_page(5);
    pf.flush();
  }
  EXPECT_EQ(expect_graph_error([&] { read_snapshot_file(path_); }), "page 5 not found");
  {
    PageFile pf = PageFile::open(path_);
    pf.set_meta_page(0);
    pf.flush();
  }
  EXPECT_EQ(expect_graph_error([&] { read_snapshot_file(path_); }), "page 0 not found");

  // Only slot 0: the records load, every other section is empty.
  {
    PageFile pf = PageFile::create(path_);
    std::uint64_t meta = pf.allocate_page(PageKind::kMeta);
    insert_record(pf.page_mut(meta), encode_record(encode_snapshot_header(header_)));
    pf.set_meta_page(meta);
    pf.set_catalog_page(meta);  // not a catalogue page: no catalogue
    pf.flush();
  }
  SnapshotContents c = read_snapshot_file(path_);
  EXPECT_EQ(c.header, header_);
  EXPECT_TRUE(c.property_indexes.empty() && c.constraints.empty() && c.text_indexes.empty());
  EXPECT_TRUE(c.user_catalog.empty());

  // Tombstoned slot 0.
  {
    PageFile pf = PageFile::open(path_);
    tombstone_record(pf.page_mut(0), 0, 0);
    pf.flush();
  }
  EXPECT_EQ(expect_graph_error([&] { read_snapshot_file(path_); }),
            "slot 0 on page 0 is tombstoned");
}

TEST_F(lmvb_snapshot_file, DamagedSectionsAndProperties) {
  write(4);
  auto rewrite_section = [&](std::uint16_t slot, const Bytes& payload) {
    // Rebuild the meta page with one section replaced.
    SnapshotContents c = read_snapshot_file(path_);
    PageFile& pf = c.page_file;
    const std::uint64_t meta = pf.meta_page();
    Sections s;
    for (std::uint16_t i = 0; i < kMetaSectionCount; ++i) {
      s[i] = decode_record(read_record(pf.page(meta), meta, i));
    }
    s[slot] = payload;
    pf.free_page(meta);
    write_meta_page(pf, s);
    pf.flush();
  };
  rewrite_section(4, Bytes{1, 2, 3});  // undecodable: read as empty
  rewrite_section(3, Bytes(7, 0xEE));
  rewrite_section(2, encode_statistics(StatisticsSection{4, 8, {{"Person", {4, 2.0}}}, {}, {}, 1}));
  EXPECT_EQ(read_snapshot_file(path_).statistics->labels.size(), 1u);
  rewrite_section(2, Bytes{9, 9});
  SnapshotContents c = read_snapshot_file(path_);
  EXPECT_FALSE(c.statistics.has_value());
  EXPECT_TRUE(c.edge_indexes.empty());
  EXPECT_TRUE(c.constraints.empty());
  EXPECT_EQ(c.property_indexes.size(), 1u);
  rewrite_section(1, Bytes{1, 2, 3});
  EXPECT_EQ(expect_graph_error([&] {
              read_snapshot_file(path_);
            }).rfind("serialization error: section 1: ", 0),
            0u);

  // Property bytes that do not hold their count of entries fail the load.
  {
    SnapshotFileWriter w(path_);
    w.add_node(1, {}, Bytes{0xFF, 0xFF}, 1);
    w.commit(sections_with(header_), {}, 0);
  }
  EXPECT_EQ(expect_graph_error([&] { read_snapshot_file(path_); }).rfind("invalid format: ", 0),
            0u);
}

TEST_F(lmvb_snapshot_file, MemoryLimitStopsTheLoadAtItsFirstCheck) {
  write(50);
  static int samples = 0;
  samples = 0;
  set_working_set_reader_for_testing([]() -> std::optional<std::uint64_t> {
    ++samples;
    return std::uint64_t{1} << 30;
  });
  set_memory_limit(std::uint64_t{1} << 29);
  EXPECT_EQ(expect_graph_error([&] { read_snapshot_file(path_); }),
            "memory limit exceeded: using 1.00 GB, limit is 512.0 MB");
  EXPECT_EQ(samples, 1);
  set_memory_limit(std::uint64_t{1} << 31);
  EXPECT_EQ(read_snapshot_file(path_).nodes.size(), 50u);
  EXPECT_GE(samples, 1 + 2 + 1);
}

}  // namespace
}  // namespace lumivale::core

namespace lumivale::core {
namespace {

TEST_F(lmvb_snapshot_file, UserCatalogueIsWrittenInPlace) {
  write(10);
  const std::uint64_t pages = PageFile::open(path_).page_count();
  write_user_catalogue(path_, Bytes{1, 2, 3});
  {
    SnapshotContents c = read_snapshot_file(path_);
    EXPECT_EQ(c.user_catalog, (Bytes{1, 2, 3}));
    EXPECT_EQ(c.page_file.catalog_page(), pages);
    EXPECT_EQ(c.page_file.page_count(), pages + 1);
    EXPECT_EQ(c.page_file.checkpoint_lsn(), 99u);
    EXPECT_EQ(c.nodes.size(), 10u);
  }
  // The second write reuses the page.
  write_user_catalogue(path_, Bytes(5000, 4));
  SnapshotContents c = read_snapshot_file(path_);
  EXPECT_EQ(c.user_catalog, Bytes(5000, 4));
  EXPECT_EQ(c.page_file.page_count(), pages + 1);
  EXPECT_FALSE(fs::exists(page_journal_path(path_)));
  std::mt19937 rng(9);
  Bytes noise(20000);
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
  const std::string before = platform::read_file(path_);
  EXPECT_EQ(expect_graph_error([&] { write_user_catalogue(path_, noise); }),
            "page " + std::to_string(pages) + " is full");
  EXPECT_EQ(platform::read_file(path_), before);
}

}  // namespace
}  // namespace lumivale::core
