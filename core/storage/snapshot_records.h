// The archived records of a database snapshot: one per node, one per relationship, and the
// metadata sections (names and id counters, index and constraint definitions). Encoders return
// the archive bytes; decoders check every offset against the record and fail with Serialization.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/graph/meta_budget.h"
#include "core/storage/page.h"

namespace lumivale::core {

inline constexpr std::size_t kSnapshotNodeRootSize = 32;
inline constexpr std::size_t kSnapshotEdgeRootSize = 48;
inline constexpr std::size_t kSnapshotHeaderRootSize = 24;

// Metadata page slots, in page order.
enum class MetaSection : std::uint16_t {
  kHeader = 0,
  kPropertyIndexes = 1,
  kStatistics = 2,
  kConstraints = 3,
  kEdgeIndexes = 4,
  kVectorIndexes = 5,
  kFulltextIndexes = 6,
  kPointIndexes = 7,
  kTextIndexes = 8,
};
inline constexpr std::uint16_t kMetaSectionCount = 9;

struct StoredNode {
  std::uint64_t id = 0;
  std::vector<std::uint32_t> labels;     // interner ids, in the node's order
  std::vector<std::uint8_t> properties;  // compact property bytes, verbatim
  std::uint16_t property_count = 0;
  bool operator==(const StoredNode&) const = default;
};

struct StoredEdge {
  std::uint64_t id = 0;
  std::uint32_t edge_type = 0;
  std::uint64_t source = 0;
  std::uint64_t target = 0;
  std::vector<std::uint8_t> properties;
  std::uint16_t property_count = 0;
  bool operator==(const StoredEdge&) const = default;
};

// Section 0: the interner's names in id order and the id counters.
struct SnapshotHeader {
  std::vector<std::string> names;
  std::uint64_t next_node_id = 0;
  std::uint64_t next_edge_id = 0;
  bool operator==(const SnapshotHeader&) const = default;
};

// Sections 1 and 4 hold IndexDef, section 3 ConstraintDef (core/graph/meta_budget.h).

// Section 5.
struct VectorIndexDef {
  std::string name;
  std::string label;
  std::string property;
  std::uint64_t dimension = 0;
  std::string similarity;
  std::uint64_t m = 0;
  std::uint64_t ef_construction = 0;
  std::uint64_t ef_search = 0;
  std::uint64_t seed = 0;
  std::uint8_t quantization = 0;
  bool operator==(const VectorIndexDef&) const = default;
};

// Section 6.
struct FulltextIndexDef {
  std::string name;
  std::vector<std::string> labels;
  std::vector<std::string> properties;
  std::string analyzer;
  bool operator==(const FulltextIndexDef&) const = default;
};

// Sections 7 (point) and 8 (text) hold PointIndexDef: the same three names as a property index.

std::vector<std::uint8_t> encode_snapshot_node(std::uint64_t id,
                                               std::span<const std::uint32_t> labels,
                                               std::span<const std::uint8_t> properties,
                                               std::uint16_t property_count);
std::vector<std::uint8_t> encode_snapshot_node(const StoredNode& node);
// The same archive written into `out`, reusing its capacity (hot save paths).
void encode_snapshot_node_into(std::vector<std::uint8_t>& out, std::uint64_t id,
                               std::span<const std::uint32_t> labels,
                               std::span<const std::uint8_t> properties,
                               std::uint16_t property_count);
std::vector<std::uint8_t> encode_snapshot_edge(std::uint64_t id, std::uint32_t edge_type,
                                               std::uint64_t source, std::uint64_t target,
                                               std::span<const std::uint8_t> properties,
                                               std::uint16_t property_count);
std::vector<std::uint8_t> encode_snapshot_edge(const StoredEdge& edge);
void encode_snapshot_edge_into(std::vector<std::uint8_t>& out, std::uint64_t id,
                               std::uint32_t edge_type, std::uint64_t source, std::uint64_t target,
                               std::span<const std::uint8_t> properties,
                               std::uint16_t property_count);
std::vector<std::uint8_t> encode_snapshot_header(const SnapshotHeader& header);
std::vector<std::uint8_t> encode_index_defs(std::span<const IndexDef> defs);
std::vector<std::uint8_t> encode_constraint_defs(std::span<const ConstraintDef> defs);
std::vector<std::uint8_t> encode_vector_index_defs(std::span<const VectorIndexDef> defs);
std::vector<std::uint8_t> encode_fulltext_index_defs(std::span<const FulltextIndexDef> defs);
std::vector<std::uint8_t> encode_point_index_defs(std::span<const PointIndexDef> defs);

// Checks that the record of a node or relationship fits a page before a write stores it: fails
// with RecordTooLarge {record size, 16316} otherwise. Only a record whose raw form is over the
// limit is compressed to learn its real size, so ordinary writes pay a few additions.
void check_node_record_fits(std::uint64_t id, std::span<const std::uint32_t> labels,
                            std::span<const std::uint8_t> properties, std::uint16_t property_count);
void check_edge_record_fits(std::uint64_t id, std::uint32_t edge_type, std::uint64_t source,
                            std::uint64_t target, std::span<const std::uint8_t> properties,
                            std::uint16_t property_count);

// Bytes a name adds to the archived name table of section 0: its string entry, and its text when
// it is too long to sit inline.
inline std::uint64_t archived_name_bytes(std::string_view name) {
  return 8 + (name.size() > 8 ? name.size() : 0);
}
// Upper bound of section 0's raw record size for names taking `name_bytes` archived bytes: the
// flag byte, the root and the padding before each.
inline std::uint64_t section0_record_bound(std::uint64_t name_bytes) {
  return name_bytes + 1 + kSnapshotHeaderRootSize + 3 + 7;
}
// Room for section 0 in the meta page beside the eight other sections when they are empty (seven
// empty lists of 9 bytes, an empty statistics record, nine slot entries).
inline constexpr std::size_t kNameTableCapacity =
    kMaxRecordSize + kSlotEntrySize - 9 * 7 - 1 - 4 * 9;
// Room kept free beside section 0 for what its id counters may later take: the table is checked
// with the counters of the moment (or none), and compressed, larger counters take a few more
// bytes (their eight bytes each as literals at worst, and a match they break).
inline constexpr std::size_t kCounterSlack = 32;
// Fails with RecordTooLarge {size, kNameTableCapacity - kCounterSlack} when the name table
// `names` plus `new_name` would not fit the meta page as section 0 (encoded for real, compression
// included) whatever the id counters come to.
void check_name_table_fits(std::span<const std::string_view> names, std::string_view new_name);

// A node archive read in place: views into the archive bytes, checked against them.
struct SnapshotNodeView {
  std::uint64_t id = 0;
  std::span<const std::uint8_t> label_bytes;  // label ids, 4 bytes each, little-endian
  std::span<const std::uint8_t> properties;
  std::uint16_t property_count = 0;

  std::size_t label_count() const { return label_bytes.size() / 4; }
  std::uint32_t label(std::size_t i) const;
};
SnapshotNodeView view_snapshot_node(std::span<const std::uint8_t> archive);

// A relationship archive read in place.
struct SnapshotEdgeView {
  std::uint64_t id = 0;
  std::uint32_t edge_type = 0;
  std::uint64_t source = 0;
  std::uint64_t target = 0;
  std::span<const std::uint8_t> properties;
  std::uint16_t property_count = 0;
};
SnapshotEdgeView view_snapshot_edge(std::span<const std::uint8_t> archive);

// Decoders; `context` names the record or section in error texts.
StoredNode decode_snapshot_node(std::span<const std::uint8_t> archive);
StoredEdge decode_snapshot_edge(std::span<const std::uint8_t> archive);
SnapshotHeader decode_snapshot_header(std::span<const std::uint8_t> archive);
std::vector<IndexDef> decode_index_defs(std::span<const std::uint8_t> archive,
                                        std::string_view context);
std::vector<ConstraintDef> decode_constraint_defs(std::span<const std::uint8_t> archive);
std::vector<VectorIndexDef> decode_vector_index_defs(std::span<const std::uint8_t> archive);
std::vector<FulltextIndexDef> decode_fulltext_index_defs(std::span<const std::uint8_t> archive);
std::vector<PointIndexDef> decode_point_index_defs(std::span<const std::uint8_t> archive,
                                                   std::string_view context);

}  // namespace lumivale::core
