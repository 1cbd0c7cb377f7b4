// Whole snapshot files: writing every record of a graph into a fresh temporary file that then
// replaces the database file, and reading a database file back into decoded records, meta
// sections and the user catalogue, ready for the graph rebuild. Neither side knows the graph
// store: callers feed the writer and consume the reader's records.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "core/graph/rebuild.h"
#include "core/graph/records.h"
#include "core/storage/page_file.h"
#include "core/storage/record_placement.h"
#include "core/storage/snapshot_records.h"
#include "core/storage/statistics_section.h"

namespace lumivale::core {

// Writes a full snapshot into the temporary file beside a database file; commit() replaces the
// database file with it. Destroyed without commit, it removes the temporary file and leaves the
// database file as it was. The caller holds the database file's lock.
class SnapshotFileWriter {
 public:
  // Creates (or truncates) the temporary file. Fails with Io.
  explicit SnapshotFileWriter(std::filesystem::path db_path);
  ~SnapshotFileWriter();
  SnapshotFileWriter(const SnapshotFileWriter&) = delete;
  SnapshotFileWriter& operator=(const SnapshotFileWriter&) = delete;

  // Stores one node or relationship record in encounter order; RecordTooLarge when its record
  // exceeds 16316 bytes.
  RecordLocation add_node(std::uint64_t id, std::span<const std::uint32_t> labels,
                          std::span<const std::uint8_t> properties, std::uint16_t property_count);
  RecordLocation add_edge(std::uint64_t id, std::uint32_t edge_type, std::uint64_t source,
                          std::uint64_t target, std::span<const std::uint8_t> properties,
                          std::uint16_t property_count);

  // Stores the meta page (sections 0 to 8, already encoded; RecordTooLarge, PageFull) and the
  // catalogue page when `catalogue` is not empty, records `checkpoint_lsn`, makes the temporary
  // file durable and renames it over the database file, flushing the directory. A page journal
  // of the old file is replayed and removed first, so it can never be applied to the new one.
  void commit(const std::array<std::vector<std::uint8_t>, kMetaSectionCount>& sections,
              std::span<const std::uint8_t> catalogue, std::uint64_t checkpoint_lsn);

  // The pages that received the last node and relationship records.
  std::optional<std::uint64_t> node_hint() const { return node_hint_; }
  std::optional<std::uint64_t> edge_hint() const { return edge_hint_; }

 private:
  RecordLocation store(std::span<const std::uint8_t> archive, PageKind kind,
                       std::optional<std::uint64_t>& hint);

  std::filesystem::path db_path_;
  std::filesystem::path temp_path_;
  PageFile pf_;
  std::optional<std::uint64_t> node_hint_;
  std::optional<std::uint64_t> edge_hint_;
  std::vector<std::uint8_t> record_;  // scratch
  bool committed_ = false;
};

// Replaces the database file with the complete, durable temporary file beside it: a page journal
// of the old file is replayed and removed first, then the rename, then the directory is flushed.
// `renamed` turns true once the temporary file has taken the database file's name.
void install_snapshot_file(const std::filesystem::path& db_path,
                           const std::filesystem::path& temp_path, bool& renamed);

// Everything a database file holds, decoded, with the page image it came from.
struct SnapshotContents {
  PageFile page_file;
  SnapshotHeader header;                           // section 0
  std::vector<IndexDef> property_indexes;          // section 1
  std::optional<StatisticsSection> statistics;     // section 2; none when empty or damaged
  std::vector<ConstraintDef> constraints;          // section 3
  std::vector<IndexDef> edge_indexes;              // section 4
  std::vector<VectorIndexDef> vector_indexes;      // section 5
  std::vector<FulltextIndexDef> fulltext_indexes;  // section 6
  std::vector<PointIndexDef> point_indexes;        // section 7
  std::vector<PointIndexDef> text_indexes;         // section 8
  // Records decoded straight into the store's own form (labels inline, properties validated), in
  // page order and slot order within a page.
  std::vector<SnapshotNode> nodes;
  std::vector<SnapshotEdge> edges;
  // With compact_edges: the property-less relationships whose ids fit 32 bits, in the bare form,
  // and where each of them lies; `edges` then holds the others.
  std::vector<SnapshotBareEdge> bare_edges;
  RecordLocationMap edge_locations;
  std::vector<std::uint8_t> user_catalog;  // empty: none
};

// Reads a database file: opens it (all checksums), reads the meta page, collects the node and
// relationship records and decodes them on the worker pool piece by piece, giving each piece's
// pages back to the system once decoded, checking the memory limit before every 16th page and
// every 64th record. With `compact_edges`, property-less relationships come in the bare form.
// Property bytes are validated. Never writes the file. Fails with the errors of PageFile::open,
// PageNotFound or SlotTombstoned for a missing meta page or section 0, Decompression, Serialization
// (section 0, section 1, records), InvalidFormat (property bytes) and MemoryLimitExceeded. Sections
// 2 to 8 that cannot be decoded read as empty.
SnapshotContents read_snapshot_file(const std::filesystem::path& db_path,
                                    bool compact_edges = false);
// Pages per piece of read_snapshot_file (0: the usual 4096), so that a test can cross pieces.
void set_snapshot_read_piece_for_testing(std::uint64_t pages);

// The raw records of one page kind, in page and slot order, as views into the page file's pages.
struct RawRecord {
  RecordLocation location;
  std::span<const std::uint8_t> bytes;
};
std::vector<SnapshotNode> decode_node_records(std::span<const RawRecord> records);
std::vector<SnapshotEdge> decode_edge_records(std::span<const RawRecord> records);

}  // namespace lumivale::core
