#include "core/storage/snapshot_file.h"

#include <tbb/blocked_range.h>

#include <atomic>
#include <system_error>

#include "core/graph/compact_props.h"
#include "core/graph/graph_error.h"
#include "core/graph/parallel_jobs.h"
#include "core/storage/database_lock.h"
#include "core/storage/io_error.h"
#include "core/storage/memory_limit.h"
#include "core/storage/page_journal.h"
#include "core/storage/record_codec.h"
#include "platform/file.h"

namespace lumivale::core {
namespace {

constexpr std::uint64_t kCheckEveryPages = 16;
constexpr std::uint64_t kCheckEveryRecords = 64;
// Pages decoded between two returns of their memory to the system (64 MiB).
constexpr std::uint64_t kDecodePiecePages = 4096;
std::atomic<std::uint64_t> g_test_piece_pages{0};

// Decodes `records` in parallel, keeping their order; the first error wins.
template <class Out, class Decode>
std::vector<Out> decode_parallel(std::span<const RawRecord> records, Decode decode) {
  std::vector<Out> out(records.size());
  parallel_loop(tbb::blocked_range<std::size_t>(0, records.size(), 256),
                [&](const tbb::blocked_range<std::size_t>& range) {
                  std::vector<std::uint8_t> scratch;
                  for (std::size_t i = range.begin(); i != range.end(); ++i) {
                    // Counted per range: one counter shared by every worker would have them
                    // all contend for its cache line on every record.
                    if ((i - range.begin()) % kCheckEveryRecords == 0) check_memory_limit();
                    out[i] =
                        decode(decode_record_view(records[i].bytes, scratch), records[i].location);
                  }
                });
  return out;
}

// The payload of meta slot `slot`, or none when the slot is absent or tombstoned.
std::optional<std::vector<std::uint8_t>> meta_section(const Page& meta, std::uint64_t meta_id,
                                                      std::uint16_t slot) {
  if (slot >= page_slot_count(meta)) return std::nullopt;
  if (page_slot(meta, slot).tombstoned()) return std::nullopt;
  return decode_record(read_record(meta, meta_id, slot));
}

// Decodes a section that reads as empty when its archive is damaged.
template <class T, class F>
std::vector<T> lenient(const std::optional<std::vector<std::uint8_t>>& payload, F decode) {
  if (!payload) return {};
  try {
    return decode(*payload);
  } catch (const GraphError& e) {
    if (e.kind() != GraphErrorKind::Serialization) throw;
    return {};
  }
}

}  // namespace

SnapshotFileWriter::SnapshotFileWriter(std::filesystem::path db_path)
    : db_path_(std::move(db_path)),
      temp_path_(database_temp_path(db_path_)),
      pf_(PageFile::create(temp_path_)) {}

SnapshotFileWriter::~SnapshotFileWriter() {
  if (!committed_) {
    std::error_code ignored;
    platform::remove_file(temp_path_, ignored);
  }
}

RecordLocation SnapshotFileWriter::store(std::span<const std::uint8_t> archive, PageKind kind,
                                         std::optional<std::uint64_t>& hint) {
  encode_record_into(archive, record_);
  check_record_size(record_);
  return append_record(pf_, record_, kind, hint);
}

RecordLocation SnapshotFileWriter::add_node(std::uint64_t id, std::span<const std::uint32_t> labels,
                                            std::span<const std::uint8_t> properties,
                                            std::uint16_t property_count) {
  return store(encode_snapshot_node(id, labels, properties, property_count), PageKind::kNodeRecords,
               node_hint_);
}

RecordLocation SnapshotFileWriter::add_edge(std::uint64_t id, std::uint32_t edge_type,
                                            std::uint64_t source, std::uint64_t target,
                                            std::span<const std::uint8_t> properties,
                                            std::uint16_t property_count) {
  return store(encode_snapshot_edge(id, edge_type, source, target, properties, property_count),
               PageKind::kEdgeRecords, edge_hint_);
}

void SnapshotFileWriter::commit(
    const std::array<std::vector<std::uint8_t>, kMetaSectionCount>& sections,
    std::span<const std::uint8_t> catalogue, std::uint64_t checkpoint_lsn) {
  write_meta_page(pf_, sections);
  if (!catalogue.empty()) write_catalog_page(pf_, catalogue);
  pf_.set_checkpoint_lsn(checkpoint_lsn);
  // Nothing but this temporary file is written until the rename, so it needs no journal: a
  // crash leaves only the temporary file, which the next open deletes.
  pf_.flush_unjournaled();
  install_snapshot_file(db_path_, temp_path_, committed_);
}

void install_snapshot_file(const std::filesystem::path& db_path,
                           const std::filesystem::path& temp_path, bool& renamed) {
  const std::filesystem::path dir = db_path.parent_path();
  // A journal left beside the old file would be replayed over the new one at the next open,
  // and its checksums would pass: settle it while it still belongs to the old file.
  const std::filesystem::path journal = page_journal_path(db_path);
  std::error_code ec;
  if (std::filesystem::exists(journal, ec)) {
    replay_page_journal(db_path);
    if (std::filesystem::exists(journal, ec)) {
      with_io_errors([&] {
        platform::remove_file(journal, ec);
        if (ec) throw std::system_error(ec);
      });
    }
    with_io_errors([&] { platform::sync_directory(dir); });
  }
  with_io_errors([&] {
    platform::rename_file(temp_path, db_path);
    renamed = true;
    platform::sync_directory(dir);
  });
}

std::vector<SnapshotNode> decode_node_records(std::span<const RawRecord> records) {
  return decode_parallel<SnapshotNode>(
      records, [](std::span<const std::uint8_t> payload, RecordLocation loc) {
        const SnapshotNodeView v = view_snapshot_node(payload);
        compact_props::validate(v.properties, v.property_count);
        SnapshotNode r;
        r.location = loc;
        r.record.id = v.id;
        for (std::size_t i = 0; i < v.label_count(); ++i) r.record.labels.push_back(v.label(i));
        r.record.properties = CompactProps(v.properties, v.property_count);
        return r;
      });
}

std::vector<SnapshotEdge> decode_edge_records(std::span<const RawRecord> records) {
  return decode_parallel<SnapshotEdge>(
      records, [](std::span<const std::uint8_t> payload, RecordLocation loc) {
        const SnapshotEdgeView v = view_snapshot_edge(payload);
        compact_props::validate(v.properties, v.property_count);
        SnapshotEdge r;
        r.location = loc;
        r.record.id = v.id;
        r.record.type_id = v.edge_type;
        r.record.source = v.source;
        r.record.target = v.target;
        // A relationship without properties goes to the compact table, whichever form it was saved
        // in.
        r.property_less = v.property_count == 0 && v.properties.empty();
        if (!r.property_less) {
          r.record.properties = CompactProps(v.properties, v.property_count);
        }
        return r;
      });
}

void set_snapshot_read_piece_for_testing(std::uint64_t pages) { g_test_piece_pages.store(pages); }

SnapshotContents read_snapshot_file(const std::filesystem::path& db_path, bool compact_edges) {
  const std::uint64_t test_piece = g_test_piece_pages.load();
  const std::uint64_t piece = test_piece != 0 ? test_piece : kDecodePiecePages;
  PageFile pf = PageFile::open(db_path);
  const std::uint64_t meta_id = pf.meta_page();
  if (meta_id >= pf.page_count()) throw GraphError(GraphError::PageNotFound{meta_id});
  const Page& meta = pf.page(meta_id);
  if (page_slot_count(meta) == 0) throw GraphError(GraphError::PageNotFound{meta_id});
  SnapshotHeader header = decode_snapshot_header(decode_record(read_record(meta, meta_id, 0)));

  // Piece by piece: the records of a piece of pages are gathered, decoded on the pool and the
  // piece's memory given back, so that neither the whole file nor a list of every record is
  // resident at once.
  SnapshotContents out{std::move(pf)};
  const PageFile& file = out.page_file;
  // The slot counts bound the number of records: the lists are sized once instead of growing
  // (a growing list briefly holds its old and its new copy).
  std::uint64_t node_slots = 0, edge_slots = 0;
  for (std::uint64_t first = 0; first < file.page_count(); first += piece) {
    const std::uint64_t end = std::min(file.page_count(), first + piece);
    for (std::uint64_t id = first; id < end; ++id) {
      const Page& page = file.page(id);
      const std::uint8_t kind = page_kind(page);
      if (kind == static_cast<std::uint8_t>(PageKind::kNodeRecords)) {
        node_slots += page_slot_count(page);
      } else if (kind == static_cast<std::uint8_t>(PageKind::kEdgeRecords)) {
        edge_slots += page_slot_count(page);
      }
    }
    file.drop_resident(first, end - first);
  }
  out.nodes.reserve(node_slots);
  if (compact_edges) {
    out.bare_edges.reserve(edge_slots);
    out.edge_locations.reserve(edge_slots);
  } else {
    out.edges.reserve(edge_slots);
  }
  std::vector<RawRecord> node_raw, edge_raw;
  std::vector<SnapshotEdge> edge_piece;
  for (std::uint64_t first = 0; first < file.page_count(); first += piece) {
    const std::uint64_t end = std::min(file.page_count(), first + piece);
    node_raw.clear();
    edge_raw.clear();
    for (std::uint64_t id = first; id < end; ++id) {
      if (id % kCheckEveryPages == 0) check_memory_limit();
      const Page& page = file.page(id);
      const std::uint8_t kind = page_kind(page);
      std::vector<RawRecord>* list =
          kind == static_cast<std::uint8_t>(PageKind::kNodeRecords)   ? &node_raw
          : kind == static_cast<std::uint8_t>(PageKind::kEdgeRecords) ? &edge_raw
                                                                      : nullptr;
      if (list == nullptr) continue;
      const std::uint16_t slots = page_slot_count(page);
      for (std::uint32_t s = 0; s < slots; ++s) {
        const auto slot = static_cast<std::uint16_t>(s);
        // The directory must lie inside the page before a slot entry is read.
        if (kPageHeaderSize + kSlotEntrySize * (std::size_t{s} + 1) > kPageSize) {
          read_record(page, id, slot);  // reports the slot as reaching beyond the page
        }
        if (page_slot(page, slot).tombstoned()) continue;
        list->push_back(RawRecord{RecordLocation{id, slot}, read_record(page, id, slot)});
      }
    }
    std::vector<SnapshotNode> nodes = decode_node_records(node_raw);
    out.nodes.insert(out.nodes.end(), std::make_move_iterator(nodes.begin()),
                     std::make_move_iterator(nodes.end()));
    edge_piece = decode_edge_records(edge_raw);
    for (SnapshotEdge& e : edge_piece) {
      // Bare: a sixth of the full form's memory until the rebuild puts it in the compact table,
      // where a property-less relationship goes either way.
      if (compact_edges && e.property_less && e.record.id <= UINT32_MAX &&
          e.record.source <= UINT32_MAX && e.record.target <= UINT32_MAX) {
        out.bare_edges.push_back(SnapshotBareEdge{
            static_cast<std::uint32_t>(e.record.id), static_cast<std::uint32_t>(e.record.source),
            static_cast<std::uint32_t>(e.record.target), e.record.type_id});
        out.edge_locations.insert_or_assign(e.record.id, e.location);
      } else {
        out.edges.push_back(std::move(e));
      }
    }
    file.drop_resident(first, end - first);
  }
  check_memory_limit();
  node_raw = {};
  edge_raw = {};
  edge_piece = {};
  out.header = std::move(header);

  const Page& m = out.page_file.page(meta_id);
  auto section = [&](MetaSection s) {
    return meta_section(m, meta_id, static_cast<std::uint16_t>(s));
  };
  if (auto p = section(MetaSection::kPropertyIndexes)) {
    out.property_indexes = decode_index_defs(*p, "section 1");
  }
  if (auto p = section(MetaSection::kStatistics); p && !p->empty()) {
    try {
      out.statistics = decode_statistics(*p);
    } catch (const GraphError& e) {
      if (e.kind() != GraphErrorKind::Serialization) throw;
    }
  }
  out.constraints = lenient<ConstraintDef>(section(MetaSection::kConstraints),
                                           [](auto& b) { return decode_constraint_defs(b); });
  out.edge_indexes = lenient<IndexDef>(section(MetaSection::kEdgeIndexes),
                                       [](auto& b) { return decode_index_defs(b, "section 4"); });
  out.vector_indexes = lenient<VectorIndexDef>(section(MetaSection::kVectorIndexes),
                                               [](auto& b) { return decode_vector_index_defs(b); });
  out.fulltext_indexes =
      lenient<FulltextIndexDef>(section(MetaSection::kFulltextIndexes),
                                [](auto& b) { return decode_fulltext_index_defs(b); });
  out.point_indexes = lenient<PointIndexDef>(section(MetaSection::kPointIndexes), [](auto& b) {
    return decode_point_index_defs(b, "section 7");
  });
  out.text_indexes = lenient<PointIndexDef>(section(MetaSection::kTextIndexes), [](auto& b) {
    return decode_point_index_defs(b, "section 8");
  });

  const std::uint64_t cat = out.page_file.catalog_page();
  if (cat != 0 && cat < out.page_file.page_count()) {
    const Page& page = out.page_file.page(cat);
    if (page_kind(page) == static_cast<std::uint8_t>(PageKind::kUserCatalog) &&
        page_slot_count(page) > 0 && !page_slot(page, 0).tombstoned()) {
      out.user_catalog = decode_record(read_record(page, cat, 0));
    }
  }
  return out;
}

}  // namespace lumivale::core
