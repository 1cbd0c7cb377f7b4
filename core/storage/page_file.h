// PageFile: the image of an open database file. Pages never changed since the open are read from a
// read-only mapping of the file, whose memory the system may take back at any time; a page that
// is changed (or allocated) gets a buffer of its own. Changes mark pages dirty, and flush() writes
// them back through the page journal so that a crash leaves the file old or new, never a mix.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/storage/file_header.h"
#include "core/storage/page.h"
#include "core/storage/page_room.h"
#include "platform/file.h"
#include "platform/mapped_file.h"

namespace lumivale::core {

// Points inside a flush where a test may stop the process to model a crash.
enum class FlushPoint {
  kJournalWritten,  // all journal entries written, entry count still 0
  kJournalDurable,  // journal complete and durable, the file not yet touched
  kPageWritten,     // one page written in place (the index says which, from 0)
};

class PageFile {
 public:
  // Opens a database file: checks the header and every page checksum, maps the file for reading
  // and keeps it open for writing. Never changes the file. Fails with Io,
  // InvalidFormat, UnsupportedVersion, HeaderChecksumMismatch, ChecksumMismatch or PageNotFound.
  static PageFile open(const std::filesystem::path& path);
  // Creates (or truncates) a file holding only a version-6 header with all fields 0; the first
  // flush makes it durable. Fails with Io.
  static PageFile create(const std::filesystem::path& path);

  PageFile(PageFile&&) noexcept;
  PageFile& operator=(PageFile&&) noexcept;
  PageFile(const PageFile&) = delete;
  PageFile& operator=(const PageFile&) = delete;
  ~PageFile();

  const std::filesystem::path& path() const { return path_; }
  std::uint64_t page_count() const { return pages_.size(); }

  // The page `id`, read only; PageNotFound when out of range.
  const Page& page(std::uint64_t id) const;
  // The page `id` for change, marked dirty; PageNotFound when out of range.
  Page& page_mut(std::uint64_t id);
  // Reuses the most recently freed page or appends one; initialises it with `kind`, marks it
  // dirty and returns its id.
  std::uint64_t allocate_page(PageKind kind);
  // Turns page `id` into a free page (kind 4) for reuse; PageNotFound when out of range.
  void free_page(std::uint64_t id);

  // Gives the memory of pages [first, first + count) that are read from the file's mapping back to
  // the system (a later read brings them in again): a reader that has gone through them once does
  // not keep the whole file resident. Pages with buffers of their own are untouched.
  void drop_resident(std::uint64_t first, std::uint64_t count) const;

  // The first page of `kind` (by id) whose free space is at least `bytes`; none when no page has
  // that much.
  std::optional<std::uint64_t> first_page_with_room(PageKind kind, std::size_t bytes) const;

  // Ids of free pages; the last is reused first.
  const std::vector<std::uint64_t>& free_list() const { return free_list_; }
  // Ids of pages changed since the last flush, in the order first changed.
  const std::vector<std::uint64_t>& dirty_pages() const { return dirty_; }

  // Header fields as held; written by the next flush.
  std::uint64_t meta_page() const { return meta_page_; }
  void set_meta_page(std::uint64_t id) { meta_page_ = id; }
  std::uint64_t catalog_page() const { return catalog_page_; }
  void set_catalog_page(std::uint64_t id) { catalog_page_ = id; }
  std::uint64_t checkpoint_lsn() const { return checkpoint_lsn_; }
  void set_checkpoint_lsn(std::uint64_t lsn) { checkpoint_lsn_ = lsn; }
  std::uint32_t reserved() const { return reserved_; }
  // The generation of the last flush that wrote pages (the header's at open).
  std::uint64_t generation() const { return generation_; }

  // Makes the file equal to the pages and header fields held. With dirty pages: journal, then
  // the pages and header in place, then the journal is deleted. Without: only the header is
  // rewritten. Fails with Io; the dirty set then stays and a written journal stays for replay.
  void flush();
  // The same without a journal, for a fresh file that is renamed into place only after this
  // returns (a crash leaves just a temporary file, which the next open deletes).
  void flush_unjournaled();

  // Test hook called at each FlushPoint (a crash test kills the process there).
  void set_flush_hook(std::function<void(FlushPoint, std::size_t)> hook) {
    hook_ = std::move(hook);
  }

 private:
  PageFile() = default;
  void mark_dirty(std::uint64_t id);
  // Page `id` may change: its entries in room_ are brought up to date at the next look.
  void touch(std::uint64_t id);
  // The page's own buffer, copied from the mapping the first time; `copy` false when the caller
  // overwrites the whole page anyway.
  Page& owned(std::uint64_t id, bool copy);
  const Page& mapped(std::uint64_t id) const {
    return *reinterpret_cast<const Page*>(map_.bytes().data() + kHeaderSize + id * kPageSize);
  }
  FileHeader header_fields() const;
  // Stamps generation G into the dirty pages and refreshes their checksums.
  void stamp_dirty_pages(std::uint64_t g);
  void write_pages_and_header(const std::array<std::uint8_t, kHeaderSize>& header);
  void clear_dirty();
  void hook(FlushPoint point, std::size_t index) const {
    if (hook_) hook_(point, index);
  }

  platform::File file_;
  std::filesystem::path path_;
  // The file as it was opened. Nothing is ever written through the file handle to a page that
  // has no buffer of its own, so what the mapping shows of such a page stays what was verified.
  platform::MappedFile map_;
  std::vector<std::unique_ptr<Page>> pages_;  // null: read from map_
  std::vector<std::uint64_t> free_list_;
  std::vector<std::uint64_t> dirty_;
  std::vector<bool> is_dirty_;
  std::uint64_t meta_page_ = 0;
  std::uint32_t reserved_ = 0;
  std::uint64_t catalog_page_ = 0;
  std::uint64_t checkpoint_lsn_ = 0;
  std::uint64_t generation_ = 0;           // running generation; the header's after each flush
  bool directory_entry_unsynced_ = false;  // a created file's name is not yet durable
  std::function<void(FlushPoint, std::size_t)> hook_;
  // Per kind asked for (index: the kind's value), built at the first look.
  mutable std::array<std::optional<PageRoom>, 8> room_;
  mutable std::vector<std::uint64_t> touched_;  // pages changed since the last look
  mutable std::vector<bool> is_touched_;
};

}  // namespace lumivale::core
