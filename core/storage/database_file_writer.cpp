// The whole-file save on the data-parallel pool. The pages come out byte for byte as one writer
// appending the records in table order makes them (nodes, full relationships, compact ones, each
// into the last page of its kind while it has room): the records are sized first, the pages are
// cut from the sizes alone, and then stretches of consecutive pages are filled, stamped and
// checksummed on the pool while the stretch before is written, in pieces side by side. Only two
// stretches of pages are held in memory, never the file's image.
#include <tbb/blocked_range.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "core/graph/parallel_jobs.h"
#include "core/storage/database_file.h"
#include "core/storage/database_lock.h"
#include "core/storage/io_error.h"
#include "core/storage/record_codec.h"
#include "core/storage/snapshot_file.h"
#include "platform/file.h"

namespace lumivale::core {
namespace {

constexpr std::size_t kRecordGrain = 4096;
constexpr std::uint64_t kCompactIdGrain = std::uint64_t{1} << 16;
constexpr std::size_t kPagesPerStretch = 1024;  // 16 MiB
// From this many record pages on, the stretches are written past the system's cache: copying a
// file of gigabytes into the cache runs on one thread per file in the file system, and is slower
// than the disk takes the pages directly. Smaller files go through the cache, which is quicker
// for them and keeps them there for whoever reads them next.
constexpr std::size_t kDirectWritePages = 16384;  // 256 MiB
std::atomic<std::size_t> direct_write_pages{kDirectWritePages};
// A fresh file's pages all carry the generation of its first flush.
constexpr std::uint64_t kFirstGeneration = 1;

// The records of a save in file order: nodes, full relationships, relationships without
// properties (ascending id), each encoded on demand.
class SavedRecords {
 public:
  explicit SavedRecords(const GraphStore& g)
      : nodes_(g.nodes().entries()), edges_(g.edges().entries()), compact_(g.compact_edges()) {
    collect_compact_ids(g.next_edge_id());
    collect_compact_ends(g.outgoing());
  }

  std::size_t node_count() const { return nodes_.size(); }
  std::size_t size() const { return nodes_.size() + edges_.size() + compact_ids_.size(); }
  std::uint64_t id(std::size_t i) const {
    if (i < nodes_.size()) return nodes_[i].first;
    i -= nodes_.size();
    if (i < edges_.size()) return edges_[i].first;
    return compact_ids_[i - edges_.size()];
  }

  // Record i through the record codec into `out`; `archive` is scratch.
  void encode(std::size_t i, std::vector<std::uint8_t>& archive,
              std::vector<std::uint8_t>& out) const {
    if (i < nodes_.size()) {
      const auto& [id, node] = nodes_[i];
      encode_snapshot_node_into(archive, id, std::span(node.labels.data(), node.labels.size()),
                                node.properties.bytes(), node.properties.count());
    } else if (i - nodes_.size() < edges_.size()) {
      const auto& [id, edge] = edges_[i - nodes_.size()];
      encode_snapshot_edge_into(archive, id, edge.type_id, edge.source, edge.target,
                                edge.properties.bytes(), edge.properties.count());
    } else {
      const std::size_t k = i - nodes_.size() - edges_.size();
      const CompactEnds& e = compact_ends_[k];
      encode_snapshot_edge_into(archive, compact_ids_[k], e.type_id, e.source, e.target, {}, 0);
    }
    encode_record_into(archive, out);
  }

 private:
  // The compact ids in ascending order, gathered range by range on the pool.
  void collect_compact_ids(std::uint64_t id_bound) {
    if (compact_.empty()) return;
    // The ranges cover the ids the store holds, not the counter: a file's counter may say any
    // number, and one range per 2^16 ids up to it is a list as long as that number says.
    id_bound = std::min(id_bound, compact_.id_end());
    const std::size_t ranges = static_cast<std::size_t>(id_bound / kCompactIdGrain + 1);
    std::vector<std::size_t> first(ranges + 1, 0);
    auto each_in = [&](std::size_t r, const auto& f) {
      const std::uint64_t end = (r + 1) * kCompactIdGrain;
      for (auto id = compact_.next_from(r * kCompactIdGrain, end); id;
           id = compact_.next_from(*id + 1, end)) {
        f(*id);
      }
    };
    parallel_loop(tbb::blocked_range<std::size_t>(0, ranges, 1),
                  [&](const tbb::blocked_range<std::size_t>& rs) {
                    for (std::size_t r = rs.begin(); r != rs.end(); ++r) {
                      std::size_t n = 0;
                      each_in(r, [&](std::uint64_t) { ++n; });
                      first[r + 1] = n;
                    }
                  });
    // Ids at or above the bound (the store keeps none) would be left out: take the slow road.
    for (std::size_t r = 0; r < ranges; ++r) first[r + 1] += first[r];
    if (first[ranges] != compact_.size()) {
      for (auto id = compact_.next_from(0); id; id = compact_.next_from(*id + 1)) {
        compact_ids_.push_back(static_cast<std::uint32_t>(*id));
      }
      // One range for all: positions are found by a search of the whole list.
      range_first_.assign(static_cast<std::size_t>(compact_ids_.back() / kCompactIdGrain + 2),
                          compact_ids_.size());
      range_first_[0] = 0;
      for (std::size_t r = 1; r < range_first_.size(); ++r) {
        range_first_[r] = static_cast<std::size_t>(
            std::lower_bound(compact_ids_.begin(), compact_ids_.end(),
                             static_cast<std::uint64_t>(r * kCompactIdGrain)) -
            compact_ids_.begin());
      }
      return;
    }
    compact_ids_.resize(first[ranges]);
    parallel_loop(tbb::blocked_range<std::size_t>(0, ranges, 1),
                  [&](const tbb::blocked_range<std::size_t>& rs) {
                    for (std::size_t r = rs.begin(); r != rs.end(); ++r) {
                      std::size_t at = first[r];
                      each_in(r, [&](std::uint64_t id) {
                        compact_ids_[at++] = static_cast<std::uint32_t>(id);
                      });
                    }
                  });
    range_first_ = std::move(first);
  }

  // The ends of every compact relationship, from its source's outgoing list: one walk over all
  // lists instead of a search of the source's list per relationship (a node with many
  // relationships would be searched once for each).
  void collect_compact_ends(const Adjacency& outgoing) {
    compact_ends_.resize(compact_ids_.size());
    if (compact_ids_.empty()) return;
    parallel_loop(
        tbb::blocked_range<std::size_t>(0, nodes_.size(), 1024),
        [&](const tbb::blocked_range<std::size_t>& r) {
          for (std::size_t i = r.begin(); i != r.end(); ++i) {
            const std::uint64_t node = nodes_[i].first;
            for (const AdjEntry& e : outgoing.slice(node)) {
              const std::optional<std::size_t> k = compact_position(e.edge_id);
              if (!k) continue;
              CompactEnds& ends = compact_ends_[*k];
              // The first entry of the list is the one a lookup of the id finds.
              if (ends.seen) continue;
              ends = CompactEnds{static_cast<std::uint32_t>(node), e.neighbor_id, e.type_id, true};
            }
          }
        });
  }

  // Where a compact id sits in compact_ids_, none for other ids.
  std::optional<std::size_t> compact_position(std::uint64_t id) const {
    const std::size_t r = static_cast<std::size_t>(id / kCompactIdGrain);
    if (r + 1 >= range_first_.size()) return std::nullopt;
    const auto begin = compact_ids_.begin() + static_cast<std::ptrdiff_t>(range_first_[r]);
    const auto end = compact_ids_.begin() + static_cast<std::ptrdiff_t>(range_first_[r + 1]);
    // Dense ids sit at their offset in the range: one look finds them.
    const auto offset = static_cast<std::ptrdiff_t>(id - std::uint64_t{r} * kCompactIdGrain);
    if (offset < end - begin && begin[offset] == id) {
      return static_cast<std::size_t>(begin + offset - compact_ids_.begin());
    }
    const auto at = std::lower_bound(begin, end, id);
    if (at == end || *at != id) return std::nullopt;
    return static_cast<std::size_t>(at - compact_ids_.begin());
  }

  // Ids in the store fit 32 bits.
  struct CompactEnds {
    std::uint32_t source = 0;
    std::uint32_t target = 0;
    std::uint32_t type_id = 0;
    bool seen = false;
  };

  std::span<const std::pair<std::uint64_t, NodeRecord>> nodes_;
  std::span<const std::pair<std::uint64_t, EdgeRecord>> edges_;
  CompactEdgeView compact_;
  std::vector<std::uint32_t> compact_ids_;
  std::vector<std::size_t> range_first_;  // per range of kCompactIdGrain ids: its first position
  std::vector<CompactEnds> compact_ends_;
};

// The encoded size of every record; RecordTooLarge for the first record (in file order) that
// cannot fit an empty page.
std::vector<std::uint16_t> record_sizes(const SavedRecords& records) {
  std::vector<std::uint16_t> sizes(records.size());
  std::mutex lock;
  std::size_t first_error = records.size();
  std::exception_ptr error;
  parallel_loop(tbb::blocked_range<std::size_t>(0, records.size(), kRecordGrain),
                [&](const tbb::blocked_range<std::size_t>& r) {
                  std::vector<std::uint8_t> archive, record;
                  for (std::size_t i = r.begin(); i != r.end(); ++i) {
                    try {
                      records.encode(i, archive, record);
                      check_record_size(record);
                    } catch (...) {
                      std::lock_guard guard(lock);
                      if (i < first_error) {
                        first_error = i;
                        error = std::current_exception();
                      }
                      return;
                    }
                    sizes[i] = static_cast<std::uint16_t>(record.size());
                  }
                });
  if (error) std::rethrow_exception(error);
  return sizes;
}

// Where the records go: page p holds records [first[p], first[p + 1]), node pages first.
struct PageCuts {
  std::vector<std::size_t> first;  // one per record page, and the record count at the end
  std::size_t node_pages = 0;

  std::size_t pages() const { return first.size() - 1; }
};

// A page takes the next record while its free space holds the record and its slot entry.
PageCuts cut_pages(const std::vector<std::uint16_t>& sizes, std::size_t node_count) {
  PageCuts cuts;
  std::size_t free = 0;
  bool open = false;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    if (i == node_count) {
      open = false;
      cuts.node_pages = cuts.first.size();
    }
    const std::size_t need = std::size_t{sizes[i]} + kSlotEntrySize;
    if (!open || free < need) {
      cuts.first.push_back(i);
      free = kPageSize - kPageHeaderSize;
      open = true;
    }
    free -= need;
  }
  if (sizes.size() <= node_count) cuts.node_pages = cuts.first.size();
  cuts.first.push_back(sizes.size());
  return cuts;
}

// Page buffers aligned for writes past the system's cache.
template <class T>
struct AlignedAllocator {
  using value_type = T;
  AlignedAllocator() = default;
  template <class U>
  AlignedAllocator(const AlignedAllocator<U>&) {}
  T* allocate(std::size_t n) {
    return static_cast<T*>(
        ::operator new (n * sizeof(T), std::align_val_t{platform::kDirectWriteAlignment}));
  }
  void deallocate(T* p, std::size_t) {
    ::operator delete (p, std::align_val_t{platform::kDirectWriteAlignment});
  }
  friend bool operator==(const AlignedAllocator&, const AlignedAllocator&) { return true; }
};
using PageBuffer = std::vector<Page, AlignedAllocator<Page>>;

void stamp(Page& page) {
  set_page_generation(page, kFirstGeneration);
  update_page_checksum(page);
}

// Removes the temporary file unless it has been renamed over the database file.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {
    with_io_errors([&] { file_ = platform::File::open(path_, platform::OpenMode::kTruncate); });
  }
  ~TemporaryFile() {
    if (!renamed_) {
      file_.close();
      std::error_code ignored;
      platform::remove_file(path_, ignored);
    }
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  platform::File& file() { return file_; }
  bool& renamed() { return renamed_; }

 private:
  std::filesystem::path path_;
  platform::File file_;
  bool renamed_ = false;
};

// Where the record pages go: through the system's cache, or past it where `direct` is open. A
// direct write the file system refuses (EINVAL) goes through the cache instead.
struct PageSink {
  platform::File& cached;
  platform::File* direct = nullptr;
};

void write_pages(platform::File& file, std::uint64_t first_page, std::span<const Page> pages) {
  const auto* bytes = reinterpret_cast<const std::byte*>(pages.data());
  with_io_errors([&] {
    file.write_all_at(kHeaderSize + first_page * kPageSize,
                      std::span(bytes, pages.size() * kPageSize));
  });
}

void write_pages(const PageSink& sink, std::uint64_t first_page, std::span<const Page> pages) {
  const auto* bytes = reinterpret_cast<const std::byte*>(pages.data());
  const std::uint64_t offset = kHeaderSize + first_page * kPageSize;
  const std::span data(bytes, pages.size() * kPageSize);
  with_io_errors([&] {
    if (sink.direct != nullptr) {
      try {
        sink.direct->write_all_at(offset, data);
        return;
      } catch (const std::system_error& e) {
        if (e.code() != std::errc::invalid_argument) throw;
      }
    }
    sink.cached.write_all_at(offset, data);
  });
}

// A stretch goes out as pieces of this many pages written side by side: one thread copying into
// the file system's cache cannot keep up with the pool filling the next stretch.
constexpr std::size_t kPagesPerWrite = 256;  // 4 MiB

// Writes a stretch of pages as disjoint pieces on the pool. They all land before the header
// that names them, so the order in which they reach the file does not matter; a failure is
// reported as for the first failing piece in file order. A stretch of one piece is one write.
void write_stretch(const PageSink& file, std::uint64_t first_page, std::span<const Page> pages) {
  const std::size_t pieces = (pages.size() + kPagesPerWrite - 1) / kPagesPerWrite;
  if (pieces <= 1) {
    write_pages(file, first_page, pages);
    return;
  }
  std::vector<std::exception_ptr> errors(pieces);
  parallel_loop(
      tbb::blocked_range<std::size_t>(0, pieces, 1), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t k = r.begin(); k != r.end(); ++k) {
          const std::size_t from = k * kPagesPerWrite;
          try {
            write_pages(file, first_page + from,
                        pages.subspan(from, std::min(kPagesPerWrite, pages.size() - from)));
          } catch (...) {
            errors[k] = std::current_exception();
          }
        }
      });
  for (const std::exception_ptr& e : errors) {
    if (e) std::rethrow_exception(e);
  }
}

}  // namespace

void set_direct_write_pages(std::optional<std::size_t> pages) {
  direct_write_pages.store(pages.value_or(kDirectWritePages), std::memory_order_relaxed);
}

void write_database_file(const std::filesystem::path& db_path, const GraphStore& graph,
                         std::span<const std::uint8_t> catalogue, std::uint64_t checkpoint_lsn,
                         const platform::FileLock* held_lock, WrittenLocations* locations) {
  std::optional<platform::FileLock> own_lock;
  if (held_lock == nullptr) own_lock.emplace(lock_database_file(db_path));
  const auto sections = encode_meta_sections(graph);
  TemporaryFile temp(database_temp_path(db_path));
  // The header of a file with no pages yet, as the file is first created.
  const auto empty_header = encode_file_header(FileHeader{});
  with_io_errors([&] { temp.file().write_all_at(0, std::as_bytes(std::span(empty_header))); });

  const SavedRecords records(graph);
  const std::vector<std::uint16_t> sizes = record_sizes(records);
  const PageCuts cuts = cut_pages(sizes, records.node_count());
  const std::size_t record_pages = cuts.pages();

  auto fill = [&](std::size_t from, PageBuffer& pages) {
    const std::size_t to = std::min(record_pages, from + kPagesPerStretch);
    pages.resize(to - from);
    parallel_loop(tbb::blocked_range<std::size_t>(from, to, 4),
                  [&](const tbb::blocked_range<std::size_t>& r) {
                    std::vector<std::uint8_t> archive, record;
                    for (std::size_t p = r.begin(); p != r.end(); ++p) {
                      Page& page = pages[p - from];
                      init_page(
                          page, p,
                          p < cuts.node_pages ? PageKind::kNodeRecords : PageKind::kEdgeRecords);
                      for (std::size_t i = cuts.first[p]; i != cuts.first[p + 1]; ++i) {
                        records.encode(i, archive, record);
                        // The cuts hold only if every record encodes as it did when sized.
                        if (record.size() != sizes[i]) {
                          throw std::logic_error("a record changed its size during the save");
                        }
                        insert_record(page, record);
                      }
                      stamp(page);
                    }
                  });
  };
  // Where every record went, for a caller that keeps the file's image; built beside the pages.
  WrittenLocations written;
  auto note_locations = [&] {
    if (locations == nullptr) return;
    written.nodes.reserve(records.node_count());
    written.edges.reserve(records.size() - records.node_count());
    for (std::size_t p = 0; p < record_pages; ++p) {
      RecordLocationMap& into = p < cuts.node_pages ? written.nodes : written.edges;
      for (std::size_t i = cuts.first[p]; i != cuts.first[p + 1]; ++i) {
        into.insert_or_assign(records.id(i),
                              RecordLocation{p, static_cast<std::uint16_t>(i - cuts.first[p])});
      }
    }
  };
  auto write_record_pages = [&] {
    std::optional<platform::File> direct;
    // Only for a file nobody reads back at once (an import's): a checkpoint's caller keeps
    // the file's page image and reads it next, which must find it in the system's cache.
    if (locations == nullptr &&
        record_pages >= direct_write_pages.load(std::memory_order_relaxed)) {
      with_io_errors([&] { direct = platform::File::open_direct(temp.path()); });
    }
    const PageSink out{temp.file(), direct ? &*direct : nullptr};
    PageBuffer current, next;
    fill(0, current);
    for (std::size_t from = 0; from < record_pages; from += kPagesPerStretch) {
      const std::size_t after = from + kPagesPerStretch;
      parallel_jobs([&] { write_stretch(out, from, current); },
                    [&] {
                      if (after < record_pages) fill(after, next);
                    });
      std::swap(current, next);
    }
  };
  parallel_jobs(write_record_pages, note_locations);

  // The meta page and the catalogue page follow the records.
  std::vector<Page> tail(catalogue.empty() ? 1 : 2);
  const std::uint64_t meta_page = record_pages;
  init_page(tail[0], meta_page, PageKind::kMeta);
  fill_meta_page(tail[0], sections);
  stamp(tail[0]);
  std::uint64_t catalog_page = 0;
  if (!catalogue.empty()) {
    catalog_page = meta_page + 1;
    init_page(tail[1], catalog_page, PageKind::kUserCatalog);
    fill_catalog_page(tail[1], catalogue);
    stamp(tail[1]);
  }
  write_pages(temp.file(), meta_page, tail);
  const FileHeader header{record_pages + tail.size(), meta_page,    0,
                          kFirstGeneration,           catalog_page, checkpoint_lsn};
  const auto header_bytes = encode_file_header(header);
  with_io_errors([&] {
    temp.file().write_all_at(0, std::as_bytes(std::span(header_bytes)));
    temp.file().sync();
    platform::sync_directory(temp.path().parent_path());
  });
  install_snapshot_file(db_path, temp.path(), temp.renamed());
  if (locations != nullptr) {
    if (cuts.node_pages > 0) written.node_hint = cuts.node_pages - 1;
    if (record_pages > cuts.node_pages) written.edge_hint = record_pages - 1;
    *locations = std::move(written);
  }
}

}  // namespace lumivale::core
