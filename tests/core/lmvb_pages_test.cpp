// Slotted pages and the PageFile image: record placement, tombstones, page reuse, flushing and
// reopening.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/storage/byte_io.h"
#include "core/storage/page.h"
#include "core/storage/page_file.h"
#include "core/storage/page_journal.h"
#include "platform/file.h"
#include "tests/core/storage_test_util.h"

namespace lumivale::core {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(lmvb_pages, InsertReadTombstone) {
  Page page;
  init_page(page, 3, PageKind::kNodeRecords);
  EXPECT_EQ(page_id(page), 3u);
  EXPECT_EQ(page_kind(page), 1);
  EXPECT_EQ(page_free_start(page), 64);
  EXPECT_EQ(page_free_end(page), 16384);

  const Bytes a(10, 0xAA), b(20, 0xBB);
  EXPECT_EQ(insert_record(page, a), 0);
  EXPECT_EQ(page_free_start(page), 68);
  EXPECT_EQ(page_free_end(page), 16384 - 10);
  EXPECT_EQ(insert_record(page, b), 1);
  EXPECT_EQ(page_slot(page, 1).offset, 16384 - 30);
  EXPECT_EQ(Bytes(read_record(page, 3, 0).begin(), read_record(page, 3, 0).end()), a);
  EXPECT_EQ(Bytes(read_record(page, 3, 1).begin(), read_record(page, 3, 1).end()), b);

  // A tombstone keeps the slot and its length; space is not reclaimed and slots never shift.
  const std::size_t free_before = page_free_space(page);
  tombstone_record(page, 3, 0);
  EXPECT_TRUE(page_slot(page, 0).tombstoned());
  EXPECT_EQ(page_slot(page, 0).length, 10);
  EXPECT_EQ(page_free_space(page), free_before);
  EXPECT_EQ(page_live_slots(page), 1u);
  EXPECT_EQ(insert_record(page, a), 2);
  EXPECT_EQ(expect_graph_error([&] { read_record(page, 3, 0); }), "slot 0 on page 3 is tombstoned");
  EXPECT_EQ(Bytes(read_record(page, 3, 1).begin(), read_record(page, 3, 1).end()), b);
  EXPECT_EQ(expect_graph_error([&] { tombstone_record(page, 3, 3); }), "page 3 not found");
}

TEST(lmvb_pages, LargestRecord) {
  Page page;
  init_page(page, 7, PageKind::kNodeRecords);
  EXPECT_EQ(expect_graph_error([&] { insert_record(page, Bytes(kMaxRecordSize + 1, 1)); }),
            "page 7 is full");
  EXPECT_EQ(page_slot_count(page), 0);  // unchanged
  EXPECT_EQ(insert_record(page, Bytes(kMaxRecordSize, 1)), 0);
  EXPECT_EQ(kMaxRecordSize, 16316u);
  EXPECT_EQ(page_free_space(page), 0u);
  EXPECT_EQ(expect_graph_error([&] { insert_record(page, Bytes{}); }), "page 7 is full");

  // Empty records fill the directory: 4080 slots, then the page is full.
  Page slots;
  init_page(slots, 1, PageKind::kEdgeRecords);
  for (std::size_t i = 0; i < kMaxSlotsPerPage; ++i) insert_record(slots, Bytes{});
  EXPECT_EQ(page_slot_count(slots), 4080);
  EXPECT_EQ(expect_graph_error([&] { insert_record(slots, Bytes{}); }), "page 1 is full");
}

TEST(lmvb_pages, ChecksumSkipsItsOwnBytes) {
  Page page;
  init_page(page, 0, PageKind::kMeta);
  insert_record(page, Bytes{1, 2, 3});
  const std::uint32_t crc = page_checksum(page);
  page[40] ^= 0xFF;
  page[43] ^= 0x01;
  EXPECT_EQ(page_checksum(page), crc);
  page[39] ^= 0x01;
  EXPECT_NE(page_checksum(page), crc);
}

TEST(lmvb_pages, AllocationReusesLastFreed) {
  TempDir dir;
  PageFile pf = PageFile::create(dir.path() / "a.lmvb");
  for (int i = 0; i < 9; ++i) pf.allocate_page(PageKind::kNodeRecords);
  pf.free_page(3);
  pf.free_page(7);
  EXPECT_EQ(pf.allocate_page(PageKind::kEdgeRecords), 7u);
  EXPECT_EQ(page_kind(pf.page(7)), 2);
  EXPECT_EQ(pf.allocate_page(PageKind::kEdgeRecords), 3u);
  EXPECT_EQ(pf.allocate_page(PageKind::kEdgeRecords), 9u);
  EXPECT_EQ(expect_graph_error([&] { pf.free_page(10); }), "page 10 not found");
  EXPECT_EQ(expect_graph_error([&] { pf.page_mut(10); }), "page 10 not found");
  EXPECT_EQ(expect_graph_error([&] { pf.page(99); }), "page 99 not found");
}

TEST(lmvb_pages, FlushAndReopen) {
  TempDir dir;
  const auto path = dir.path() / "g.lmvb";
  {
    PageFile pf = PageFile::create(path);
    EXPECT_EQ(std::filesystem::file_size(path), 4096u);
    std::uint64_t id = pf.allocate_page(PageKind::kNodeRecords);
    insert_record(pf.page_mut(id), Bytes{9, 8, 7});
    pf.set_meta_page(0);
    pf.set_catalog_page(5);
    pf.set_checkpoint_lsn(77);
    pf.flush();
    EXPECT_EQ(pf.generation(), 1u);
    EXPECT_TRUE(pf.dirty_pages().empty());
  }
  {
    PageFile pf = PageFile::open(path);
    EXPECT_EQ(pf.page_count(), 1u);
    EXPECT_EQ(pf.generation(), 1u);
    EXPECT_EQ(pf.catalog_page(), 5u);
    EXPECT_EQ(pf.checkpoint_lsn(), 77u);
    EXPECT_EQ(page_generation(pf.page(0)), 1u);
    EXPECT_EQ(Bytes(read_record(pf.page(0), 0, 0).begin(), read_record(pf.page(0), 0, 0).end()),
              (Bytes{9, 8, 7}));
    // A flush without dirty pages rewrites only the header: no journal, generation unchanged.
    pf.set_checkpoint_lsn(78);
    bool journaled = false;
    pf.set_flush_hook([&](FlushPoint, std::size_t) { journaled = true; });
    pf.flush();
    EXPECT_FALSE(journaled);
    EXPECT_EQ(pf.generation(), 1u);
    // Changing one page journals and stamps only that page.
    std::uint64_t second = pf.allocate_page(PageKind::kEdgeRecords);
    pf.flush();
    EXPECT_TRUE(journaled);
    EXPECT_EQ(page_generation(pf.page(second)), 2u);
    EXPECT_EQ(page_generation(pf.page(0)), 1u);
  }
  PageFile pf = PageFile::open(path);
  EXPECT_EQ(pf.checkpoint_lsn(), 78u);
  EXPECT_EQ(pf.generation(), 2u);
  EXPECT_EQ(pf.page_count(), 2u);
  EXPECT_FALSE(std::filesystem::exists(page_journal_path(path)));
}

TEST(lmvb_pages, FlushRemovesAStaleJournalBeforeWritingTheHeader) {
  TempDir dir;
  const auto path = dir.path() / "g.lmvb";
  PageFile pf = PageFile::create(path);
  pf.allocate_page(PageKind::kNodeRecords);
  pf.flush();
  // A complete journal whose deletion failed earlier: replaying it later must not bring back an
  // older header over a newer one.
  PageJournalWriter stale(page_journal_path(path), 1);
  stale.add_header(encode_file_header(FileHeader{1, 0, 0, 1, 0, 5}));
  stale.append_commit_record();
  stale.make_durable();
  pf.set_checkpoint_lsn(9);
  pf.flush();
  EXPECT_FALSE(std::filesystem::exists(page_journal_path(path)));
  replay_page_journal(path);
  EXPECT_EQ(PageFile::open(path).checkpoint_lsn(), 9u);
}

TEST(lmvb_pages, UnjournaledFlushWritesTheSameBytes) {
  TempDir dir;
  auto build = [&](const std::filesystem::path& p, bool journaled) {
    PageFile pf = PageFile::create(p);
    for (int i = 0; i < 3; ++i) {
      insert_record(pf.page_mut(pf.allocate_page(PageKind::kNodeRecords)), Bytes(100, i));
    }
    pf.set_meta_page(2);
    journaled ? pf.flush() : pf.flush_unjournaled();
  };
  build(dir.path() / "a.lmvb", true);
  build(dir.path() / "b.lmvb", false);
  EXPECT_EQ(platform::read_file(dir.path() / "a.lmvb"), platform::read_file(dir.path() / "b.lmvb"));
}

}  // namespace
}  // namespace lumivale::core
