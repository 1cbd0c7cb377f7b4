#include "core/storage/page_file.h"

#include <tbb/blocked_range.h>

#include <algorithm>
#include <system_error>

#include "core/graph/graph_error.h"
#include "core/graph/parallel_jobs.h"
#include "core/storage/io_error.h"
#include "core/storage/page_journal.h"
#include "platform/file.h"

namespace lumivale::core {
namespace {

// Pages checked between two returns of memory to the system at open (64 MiB).
constexpr std::uint64_t kCheckPiecePages = 4096;

}  // namespace

PageFile::PageFile(PageFile&&) noexcept = default;
PageFile& PageFile::operator=(PageFile&&) noexcept = default;
PageFile::~PageFile() = default;

PageFile PageFile::open(const std::filesystem::path& path) {
  PageFile pf;
  pf.path_ = path;
  std::uint64_t size = 0;
  with_io_errors([&] {
    pf.file_ = platform::File::open(path, platform::OpenMode::kReadWrite);
    size = pf.file_.size();
  });
  if (size < kHeaderSize) throw GraphError(GraphError::InvalidFormat{"file too small"});
  pf.map_ = with_io_errors([&] { return platform::MappedFile::open(path); });
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(pf.map_.bytes().data()),
                               pf.map_.bytes().size());
  if (bytes.size() < kHeaderSize) {
    throw GraphError(GraphError::InvalidFormat{"file too small for header"});
  }
  const FileHeader header = check_file_header(bytes.first(kHeaderSize));
  // Reserve only what the file can hold: page_count comes from the file.
  const std::uint64_t present = (bytes.size() - kHeaderSize) / kPageSize;
  const std::uint64_t checked = std::min(header.page_count, present);
  // The checksums are computed piece by piece on the pool, and each piece's memory is given back
  // once it is checked: the open never holds the whole file resident. The first damaged page in
  // id order is the one reported.
  std::vector<std::uint32_t> actual(std::min<std::uint64_t>(checked, kCheckPiecePages));
  for (std::uint64_t first = 0; first < checked; first += kCheckPiecePages) {
    const std::uint64_t n = std::min<std::uint64_t>(kCheckPiecePages, checked - first);
    // A save reopens the file under the writer lock: the waiting thread takes no other task.
    isolated([&] {
      parallel_loop(tbb::blocked_range<std::uint64_t>(0, n, 16),
                    [&](const tbb::blocked_range<std::uint64_t>& r) {
                      for (std::uint64_t i = r.begin(); i != r.end(); ++i) {
                        actual[i] = page_checksum(pf.mapped(first + i));
                      }
                    });
    });
    for (std::uint64_t i = 0; i < n; ++i) {
      const Page& page = pf.mapped(first + i);
      const std::uint32_t expected = page_stored_crc(page);
      if (actual[i] != expected) {
        throw GraphError(GraphError::ChecksumMismatch{first + i, expected, actual[i]});
      }
      if (page_kind(page) == static_cast<std::uint8_t>(PageKind::kFree)) {
        pf.free_list_.push_back(first + i);
      }
    }
    pf.drop_resident(first, n);
  }
  if (header.page_count > present) throw GraphError(GraphError::PageNotFound{present});
  pf.pages_.resize(header.page_count);
  pf.is_dirty_.assign(pf.pages_.size(), false);
  pf.meta_page_ = header.meta_page;
  pf.reserved_ = header.reserved;
  pf.catalog_page_ = header.catalog_page;
  pf.checkpoint_lsn_ = header.checkpoint_lsn;
  pf.generation_ = header.generation;
  return pf;
}

PageFile PageFile::create(const std::filesystem::path& path) {
  PageFile pf;
  pf.path_ = path;
  const auto header = encode_file_header(FileHeader{});
  with_io_errors([&] {
    pf.file_ = platform::File::open(path, platform::OpenMode::kTruncate);
    pf.file_.write_all_at(0, std::as_bytes(std::span(header)));
  });
  pf.directory_entry_unsynced_ = true;
  return pf;
}

const Page& PageFile::page(std::uint64_t id) const {
  if (id >= pages_.size()) throw GraphError(GraphError::PageNotFound{id});
  return pages_[id] ? *pages_[id] : mapped(id);
}

Page& PageFile::page_mut(std::uint64_t id) {
  if (id >= pages_.size()) throw GraphError(GraphError::PageNotFound{id});
  Page& page = owned(id, true);
  mark_dirty(id);
  touch(id);
  return page;
}

void PageFile::touch(std::uint64_t id) {
  if (id >= is_touched_.size()) is_touched_.resize(pages_.size(), false);
  if (!is_touched_[id]) {
    is_touched_[id] = true;
    touched_.push_back(id);
  }
}

std::optional<std::uint64_t> PageFile::first_page_with_room(PageKind kind,
                                                            std::size_t bytes) const {
  const auto k = static_cast<std::uint8_t>(kind);
  const auto room_of = [&](std::uint64_t id) -> std::uint16_t {
    const Page& p = page(id);
    return page_kind(p) == k ? static_cast<std::uint16_t>(page_free_space(p)) : 0;
  };
  std::optional<PageRoom>& room = room_[k % room_.size()];
  if (!room || room->capacity() < pages_.size()) {
    if (!room) room.emplace();
    // Room for twice the pages, so that a file growing page by page is looked at whole only now
    // and then.
    room->build(pages_.size(), 2 * pages_.size(), room_of);
  }
  for (std::uint64_t id : touched_) {
    is_touched_[id] = false;
    for (std::size_t other = 0; other < room_.size(); ++other) {
      if (!room_[other] || id >= room_[other]->capacity()) continue;
      const Page& p = page(id);
      room_[other]->set(id,
                        page_kind(p) == other ? static_cast<std::uint16_t>(page_free_space(p)) : 0);
    }
  }
  touched_.clear();
  return room->first_with(bytes);
}

Page& PageFile::owned(std::uint64_t id, bool copy) {
  if (!pages_[id]) {
    auto page = std::make_unique<Page>();
    if (copy) *page = mapped(id);
    pages_[id] = std::move(page);
  }
  return *pages_[id];
}

void PageFile::drop_resident(std::uint64_t first, std::uint64_t count) const {
  const std::uint64_t mapped_pages =
      map_.size() < kHeaderSize ? 0 : (map_.size() - kHeaderSize) / kPageSize;
  if (first >= mapped_pages) return;
  count = std::min(count, mapped_pages - first);
  map_.drop_resident(kHeaderSize + first * kPageSize, count * kPageSize);
}

std::uint64_t PageFile::allocate_page(PageKind kind) {
  std::uint64_t id;
  if (!free_list_.empty()) {
    id = free_list_.back();
    free_list_.pop_back();
    owned(id, false);
  } else {
    id = pages_.size();
    pages_.push_back(std::make_unique<Page>());
    is_dirty_.push_back(false);
  }
  init_page(*pages_[id], id, kind);
  mark_dirty(id);
  touch(id);
  return id;
}

void PageFile::free_page(std::uint64_t id) {
  if (id >= pages_.size()) throw GraphError(GraphError::PageNotFound{id});
  init_page(owned(id, false), id, PageKind::kFree);
  mark_dirty(id);
  touch(id);
  // A page freed twice must not be handed out twice.
  if (std::find(free_list_.begin(), free_list_.end(), id) == free_list_.end()) {
    free_list_.push_back(id);
  }
}

void PageFile::mark_dirty(std::uint64_t id) {
  if (!is_dirty_[id]) {
    is_dirty_[id] = true;
    dirty_.push_back(id);
  }
}

void PageFile::clear_dirty() {
  for (std::uint64_t id : dirty_) is_dirty_[id] = false;
  dirty_.clear();
}

FileHeader PageFile::header_fields() const {
  return FileHeader{pages_.size(), meta_page_,    reserved_,
                    generation_,   catalog_page_, checkpoint_lsn_};
}

void PageFile::stamp_dirty_pages(std::uint64_t g) {
  for (std::uint64_t id : dirty_) {
    set_page_generation(*pages_[id], g);
    update_page_checksum(*pages_[id]);
  }
}

void PageFile::write_pages_and_header(const std::array<std::uint8_t, kHeaderSize>& header) {
  with_io_errors([&] {
    for (std::size_t i = 0; i < dirty_.size(); ++i) {
      const std::uint64_t id = dirty_[i];
      file_.write_all_at(kHeaderSize + id * kPageSize, std::as_bytes(std::span(*pages_[id])));
      hook(FlushPoint::kPageWritten, i);
    }
    file_.write_all_at(0, std::as_bytes(std::span(header)));
    file_.sync();
    if (directory_entry_unsynced_) {
      platform::sync_directory(path_.parent_path());
      directory_entry_unsynced_ = false;
    }
  });
}

void PageFile::flush() {
  const std::filesystem::path journal_path = page_journal_path(path_);
  if (dirty_.empty()) {
    // A journal left behind (its deletion failed) would replay an older header over this one
    // after a crash: it must be gone, durably, before the header is written in place.
    with_io_errors([&] {
      std::error_code ec;
      if (platform::remove_file(journal_path, ec) || ec) {
        if (ec) throw std::system_error(ec);
        platform::sync_directory(path_.parent_path());
      }
    });
    write_pages_and_header(encode_file_header(header_fields()));
    return;
  }
  const std::uint64_t g = generation_ + 1;
  stamp_dirty_pages(g);
  FileHeader fields = header_fields();
  fields.generation = g;
  const auto header = encode_file_header(fields);
  {
    PageJournalWriter journal(journal_path, g);
    for (std::uint64_t id : dirty_) journal.add_page(id, *pages_[id]);
    journal.add_header(header);
    journal.append_commit_record();
    hook(FlushPoint::kJournalWritten, 0);
    journal.make_durable();
  }
  generation_ = g;
  hook(FlushPoint::kJournalDurable, 0);
  write_pages_and_header(header);
  std::error_code ignored;
  platform::remove_file(journal_path, ignored);
  try {
    platform::sync_directory(path_.parent_path());
  } catch (const std::system_error&) {
    // A journal that reappears holds exactly the state just written: replaying it is harmless.
  }
  clear_dirty();
}

void PageFile::flush_unjournaled() {
  if (!dirty_.empty()) {
    generation_ += 1;
    stamp_dirty_pages(generation_);
  }
  write_pages_and_header(encode_file_header(header_fields()));
  clear_dirty();
}

}  // namespace lumivale::core
