// Damaged and foreign database files: each is refused with its exact message, no file is
// changed, and nothing is allocated on the word of a count or length read from the file.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "core/graph/graph_error.h"
#include "core/storage/archive_reader.h"
#include "core/storage/byte_io.h"
#include "core/storage/checksum.h"
#include "core/storage/database_file.h"
#include "core/storage/file_header.h"
#include "core/storage/page.h"
#include "core/storage/page_file.h"
#include "core/storage/record_codec.h"
#include "core/storage/snapshot_records.h"
#include "platform/file.h"
#include "tests/core/storage_test_util.h"

// The largest single allocation made while tracking is on, to show that no size read from a
// file is allocated before it is checked.
namespace {
std::atomic<bool> g_tracking{false};
std::atomic<std::size_t> g_largest{0};

void* tracked_alloc(std::size_t n) {
  if (g_tracking.load(std::memory_order_relaxed)) {
    std::size_t prev = g_largest.load(std::memory_order_relaxed);
    while (n > prev && !g_largest.compare_exchange_weak(prev, n)) {
    }
  }
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t n) { return tracked_alloc(n); }
void* operator new[](std::size_t n) { return tracked_alloc(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
// The nothrow forms must come from the same allocator (std::stable_sort's buffer uses them).
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return tracked_alloc(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace lumivale::core {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Every file of a directory with its bytes.
std::map<std::string, Bytes> snapshot(const fs::path& dir) {
  std::map<std::string, Bytes> out;
  for (const auto& e : fs::directory_iterator(dir)) out[e.path().filename()] = file_bytes(e.path());
  return out;
}

void refresh_header_crc(Bytes& file) {
  std::uint32_t version = load_u32(file.data() + 4);
  std::size_t at = header_crc_offset(version);
  store_u32(file.data() + at, crc32(std::span<const std::uint8_t>(file.data(), at)));
}

class lmvb_bad_files : public ::testing::Test {
 protected:
  // A valid file of four pages: two node pages with records, a meta page and a free page.
  void SetUp() override {
    path_ = dir_.path() / "g.lmvb";
    PageFile pf = PageFile::create(path_);
    for (int p = 0; p < 2; ++p) {
      std::uint64_t id = pf.allocate_page(PageKind::kNodeRecords);
      for (std::uint64_t n = 0; n < 3; ++n) {
        Bytes rec = encode_record(encode_snapshot_node(10 * id + n, {}, {}, 0));
        insert_record(pf.page_mut(id), rec);
      }
    }
    std::uint64_t meta = pf.allocate_page(PageKind::kMeta);
    insert_record(pf.page_mut(meta), encode_record(encode_snapshot_header({{"A"}, 30, 0})));
    pf.set_meta_page(meta);
    pf.free_page(pf.allocate_page(PageKind::kNodeRecords));
    pf.flush();
    good_ = file_bytes(path_);
    ASSERT_EQ(good_.size(), 4096u + 4u * 16384u);
  }

  // Writes `damaged`, opens it (or loads it whole), and returns the error text; the file must
  // stay as written and nothing beyond a small multiple of its size may be allocated.
  std::string open_damaged(const Bytes& damaged, bool load = false) {
    put_file(path_, damaged);
    auto before = snapshot(dir_.path());
    g_largest = 0;
    g_tracking = true;
    std::string text = expect_graph_error([&] {
      if (load) {
        load_database_file(path_);
      } else {
        PageFile::open(path_);
      }
    });
    g_tracking = false;
    EXPECT_LE(g_largest.load(), 2 * damaged.size() + 65536) << text;
    EXPECT_EQ(snapshot(dir_.path()), before) << text;
    return text;
  }

  Bytes with(const std::function<void(Bytes&)>& damage) {
    Bytes b = good_;
    damage(b);
    return b;
  }

  static std::size_t page_at(std::uint64_t id) { return kHeaderSize + id * kPageSize; }

  TempDir dir_;
  fs::path path_;
  Bytes good_;
};

std::string hex8(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", v);
  return buf;
}

TEST_F(lmvb_bad_files, GoodFileOpens) {
  PageFile pf = PageFile::open(path_);
  EXPECT_EQ(pf.page_count(), 4u);
  EXPECT_EQ(pf.meta_page(), 2u);
  EXPECT_EQ(pf.generation(), 1u);
  EXPECT_EQ(pf.free_list(), std::vector<std::uint64_t>{3});
  EXPECT_EQ(decode_snapshot_node(decode_record(read_record(pf.page(1), 1, 2))).id, 12u);
  EXPECT_EQ(file_bytes(path_), good_);
}

TEST_F(lmvb_bad_files, DamagedHeaders) {
  struct Case {
    std::string name;
    std::function<void(Bytes&)> damage;
    std::string message;
  };
  std::vector<Case> cases = {
      {"4095 bytes", [](Bytes& b) { b.resize(4095); }, "invalid format: file too small"},
      {"empty", [](Bytes& b) { b.clear(); }, "invalid format: file too small"},
      {"zero magic", [](Bytes& b) { std::fill(b.begin(), b.begin() + 4, 0); },
       "invalid format: bad magic: expected LMVB, got [0, 0, 0, 0]"},
      {"foreign magic", [](Bytes& b) { b[0] = 'X'; },
       "invalid format: bad magic: expected LMVB, got [88, 77, 86, 66]"},
      {"version 7",
       [](Bytes& b) {
         store_u32(b.data() + 4, 7);
         refresh_header_crc(b);
       },
       "unsupported format version: 7"},
      {"version 0", [](Bytes& b) { store_u32(b.data() + 4, 0); }, "unsupported format version: 0"},
      {"crc itself", [](Bytes& b) { b[60] ^= 1; }, "file header checksum mismatch"},
      {"version 2 with a version-6 layout", [](Bytes& b) { store_u32(b.data() + 4, 2); },
       "file header checksum mismatch"},
      {"one page short", [](Bytes& b) { b.resize(b.size() - 1); }, "page 3 not found"},
      {"page_count 2^40",
       [](Bytes& b) {
         store_u64(b.data() + 8, std::uint64_t{1} << 40);
         refresh_header_crc(b);
       },
       "page 4 not found"},
      {"page_count 2^64-1",
       [](Bytes& b) {
         store_u64(b.data() + 8, ~std::uint64_t{0});
         refresh_header_crc(b);
       },
       "page 4 not found"},
  };
  // Every bit of the fields and zero bytes between 8 and 59 is under the CRC.
  for (std::size_t at : {8, 16, 24, 28, 32, 40, 44, 52, 59}) {
    cases.push_back({"header byte " + std::to_string(at), [at](Bytes& b) { b[at] ^= 0x10; },
                     "file header checksum mismatch"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(open_damaged(with(c.damage)), c.message);
  }
}

TEST_F(lmvb_bad_files, HeaderTailIsNeverRead) {
  put_file(path_, with([](Bytes& b) {
             b[64] = 0xAB;
             b[4095] = 0xCD;
           }));
  EXPECT_EQ(PageFile::open(path_).page_count(), 4u);
}

TEST_F(lmvb_bad_files, DamagedPages) {
  const std::uint32_t stored1 = load_u32(good_.data() + page_at(1) + 40);
  // A flipped bit in the stored CRC: expected is the damaged value, actual the page's own CRC.
  EXPECT_EQ(
      open_damaged(with([](Bytes& b) { b[page_at(1) + 41] ^= 0x04; })),
      "checksum mismatch on page 1: expected " + hex8(stored1 ^ 0x0400) + ", got " + hex8(stored1));

  // A flipped bit in a record: the stored CRC is expected, the damaged page's CRC is got.
  Bytes damaged = with([](Bytes& b) { b[page_at(2) + kPageSize - 3] ^= 0x80; });
  Page p;
  std::copy_n(damaged.begin() + static_cast<std::ptrdiff_t>(page_at(2)), kPageSize, p.begin());
  const std::uint32_t stored2 = load_u32(good_.data() + page_at(2) + 40);
  EXPECT_EQ(open_damaged(damaged), "checksum mismatch on page 2: expected " + hex8(stored2) +
                                       ", got " + hex8(page_checksum(p)));
  EXPECT_NE(page_checksum(p), stored2);
}

// Damage inside a page whose checksum was then made to match, as a foreign writer could produce.
Bytes damage_page(Bytes file, std::uint64_t id, const std::function<void(Page&)>& damage) {
  Page p;
  const auto at = static_cast<std::ptrdiff_t>(kHeaderSize + id * kPageSize);
  std::copy_n(file.begin() + at, kPageSize, p.begin());
  damage(p);
  update_page_checksum(p);
  std::copy(p.begin(), p.end(), file.begin() + at);
  return file;
}

TEST_F(lmvb_bad_files, DamagedRecordsFailTheLoad) {
  EXPECT_EQ(load_database_file(path_).graph.node_count(), 6u);
  // Node records of this file: flag 0, then a 32-byte archive whose root is at 0.
  auto record_at = [](Page& p, std::uint16_t slot) { return p.data() + page_slot(p, slot).offset; };
  struct Case {
    std::string name;
    std::function<void(Page&)> damage;
    std::string message;  // the whole text, or its start when it ends in ": "
  };
  const std::vector<Case> cases = {
      {"slot past its page", [](Page& p) { store_u16(p.data() + 64 + 4, 16380); },
       "invalid format: slot 1 on page 1 reaches beyond the page"},
      {"declared length 0xFFFFFFFF",
       [&](Page& p) {
         std::uint8_t* r = record_at(p, 0);
         r[0] = 1;
         store_u32(r + 1, 0xFFFFFFFF);
       },
       "decompression error: declared length 4294967295 exceeds what a block of 28 bytes can "
       "hold"},
      {"unknown flag", [&](Page& p) { record_at(p, 2)[0] = 7; },
       "decompression error: unknown record flag: 0x07"},
      {"label vector past the archive", [&](Page& p) { store_u32(record_at(p, 0) + 1 + 12, 100); },
       "serialization error: node record: vector of 100 elements at 0 reaches beyond the archive"},
      {"label offset before the archive",
       [&](Page& p) {
         store_u32(record_at(p, 0) + 1 + 8, 0xFFFFFF00);
         store_u32(record_at(p, 0) + 1 + 12, 1);
       },
       "serialization error: node record: offset -256 at 8 points outside the archive"},
      {"property count without bytes", [&](Page& p) { store_u16(record_at(p, 1) + 1 + 24, 3); },
       "invalid format: "},
      // The largest id is also the id tables' reserved key: it must be refused before any table
      // sees it.
      {"node id 2^64-1", [&](Page& p) { store_u64(record_at(p, 1) + 1, ~std::uint64_t{0}); },
       "invalid format: node id 18446744073709551615 exceeds the largest supported id "
       "4294967295"},
      {"node id 2^32", [&](Page& p) { store_u64(record_at(p, 2) + 1, std::uint64_t{1} << 32); },
       "invalid format: node id 4294967296 exceeds the largest supported id 4294967295"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = open_damaged(damage_page(good_, 1, c.damage), true);
    if (c.message.ends_with(": ")) {
      EXPECT_EQ(text.rfind(c.message, 0), 0u) << text;
    } else {
      EXPECT_EQ(text, c.message);
    }
  }
}

// A page whose slot directory has been tampered with (and whose CRC was refreshed, as another
// writer might produce it).
TEST_F(lmvb_bad_files, DamagedSlots) {
  Page page;
  std::copy_n(good_.begin() + static_cast<std::ptrdiff_t>(page_at(1)), kPageSize, page.begin());
  struct Case {
    std::string name;
    std::function<void(Page&)> damage;
    std::uint16_t slot;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"offset past the end", [](Page& p) { store_u16(p.data() + 64, 16380); }, 0,
       "invalid format: slot 0 on page 3 reaches beyond the page"},
      {"length past the end", [](Page& p) { store_u16(p.data() + 64 + 4 + 2, 60000); }, 1,
       "invalid format: slot 1 on page 3 reaches beyond the page"},
      {"slot count past the page", [](Page& p) { store_u16(p.data() + 10, 0xFFFF); }, 4095,
       "invalid format: slot 4095 on page 3 reaches beyond the page"},
      {"slot beyond count", [](Page&) {}, 3, "page 3 not found"},
      {"tombstoned", [](Page& p) { tombstone_record(p, 3, 0); }, 0,
       "slot 0 on page 3 is tombstoned"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Page p = page;
    c.damage(p);
    EXPECT_EQ(expect_graph_error([&] { read_record(p, 3, c.slot); }), c.message);
  }
  // A page whose bounds lie outside the page takes no record rather than writing outside it.
  Page bad = page;
  store_u16(bad.data() + 14, 0xFFFF);
  EXPECT_EQ(page_free_space(bad), kPageSize - 64 - 3 * 4);
  store_u16(bad.data() + 12, 20);  // free_start below the directory the slot count implies
  store_u16(bad.data() + 14, 70);
  EXPECT_EQ(page_free_space(bad), 0u);
  EXPECT_EQ(expect_graph_error([&] { insert_record(bad, Bytes{1}); }), "page 1 is full");
}

TEST_F(lmvb_bad_files, DamagedRecords) {
  struct Case {
    std::string name;
    Bytes record;
    std::string message;
  };
  Bytes huge_declared{1, 0xFF, 0xFF, 0xFF, 0xFF, 0x10, 0x41};
  Bytes valid = encode_record(Bytes(1000, 7));
  Bytes short_declared = valid;
  store_u32(short_declared.data() + 1, 999);
  Bytes truncated_block(valid.begin(), valid.end() - 3);
  const std::vector<Case> cases = {
      {"empty", {}, "decompression error: empty record"},
      {"flag 2", {2, 1, 2, 3}, "decompression error: unknown record flag: 0x02"},
      {"flag 0xab", {0xAB}, "decompression error: unknown record flag: 0xab"},
      {"no length", {1, 0, 0}, "decompression error: expected another byte, found none"},
      {"declared 0xFFFFFFFF", huge_declared,
       "decompression error: declared length 4294967295 exceeds what a block of 2 bytes can "
       "hold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_largest = 0;
    g_tracking = true;
    EXPECT_EQ(expect_graph_error([&] { decode_record(c.record); }), c.message);
    g_tracking = false;
    EXPECT_LE(g_largest.load(), 4096u);
  }
  for (const Bytes& damaged : {short_declared, truncated_block}) {
    std::string text = expect_graph_error([&] { decode_record(damaged); });
    EXPECT_EQ(text.rfind("decompression error: damaged block", 0), 0u) << text;
  }
}

TEST_F(lmvb_bad_files, ArchivesOutOfBounds) {
  const Bytes node = encode_snapshot_node(9, std::vector<std::uint32_t>{0, 3},
                                          Bytes{1, 2, 3, 4, 5, 6, 7}, 2);  // root at 16
  const Bytes header = encode_snapshot_header({{"a name longer than eight", "b"}, 1, 2});
  const std::size_t hroot = header.size() - kSnapshotHeaderRootSize;
  struct Case {
    std::string name;
    std::function<void()> decode;
  };
  auto damaged_node = [&](std::size_t at, std::uint32_t v) {
    Bytes b = node;
    store_u32(b.data() + at, v);
    return b;
  };
  auto damaged_header = [&](const std::function<void(Bytes&)>& f) {
    Bytes b = header;
    f(b);
    return b;
  };
  const std::vector<Case> cases = {
      {"shorter than the root", [&] { decode_snapshot_node(Bytes(31, 0)); }},
      {"labels before the start", [&] { decode_snapshot_node(damaged_node(24, 0xFFFFFF00)); }},
      {"labels after the end", [&] { decode_snapshot_node(damaged_node(24, 0x100)); }},
      {"label count 2^32-1", [&] { decode_snapshot_node(damaged_node(28, 0xFFFFFFFF)); }},
      {"property count past the end", [&] { decode_snapshot_node(damaged_node(36, 100)); }},
      {"names count 2^32-1",
       [&] {
         decode_snapshot_header(
             damaged_header([&](Bytes& b) { store_u32(b.data() + hroot + 4, 0xFFFFFFFF); }));
       }},
      {"long name past the end",
       [&] {
         decode_snapshot_header(damaged_header([&](Bytes& b) {
           // The first name's entry: length word of 2^30-1 bytes.
           std::size_t names = hroot + load_le<std::int32_t>(b.data() + hroot);
           store_u32(b.data() + names, 0xBF | 0xFFFFFF00);
         }));
       }},
      {"index defs vector past the end",
       [&] {
         Bytes b = encode_index_defs(std::vector<IndexDef>{{"i", "L", "p"}});
         store_u32(b.data() + b.size() - 4, 2);
         decode_index_defs(b, "section 1");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_largest = 0;
    g_tracking = true;
    std::string text = expect_graph_error(c.decode);
    g_tracking = false;
    EXPECT_EQ(text.rfind("serialization error: ", 0), 0u) << text;
    EXPECT_LE(g_largest.load(), 4096u) << text;
  }
  EXPECT_EQ(expect_graph_error([&] { decode_snapshot_node(damaged_node(28, 0xFFFFFFFF)); }),
            "serialization error: node record: vector of 4294967295 elements at 0 reaches beyond "
            "the archive");
}

TEST_F(lmvb_bad_files, DamagedMaps) {
  // A hash map claiming a capacity its bytes cannot hold, and an ordered map whose node links
  // back to itself.
  Bytes hm{1, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F};
  ArchiveReader r(hm, "statistics");
  EXPECT_EQ(expect_graph_error([&] {
              r.read_hash_map(0, 24);
            }).rfind("serialization error: statistics: ", 0),
            0u);

  OrderedMapNodeLayout layout{40, 8};
  Bytes om(layout.inner_size() + 8, 0);
  om[0] = 1;
  for (int c = 0; c < 6; ++c) {
    const std::size_t field = layout.tail_pos() + 4 * c;
    store_le<std::int32_t>(om.data() + field, -static_cast<std::int32_t>(field));
  }
  store_le<std::int32_t>(om.data() + layout.inner_size(),
                         -static_cast<std::int32_t>(layout.inner_size()));
  store_u32(om.data() + layout.inner_size() + 4, 1000);
  ArchiveReader m(om, "map");
  EXPECT_EQ(expect_graph_error([&] {
              m.read_ordered_map(layout.inner_size(), layout);
            }).rfind("serialization error: map: ", 0),
            0u);
}

}  // namespace
}  // namespace lumivale::core
