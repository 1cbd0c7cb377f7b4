// The page journal beside a database file ("<file>.wal"): full images of the pages and the header
// a flush is about to overwrite, made durable before the first in-place write, so a crash leaves
// the file either as it was or, after replay at the next open, as the flush meant it to be.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "core/storage/file_header.h"
#include "core/storage/page.h"
#include "platform/file.h"

namespace lumivale::core {

inline constexpr std::size_t kJournalHeaderSize = 32;
inline constexpr std::size_t kJournalPageEntrySize = 1 + 8 + 4 + kPageSize + 4;
inline constexpr std::size_t kJournalHeaderEntrySize = 1 + 8 + 4 + kHeaderSize + 4;
inline constexpr std::size_t kJournalCommitSize = 5;
inline constexpr std::uint32_t kJournalVersion = 2;

// The journal of `path`: the same path followed by ".wal".
std::filesystem::path page_journal_path(const std::filesystem::path& path);

// An entry as read back from a journal.
struct JournalEntry {
  enum class Kind { kPage, kHeader, kCommit };
  Kind kind = Kind::kCommit;
  std::uint64_t page_id = 0;
  std::vector<std::uint8_t> data;  // 16384 bytes for a page, 4096 for the header
};

// Reads the next entry at the file's current position; fails with WalCorrupted on a short read,
// an unknown kind, a wrong length or a checksum mismatch.
JournalEntry read_journal_entry(platform::File& journal);

// Applies a complete journal beside `db_path` to the file and deletes it; deletes an incomplete
// or damaged one unread, leaving the file unchanged. Fails with WalRecoveryFailed when the file
// cannot be opened, with Io when writing to it fails (the journal then stays for the next try).
void replay_page_journal(const std::filesystem::path& db_path);

// Writes a journal: header with entry count 0, the entries, the commit record; commit() then
// stores the final count, makes the journal and its directory entry durable and closes it.
class PageJournalWriter {
 public:
  // Creates (or truncates) the journal file; fails with Io.
  PageJournalWriter(std::filesystem::path journal_path, std::uint64_t generation);
  PageJournalWriter(const PageJournalWriter&) = delete;
  PageJournalWriter& operator=(const PageJournalWriter&) = delete;

  void add_page(std::uint64_t page_id, const Page& page);
  void add_header(std::span<const std::uint8_t, kHeaderSize> header);
  // Appends the commit record only; the entry count is still 0 on disk.
  void append_commit_record();
  // Writes the final entry count, flushes the journal and its directory, and closes it.
  void make_durable();

 private:
  void add_entry(std::uint8_t kind, std::uint64_t id, std::span<const std::uint8_t> data);
  std::vector<std::uint8_t> header_bytes(std::uint32_t entry_count) const;

  std::filesystem::path path_;
  platform::File file_;
  std::uint64_t generation_;
  std::uint32_t entry_count_ = 0;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace lumivale::core
