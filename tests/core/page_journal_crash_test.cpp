// Crashes during a flush and damaged journals: a process killed anywhere in a flush leaves a file
// that, after the journal is replayed or discarded at the next open, is exactly the old or exactly
// the new state; a torn or damaged journal is deleted unread.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/storage/byte_io.h"
#include "core/storage/checksum.h"
#include "core/storage/page.h"
#include "core/storage/page_file.h"
#include "core/storage/page_journal.h"
#include "platform/file.h"
#include "tests/core/storage_test_util.h"

namespace lumivale::core {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The change every test flushes: new records on pages 0 and 2, a tombstone on page 1, one new
// page, and a new checkpoint position.
void apply_change(PageFile& pf) {
  insert_record(pf.page_mut(0), Bytes(300, 0x5A));
  tombstone_record(pf.page_mut(1), 1, 0);
  insert_record(pf.page_mut(2), Bytes(40, 0x33));
  insert_record(pf.page_mut(pf.allocate_page(PageKind::kEdgeRecords)), Bytes(64, 0x44));
  pf.set_checkpoint_lsn(1234);
}

class page_journal_crash : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.path() / "g.lmvb";
    {
      PageFile pf = PageFile::create(path_);
      for (int i = 0; i < 3; ++i) {
        std::uint64_t id = pf.allocate_page(PageKind::kNodeRecords);
        insert_record(pf.page_mut(id), Bytes(100 + i, static_cast<std::uint8_t>(i)));
      }
      pf.flush();
    }
    old_ = file_bytes(path_);
    // The new state, produced by an uninterrupted flush of the same change on a copy.
    const fs::path ref = dir_.path() / "ref.lmvb";
    put_file(ref, old_);
    PageFile pf = PageFile::open(ref);
    apply_change(pf);
    pf.flush();
    new_ = file_bytes(ref);
    fs::remove(ref);
    ASSERT_NE(old_, new_);
  }

  // Runs the change in a child process that kills itself at `point` (the index-th time for page
  // writes); returns true when the child died by SIGKILL.
  bool flush_killed_at(FlushPoint point, std::size_t index) {
    pid_t pid = ::fork();
    if (pid == 0) {
      PageFile pf = PageFile::open(path_);
      apply_change(pf);
      pf.set_flush_hook([&](FlushPoint p, std::size_t i) {
        if (p == point && i == index) ::raise(SIGKILL);
      });
      pf.flush();
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

  // A complete journal of the change, captured when it became durable, beside the old file.
  Bytes capture_journal() {
    Bytes journal;
    const fs::path copy = dir_.path() / "copy.lmvb";
    put_file(copy, old_);
    {
      PageFile pf = PageFile::open(copy);
      apply_change(pf);
      pf.set_flush_hook([&](FlushPoint p, std::size_t) {
        if (p == FlushPoint::kJournalDurable) journal = file_bytes(page_journal_path(copy));
      });
      pf.flush();
    }
    fs::remove(copy);
    return journal;
  }

  fs::path journal() const { return page_journal_path(path_); }

  TempDir dir_;
  fs::path path_;
  Bytes old_;
  Bytes new_;
};

TEST_F(page_journal_crash, KilledDuringFlushReopensOldOrNew) {
  struct Case {
    std::string name;
    FlushPoint point;
    std::size_t index;
    bool expect_new;
  };
  const std::vector<Case> cases = {
      {"before entry_count", FlushPoint::kJournalWritten, 0, false},
      {"journal durable", FlushPoint::kJournalDurable, 0, true},
      {"after first page", FlushPoint::kPageWritten, 0, true},
      {"midway through the pages", FlushPoint::kPageWritten, 1, true},
      {"after last page", FlushPoint::kPageWritten, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put_file(path_, old_);
    ASSERT_TRUE(flush_killed_at(c.point, c.index));
    ASSERT_TRUE(fs::exists(journal()));
    replay_page_journal(path_);
    EXPECT_FALSE(fs::exists(journal()));
    EXPECT_EQ(file_bytes(path_) == new_   ? "new"
              : file_bytes(path_) == old_ ? "old"
                                          : "mixed",
              c.expect_new ? "new" : "old");
    PageFile reopened = PageFile::open(path_);  // every checksum holds
    EXPECT_EQ(reopened.checkpoint_lsn(), c.expect_new ? 1234u : 0u);
  }
}

TEST_F(page_journal_crash, CompleteJournalIsAppliedAndFileGrows) {
  const Bytes j = capture_journal();
  ASSERT_EQ(j.size(), 32u + 4u * 16401u + 4113u + 5u);
  put_file(path_, old_);  // the new page 3 was never written
  put_file(journal(), j);
  replay_page_journal(path_);
  EXPECT_EQ(file_bytes(path_), new_);
  EXPECT_FALSE(fs::exists(journal()));
  // Replaying is idempotent: the same journal again changes nothing.
  put_file(journal(), j);
  replay_page_journal(path_);
  EXPECT_EQ(file_bytes(path_), new_);
}

TEST_F(page_journal_crash, VersionOneJournalIsRead) {
  Bytes j = capture_journal();
  store_u32(j.data() + 4, 1);
  store_u32(j.data() + 20, crc32(std::span<const std::uint8_t>(j.data(), 20)));
  put_file(journal(), j);
  replay_page_journal(path_);
  EXPECT_EQ(file_bytes(path_), new_);
}

TEST_F(page_journal_crash, DamagedJournalsAreDeletedUnread) {
  const Bytes j = capture_journal();
  const std::size_t last_page_data = 32 + 3 * 16401 + 13;
  struct Case {
    std::string name;
    Bytes journal;
  };
  auto damaged = [&](auto f) {
    Bytes b = j;
    f(b);
    return b;
  };
  const std::vector<Case> cases = {
      {"31 bytes", Bytes(j.begin(), j.begin() + 31)},
      {"empty", Bytes{}},
      {"flipped data bit in the last page",
       damaged([&](Bytes& b) { b[last_page_data + 5000] ^= 0x01; })},
      {"torn inside the header entry", Bytes(j.begin(), j.end() - 100)},
      {"no commit record", Bytes(j.begin(), j.end() - 5)},
      {"damaged commit record", damaged([](Bytes& b) { b.back() ^= 0x01; })},
      {"entry_count 0", damaged([](Bytes& b) {
         store_u32(b.data() + 16, 0);
         store_u32(b.data() + 28, crc32(std::span<const std::uint8_t>(b.data(), 28)));
       })},
      {"entry_count too high", damaged([](Bytes& b) {
         store_u32(b.data() + 16, 6);
         store_u32(b.data() + 28, crc32(std::span<const std::uint8_t>(b.data(), 28)));
       })},
      {"entry_count 2^32-1", damaged([](Bytes& b) {
         store_u32(b.data() + 16, 0xFFFFFFFF);
         store_u32(b.data() + 28, crc32(std::span<const std::uint8_t>(b.data(), 28)));
       })},
      {"header crc", damaged([](Bytes& b) { b[28] ^= 0x01; })},
      {"version 3", damaged([](Bytes& b) {
         store_u32(b.data() + 4, 3);
         store_u32(b.data() + 28, crc32(std::span<const std::uint8_t>(b.data(), 28)));
       })},
      {"bad magic", damaged([](Bytes& b) { b[0] = 'X'; })},
      {"page data_len", damaged([](Bytes& b) { store_u32(b.data() + 32 + 9, 4096); })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put_file(path_, old_);
    put_file(journal(), c.journal);
    replay_page_journal(path_);
    EXPECT_FALSE(fs::exists(journal()));
    EXPECT_EQ(file_bytes(path_), old_);
  }
}

TEST_F(page_journal_crash, ReadJournalEntryErrors) {
  const Bytes j = capture_journal();
  auto read_first = [&](const Bytes& b) {
    put_file(journal(), b);
    platform::File f = platform::File::open(journal(), platform::OpenMode::kRead);
    f.seek(32);
    return expect_graph_error([&] { read_journal_entry(f); });
  };
  Bytes bad_kind = j;
  bad_kind[32] = 7;
  EXPECT_EQ(read_first(bad_kind), "WAL corrupted: unknown entry type: 7");
  Bytes bad_len = j;
  store_u32(bad_len.data() + 32 + 9, 100);
  EXPECT_EQ(read_first(bad_len), "WAL corrupted: page entry data_len 100 != PAGE_SIZE 16384");
  Bytes bad_crc = j;
  bad_crc[32 + 20] ^= 1;
  EXPECT_EQ(read_first(bad_crc), "WAL corrupted: page entry checksum mismatch");
  EXPECT_EQ(read_first(Bytes(j.begin(), j.begin() + 40)),
            "WAL corrupted: failed to read page entry meta: failed to fill whole buffer");
}

TEST_F(page_journal_crash, MissingMainFileFailsRecoveryAndKeepsTheJournal) {
  const Bytes j = capture_journal();
  fs::remove(path_);
  put_file(journal(), j);
  EXPECT_EQ(expect_graph_error([&] { replay_page_journal(path_); }),
            "WAL recovery failed: cannot open main file: No such file or directory");
  EXPECT_TRUE(fs::exists(journal()));
}

}  // namespace
}  // namespace lumivale::core
