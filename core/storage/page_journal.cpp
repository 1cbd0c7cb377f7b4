#include "core/storage/page_journal.h"

#include <cstdint>
#include <string>
#include <system_error>

#include "core/graph/graph_error.h"
#include "core/storage/byte_io.h"
#include "core/storage/checksum.h"
#include "core/storage/io_error.h"
#include "platform/file.h"

namespace lumivale::core {
namespace {

constexpr std::uint8_t kEntryPage = 0x01;
constexpr std::uint8_t kEntryHeader = 0x02;
constexpr std::uint8_t kEntryCommit = 0xFF;
// Pages beyond this would put the file end past what a file offset can express.
constexpr std::uint64_t kMaxJournalPageId = (INT64_MAX - kHeaderSize) / kPageSize - 1;

[[noreturn]] void corrupted(std::string text) {
  throw GraphError(GraphError::WalCorrupted{std::move(text)});
}

// Reads exactly out.size() bytes from the current position; `what` prefixes the failure.
void read_fully(platform::File& f, std::span<std::uint8_t> out, const char* what) {
  std::size_t done = 0;
  while (done < out.size()) {
    std::size_t n;
    try {
      n = f.read(std::as_writable_bytes(out.subspan(done)));
    } catch (const std::system_error& e) {
      corrupted(std::string(what) + e.code().message());
    }
    if (n == 0) corrupted(std::string(what) + "failed to fill whole buffer");
    done += n;
  }
}

std::uint32_t commit_crc() {
  const std::uint8_t ff = kEntryCommit;
  return crc32(std::span<const std::uint8_t>(&ff, 1));
}

// Entries of a data kind (page or header): meta, data and CRC, checked.
JournalEntry read_data_entry(platform::File& f, std::uint8_t kind, std::size_t expected_len,
                             const char* name, const char* len_name) {
  std::uint8_t meta[13];
  meta[0] = kind;
  read_fully(f, std::span(meta + 1, 12),
             (std::string("failed to read ") + name + " entry meta: ").c_str());
  const std::uint32_t len = load_u32(meta + 9);
  if (len != expected_len) {
    corrupted(std::string(name) + " entry data_len " + std::to_string(len) + " != " + len_name +
              " " + std::to_string(expected_len));
  }
  JournalEntry entry;
  entry.kind = kind == kEntryPage ? JournalEntry::Kind::kPage : JournalEntry::Kind::kHeader;
  entry.page_id = load_u64(meta + 1);
  entry.data.resize(expected_len);
  read_fully(f, entry.data, (std::string("failed to read ") + name + " data: ").c_str());
  std::uint8_t crc_bytes[4];
  read_fully(f, crc_bytes, (std::string("failed to read ") + name + " entry crc: ").c_str());
  const std::uint32_t crc = crc32(entry.data, crc32(std::span<const std::uint8_t>(meta, 13)));
  if (crc != load_u32(crc_bytes)) corrupted(std::string(name) + " entry checksum mismatch");
  return entry;
}

void remove_ignoring_errors(const std::filesystem::path& path) {
  std::error_code ignored;
  platform::remove_file(path, ignored);
  try {
    platform::sync_directory(path.parent_path());
  } catch (const std::system_error&) {
    // The next open or flush cleans up again.
  }
}

// True when the 32 journal header bytes are valid; sets `entry_count`.
bool journal_header_valid(const std::uint8_t* h, std::uint32_t& entry_count) {
  if (!(h[0] == 'L' && h[1] == 'M' && h[2] == 'W' && h[3] == 'L')) return false;
  const std::uint32_t version = load_u32(h + 4);
  std::size_t crc_at;
  if (version == 1) {
    crc_at = 20;
  } else if (version == 2) {
    crc_at = 28;
  } else {
    return false;
  }
  if (crc32(std::span<const std::uint8_t>(h, crc_at)) != load_u32(h + crc_at)) return false;
  entry_count = load_u32(h + 16);
  return true;
}

}  // namespace

std::filesystem::path page_journal_path(const std::filesystem::path& path) {
  return std::filesystem::path(path.string() + ".wal");
}

JournalEntry read_journal_entry(platform::File& journal) {
  std::uint8_t kind;
  read_fully(journal, std::span(&kind, 1), "failed to read entry type: ");
  switch (kind) {
    case kEntryPage:
      return read_data_entry(journal, kind, kPageSize, "page", "PAGE_SIZE");
    case kEntryHeader:
      return read_data_entry(journal, kind, kHeaderSize, "header", "HEADER_SIZE");
    case kEntryCommit: {
      std::uint8_t crc_bytes[4];
      read_fully(journal, crc_bytes, "failed to read commit crc: ");
      if (load_u32(crc_bytes) != commit_crc()) corrupted("commit record checksum mismatch");
      return JournalEntry{};
    }
    default:
      corrupted("unknown entry type: " + std::to_string(kind));
  }
}

void replay_page_journal(const std::filesystem::path& db_path) {
  const std::filesystem::path journal_path = page_journal_path(db_path);
  std::error_code ec;
  const bool exists = std::filesystem::exists(journal_path, ec);
  if (ec) throw GraphError(GraphError::Io{ec});
  if (!exists) return;
  const std::uintmax_t size = std::filesystem::file_size(journal_path, ec);
  if (ec) throw GraphError(GraphError::Io{ec});
  if (size < kJournalHeaderSize) {
    remove_ignoring_errors(journal_path);
    return;
  }

  // Read and check the whole journal before touching the file: a damaged entry anywhere
  // discards all of it.
  std::vector<JournalEntry> entries;
  {
    platform::File journal = with_io_errors(
        [&] { return platform::File::open(journal_path, platform::OpenMode::kRead); });
    std::uint8_t header[kJournalHeaderSize];
    std::uint32_t entry_count = 0;
    bool complete = false;
    try {
      read_fully(journal, header, "failed to read journal header: ");
      if (journal_header_valid(header, entry_count) && entry_count > 0) {
        // Each entry takes at least five bytes: a count beyond that is damage, not data.
        if (std::uint64_t{entry_count} * kJournalCommitSize <= size) {
          entries.reserve(entry_count);
          for (std::uint32_t i = 0; i < entry_count; ++i) {
            entries.push_back(read_journal_entry(journal));
            if (entries.back().kind == JournalEntry::Kind::kCommit) break;
            if (entries.back().page_id > kMaxJournalPageId) break;
          }
          complete = entries.size() == entry_count &&
                     entries.back().kind != JournalEntry::Kind::kCommit &&
                     entries.back().page_id <= kMaxJournalPageId &&
                     read_journal_entry(journal).kind == JournalEntry::Kind::kCommit;
        }
      }
    } catch (const GraphError&) {
      complete = false;
    }
    if (!complete) {
      journal = platform::File();
      remove_ignoring_errors(journal_path);
      return;
    }
  }

  platform::File file;
  try {
    file = platform::File::open(db_path, platform::OpenMode::kReadWrite);
  } catch (const std::system_error& e) {
    throw GraphError(GraphError::WalRecoveryFailed{"cannot open main file: " + e.code().message()});
  }
  with_io_errors([&] {
    for (const JournalEntry& entry : entries) {
      if (entry.kind == JournalEntry::Kind::kPage) {
        const std::uint64_t end = kHeaderSize + (entry.page_id + 1) * kPageSize;
        if (file.size() < end) file.truncate(end);
        file.write_all_at(kHeaderSize + entry.page_id * kPageSize,
                          std::as_bytes(std::span(entry.data)));
      } else if (entry.kind == JournalEntry::Kind::kHeader) {
        file.write_all_at(0, std::as_bytes(std::span(entry.data)));
      }
    }
    file.sync();
    file.close();
  });
  remove_ignoring_errors(journal_path);
}

PageJournalWriter::PageJournalWriter(std::filesystem::path journal_path, std::uint64_t generation)
    : path_(std::move(journal_path)), generation_(generation) {
  with_io_errors([&] {
    file_ = platform::File::open(path_, platform::OpenMode::kTruncate);
    std::vector<std::uint8_t> header = header_bytes(0);
    file_.write_all(std::as_bytes(std::span(header)));
  });
  buffer_.reserve(kJournalPageEntrySize);
}

std::vector<std::uint8_t> PageJournalWriter::header_bytes(std::uint32_t entry_count) const {
  std::vector<std::uint8_t> h(kJournalHeaderSize, 0);
  h[0] = 'L';
  h[1] = 'M';
  h[2] = 'W';
  h[3] = 'L';
  store_u32(h.data() + 4, kJournalVersion);
  store_u64(h.data() + 8, generation_);
  store_u32(h.data() + 16, entry_count);
  store_u64(h.data() + 20, generation_);
  store_u32(h.data() + 28, crc32(std::span<const std::uint8_t>(h.data(), 28)));
  return h;
}

void PageJournalWriter::add_entry(std::uint8_t kind, std::uint64_t id,
                                  std::span<const std::uint8_t> data) {
  buffer_.resize(13 + data.size() + 4);
  buffer_[0] = kind;
  store_u64(buffer_.data() + 1, id);
  store_u32(buffer_.data() + 9, static_cast<std::uint32_t>(data.size()));
  std::copy(data.begin(), data.end(), buffer_.begin() + 13);
  store_u32(buffer_.data() + 13 + data.size(),
            crc32(std::span<const std::uint8_t>(buffer_.data(), 13 + data.size())));
  with_io_errors([&] { file_.write_all(std::as_bytes(std::span(buffer_))); });
  ++entry_count_;
}

void PageJournalWriter::add_page(std::uint64_t page_id, const Page& page) {
  add_entry(kEntryPage, page_id, page);
}

void PageJournalWriter::add_header(std::span<const std::uint8_t, kHeaderSize> header) {
  add_entry(kEntryHeader, 0, header);
}

void PageJournalWriter::append_commit_record() {
  std::uint8_t commit[kJournalCommitSize];
  commit[0] = kEntryCommit;
  store_u32(commit + 1, commit_crc());
  with_io_errors([&] { file_.write_all(std::as_bytes(std::span(commit))); });
}

void PageJournalWriter::make_durable() {
  with_io_errors([&] {
    std::vector<std::uint8_t> header = header_bytes(entry_count_);
    file_.write_all_at(0, std::as_bytes(std::span(header)));
    file_.sync();
    file_.close();
    // The journal must be findable after a crash before the first in-place write.
    platform::sync_directory(path_.parent_path());
  });
}

}  // namespace lumivale::core
