#include "core/storage/snapshot_records.h"

#include <array>

#include "core/graph/graph_error.h"
#include "core/storage/archive_reader.h"
#include "core/storage/archive_writer.h"
#include "core/storage/page.h"
#include "core/storage/record_codec.h"

namespace lumivale::core {
namespace {

constexpr std::size_t kIndexDefSize = 24;
constexpr std::size_t kConstraintDefSize = 32;
constexpr std::size_t kVectorIndexDefSize = 80;
constexpr std::size_t kFulltextIndexDefSize = 32;

// Encodes a vector of definitions whose fields are strings (at 8-byte steps from `first_at`)
// plus whatever `extra` writes: every element's long texts first, then the elements, then the
// vector header as root.
template <std::size_t N, class T, class Strings, class Extra>
std::vector<std::uint8_t> encode_defs(std::span<const T> defs, std::size_t size, std::size_t align,
                                      Strings strings, Extra extra) {
  ArchiveWriter w;
  std::vector<std::array<StringRef, N>> refs(defs.size());
  for (std::size_t i = 0; i < defs.size(); ++i) {
    const std::array<const std::string*, N> fields = strings(defs[i]);
    for (std::size_t f = 0; f < N; ++f) refs[i][f] = w.add_string(*fields[f]);
  }
  VectorRef v = w.reserve_elements(defs.size(), size, align);
  for (std::size_t i = 0; i < defs.size(); ++i) {
    const std::size_t at = v.pos + i * size;
    extra(w, at, defs[i], refs[i]);
  }
  const std::size_t root = w.reserve(kVectorHeaderSize, 4);
  w.put_vector(root, v);
  return w.finish();
}

// Element positions of the vector that is the root of `archive`.
std::vector<std::size_t> def_positions(const ArchiveReader& r, std::size_t size) {
  const VectorView v = r.read_vector(r.root(kVectorHeaderSize), size);
  std::vector<std::size_t> out(v.count);
  for (std::uint32_t i = 0; i < v.count; ++i) out[i] = v.pos + std::size_t{i} * size;
  return out;
}

}  // namespace

namespace {

void write_snapshot_node(ArchiveWriter& w, std::uint64_t id, std::span<const std::uint32_t> labels,
                         std::span<const std::uint8_t> properties, std::uint16_t property_count) {
  const VectorRef l = w.add_scalars(labels);
  const VectorRef p = w.add_bytes(properties);
  const std::size_t root = w.reserve(kSnapshotNodeRootSize, 8);
  w.put<std::uint64_t>(root, id);
  w.put_vector(root + 8, l);
  w.put_vector(root + 16, p);
  w.put<std::uint16_t>(root + 24, property_count);
}

}  // namespace

std::vector<std::uint8_t> encode_snapshot_node(std::uint64_t id,
                                               std::span<const std::uint32_t> labels,
                                               std::span<const std::uint8_t> properties,
                                               std::uint16_t property_count) {
  ArchiveWriter w;
  write_snapshot_node(w, id, labels, properties, property_count);
  return w.finish();
}

void encode_snapshot_node_into(std::vector<std::uint8_t>& out, std::uint64_t id,
                               std::span<const std::uint32_t> labels,
                               std::span<const std::uint8_t> properties,
                               std::uint16_t property_count) {
  ArchiveWriter w;
  write_snapshot_node(w, id, labels, properties, property_count);
  w.finish_into(out);
}

namespace {

// The encoded record of `archive` must fit an empty page.
void check_encoded_fits(std::span<const std::uint8_t> archive) {
  const std::vector<std::uint8_t> record = encode_record(archive);
  if (record.size() > kMaxRecordSize) {
    throw GraphError(GraphError::RecordTooLarge{record.size(), kMaxRecordSize});
  }
}

}  // namespace

void check_node_record_fits(std::uint64_t id, std::span<const std::uint32_t> labels,
                            std::span<const std::uint8_t> properties,
                            std::uint16_t property_count) {
  const std::size_t raw =
      1 + align_up(4 * labels.size() + properties.size(), 8) + kSnapshotNodeRootSize;
  if (raw <= kMaxRecordSize) return;
  check_encoded_fits(encode_snapshot_node(id, labels, properties, property_count));
}

void check_edge_record_fits(std::uint64_t id, std::uint32_t edge_type, std::uint64_t source,
                            std::uint64_t target, std::span<const std::uint8_t> properties,
                            std::uint16_t property_count) {
  const std::size_t raw = 1 + align_up(properties.size(), 8) + kSnapshotEdgeRootSize;
  if (raw <= kMaxRecordSize) return;
  check_encoded_fits(
      encode_snapshot_edge(id, edge_type, source, target, properties, property_count));
}

void check_name_table_fits(std::span<const std::string_view> names, std::string_view new_name) {
  SnapshotHeader header;
  header.names.reserve(names.size() + 1);
  for (std::string_view n : names) header.names.emplace_back(n);
  header.names.emplace_back(new_name);
  const std::vector<std::uint8_t> record = encode_record(encode_snapshot_header(header));
  if (record.size() + kCounterSlack > kNameTableCapacity) {
    throw GraphError(GraphError::RecordTooLarge{record.size(), kNameTableCapacity - kCounterSlack});
  }
}

std::uint32_t SnapshotNodeView::label(std::size_t i) const {
  return load_u32(label_bytes.data() + 4 * i);
}

SnapshotNodeView view_snapshot_node(std::span<const std::uint8_t> archive) {
  const ArchiveReader r(archive, "node record");
  const std::size_t root = r.root(kSnapshotNodeRootSize);
  SnapshotNodeView v;
  v.id = r.read<std::uint64_t>(root);
  const VectorView labels = r.read_vector(root + 8, 4);
  v.label_bytes = archive.subspan(labels.pos, std::size_t{labels.count} * 4);
  v.properties = r.read_bytes(root + 16);
  v.property_count = r.read<std::uint16_t>(root + 24);
  return v;
}

std::vector<std::uint8_t> encode_snapshot_node(const StoredNode& node) {
  return encode_snapshot_node(node.id, node.labels, node.properties, node.property_count);
}

namespace {

void write_snapshot_edge(ArchiveWriter& w, std::uint64_t id, std::uint32_t edge_type,
                         std::uint64_t source, std::uint64_t target,
                         std::span<const std::uint8_t> properties, std::uint16_t property_count) {
  const VectorRef p = w.add_bytes(properties);
  const std::size_t root = w.reserve(kSnapshotEdgeRootSize, 8);
  w.put<std::uint64_t>(root, id);
  w.put<std::uint32_t>(root + 8, edge_type);
  w.put<std::uint64_t>(root + 16, source);
  w.put<std::uint64_t>(root + 24, target);
  w.put_vector(root + 32, p);
  w.put<std::uint16_t>(root + 40, property_count);
}

}  // namespace

std::vector<std::uint8_t> encode_snapshot_edge(std::uint64_t id, std::uint32_t edge_type,
                                               std::uint64_t source, std::uint64_t target,
                                               std::span<const std::uint8_t> properties,
                                               std::uint16_t property_count) {
  ArchiveWriter w;
  write_snapshot_edge(w, id, edge_type, source, target, properties, property_count);
  return w.finish();
}

void encode_snapshot_edge_into(std::vector<std::uint8_t>& out, std::uint64_t id,
                               std::uint32_t edge_type, std::uint64_t source, std::uint64_t target,
                               std::span<const std::uint8_t> properties,
                               std::uint16_t property_count) {
  ArchiveWriter w;
  write_snapshot_edge(w, id, edge_type, source, target, properties, property_count);
  w.finish_into(out);
}

std::vector<std::uint8_t> encode_snapshot_edge(const StoredEdge& edge) {
  return encode_snapshot_edge(edge.id, edge.edge_type, edge.source, edge.target, edge.properties,
                              edge.property_count);
}

std::vector<std::uint8_t> encode_snapshot_header(const SnapshotHeader& header) {
  ArchiveWriter w;
  const VectorRef names = w.add_string_vector(header.names);
  const std::size_t root = w.reserve(kSnapshotHeaderRootSize, 8);
  w.put_vector(root, names);
  w.put<std::uint64_t>(root + 8, header.next_node_id);
  w.put<std::uint64_t>(root + 16, header.next_edge_id);
  return w.finish();
}

namespace {

template <std::size_t N>
void put_strings(ArchiveWriter& w, std::size_t at, const std::array<StringRef, N>& s) {
  for (std::size_t f = 0; f < N; ++f) w.put_string(at + 8 * f, s[f]);
}

}  // namespace

std::vector<std::uint8_t> encode_index_defs(std::span<const IndexDef> defs) {
  return encode_defs<3>(
      defs, kIndexDefSize, 4,
      [](const IndexDef& d) {
        return std::array{&d.name, &d.label, &d.property};
      },
      [](ArchiveWriter& w, std::size_t at, const IndexDef&, const std::array<StringRef, 3>& s) {
        put_strings(w, at, s);
      });
}

std::vector<std::uint8_t> encode_point_index_defs(std::span<const PointIndexDef> defs) {
  return encode_index_defs(defs);
}

std::vector<std::uint8_t> encode_constraint_defs(std::span<const ConstraintDef> defs) {
  return encode_defs<4>(
      defs, kConstraintDefSize, 4,
      [](const ConstraintDef& d) {
        return std::array{&d.name, &d.label, &d.properties, &d.kind};
      },
      [](ArchiveWriter& w, std::size_t at, const ConstraintDef&,
         const std::array<StringRef, 4>& s) { put_strings(w, at, s); });
}

std::vector<std::uint8_t> encode_vector_index_defs(std::span<const VectorIndexDef> defs) {
  return encode_defs<4>(
      defs, kVectorIndexDefSize, 8,
      [](const VectorIndexDef& d) {
        return std::array{&d.name, &d.label, &d.property, &d.similarity};
      },
      [](ArchiveWriter& w, std::size_t at, const VectorIndexDef& d,
         const std::array<StringRef, 4>& s) {
        w.put_string(at, s[0]);
        w.put_string(at + 8, s[1]);
        w.put_string(at + 16, s[2]);
        w.put<std::uint64_t>(at + 24, d.dimension);
        w.put_string(at + 32, s[3]);
        w.put<std::uint64_t>(at + 40, d.m);
        w.put<std::uint64_t>(at + 48, d.ef_construction);
        w.put<std::uint64_t>(at + 56, d.ef_search);
        w.put<std::uint64_t>(at + 64, d.seed);
        w.put<std::uint8_t>(at + 72, d.quantization);
      });
}

std::vector<std::uint8_t> encode_fulltext_index_defs(std::span<const FulltextIndexDef> defs) {
  ArchiveWriter w;
  struct Refs {
    StringRef name;
    VectorRef labels;
    VectorRef properties;
    StringRef analyzer;
  };
  std::vector<Refs> refs;
  refs.reserve(defs.size());
  for (const FulltextIndexDef& d : defs) {
    Refs r;
    r.name = w.add_string(d.name);
    r.labels = w.add_string_vector(d.labels);
    r.properties = w.add_string_vector(d.properties);
    r.analyzer = w.add_string(d.analyzer);
    refs.push_back(r);
  }
  const VectorRef v = w.reserve_elements(defs.size(), kFulltextIndexDefSize, 4);
  for (std::size_t i = 0; i < defs.size(); ++i) {
    const std::size_t at = v.pos + i * kFulltextIndexDefSize;
    w.put_string(at, refs[i].name);
    w.put_vector(at + 8, refs[i].labels);
    w.put_vector(at + 16, refs[i].properties);
    w.put_string(at + 24, refs[i].analyzer);
  }
  const std::size_t root = w.reserve(kVectorHeaderSize, 4);
  w.put_vector(root, v);
  return w.finish();
}

StoredNode decode_snapshot_node(std::span<const std::uint8_t> archive) {
  const SnapshotNodeView v = view_snapshot_node(archive);
  StoredNode n;
  n.id = v.id;
  n.labels.resize(v.label_count());
  for (std::size_t i = 0; i < n.labels.size(); ++i) n.labels[i] = v.label(i);
  n.properties.assign(v.properties.begin(), v.properties.end());
  n.property_count = v.property_count;
  return n;
}

SnapshotEdgeView view_snapshot_edge(std::span<const std::uint8_t> archive) {
  const ArchiveReader r(archive, "relationship record");
  const std::size_t root = r.root(kSnapshotEdgeRootSize);
  SnapshotEdgeView e;
  e.id = r.read<std::uint64_t>(root);
  e.edge_type = r.read<std::uint32_t>(root + 8);
  e.source = r.read<std::uint64_t>(root + 16);
  e.target = r.read<std::uint64_t>(root + 24);
  e.properties = r.read_bytes(root + 32);
  e.property_count = r.read<std::uint16_t>(root + 40);
  return e;
}

StoredEdge decode_snapshot_edge(std::span<const std::uint8_t> archive) {
  const SnapshotEdgeView v = view_snapshot_edge(archive);
  return StoredEdge{v.id,
                      v.edge_type,
                      v.source,
                      v.target,
                      std::vector<std::uint8_t>(v.properties.begin(), v.properties.end()),
                      v.property_count};
}

SnapshotHeader decode_snapshot_header(std::span<const std::uint8_t> archive) {
  const ArchiveReader r(archive, "section 0");
  const std::size_t root = r.root(kSnapshotHeaderRootSize);
  SnapshotHeader h;
  h.names = r.read_string_vector(root);
  h.next_node_id = r.read<std::uint64_t>(root + 8);
  h.next_edge_id = r.read<std::uint64_t>(root + 16);
  return h;
}

std::vector<IndexDef> decode_index_defs(std::span<const std::uint8_t> archive,
                                        std::string_view context) {
  const ArchiveReader r(archive, context);
  std::vector<IndexDef> out;
  for (std::size_t at : def_positions(r, kIndexDefSize)) {
    out.push_back(IndexDef{std::string(r.read_string(at)), std::string(r.read_string(at + 8)),
                           std::string(r.read_string(at + 16))});
  }
  return out;
}

std::vector<PointIndexDef> decode_point_index_defs(std::span<const std::uint8_t> archive,
                                                   std::string_view context) {
  return decode_index_defs(archive, context);
}

std::vector<ConstraintDef> decode_constraint_defs(std::span<const std::uint8_t> archive) {
  const ArchiveReader r(archive, "section 3");
  std::vector<ConstraintDef> out;
  for (std::size_t at : def_positions(r, kConstraintDefSize)) {
    out.push_back(ConstraintDef{std::string(r.read_string(at)), std::string(r.read_string(at + 8)),
                                std::string(r.read_string(at + 16)),
                                std::string(r.read_string(at + 24))});
  }
  return out;
}

std::vector<VectorIndexDef> decode_vector_index_defs(std::span<const std::uint8_t> archive) {
  const ArchiveReader r(archive, "section 5");
  std::vector<VectorIndexDef> out;
  for (std::size_t at : def_positions(r, kVectorIndexDefSize)) {
    VectorIndexDef d;
    d.name = r.read_string(at);
    d.label = r.read_string(at + 8);
    d.property = r.read_string(at + 16);
    d.dimension = r.read<std::uint64_t>(at + 24);
    d.similarity = r.read_string(at + 32);
    d.m = r.read<std::uint64_t>(at + 40);
    d.ef_construction = r.read<std::uint64_t>(at + 48);
    d.ef_search = r.read<std::uint64_t>(at + 56);
    d.seed = r.read<std::uint64_t>(at + 64);
    d.quantization = r.read<std::uint8_t>(at + 72);
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<FulltextIndexDef> decode_fulltext_index_defs(std::span<const std::uint8_t> archive) {
  const ArchiveReader r(archive, "section 6");
  std::vector<FulltextIndexDef> out;
  for (std::size_t at : def_positions(r, kFulltextIndexDefSize)) {
    FulltextIndexDef d;
    d.name = r.read_string(at);
    d.labels = r.read_string_vector(at + 8);
    d.properties = r.read_string_vector(at + 16);
    d.analyzer = r.read_string(at + 24);
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace lumivale::core
