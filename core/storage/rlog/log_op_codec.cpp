#include "core/storage/rlog/log_op_codec.h"

#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/graph/compact_props.h"
#include "core/graph/graph_error.h"
#include "core/storage/archive_reader.h"
#include "core/storage/archive_writer.h"

namespace lumivale::core {
namespace {

constexpr OrderedMapNodeLayout kValueMapLayout{kArchivedValueSize, 8};

// ---- Encoding ----------------------------------------------------------------------------------

// What a value's pointed-to data left behind for its 40-byte slot.
struct ValueRef {
  StringRef text;
  VectorRef elements;
  OrderedMapRef map;
};

class OpEncoder {
 public:
  explicit OpEncoder(ArchiveWriter& w) : w_(w) {}

  ValueRef add_value_data(const PropertyValue& value, int depth) {
    ValueRef ref;
    switch (value.kind()) {
      case PropertyKind::String: ref.text = w_.add_string(value.as_string()); break;
      case PropertyKind::Bytes: ref.elements = w_.add_bytes(value.as_bytes()); break;
      case PropertyKind::Vector:
        ref.elements = w_.add_scalars<float>(std::span<const float>(value.as_vector()));
        break;
      case PropertyKind::List: {
        check_depth(depth);
        const PropertyValue::List& list = value.as_list();
        std::vector<ValueRef> refs;
        refs.reserve(list.size());
        for (const PropertyValue& item : list) refs.push_back(add_value_data(item, depth + 1));
        ref.elements = w_.reserve_elements(list.size(), kArchivedValueSize, 8);
        for (std::size_t i = 0; i < list.size(); ++i) {
          put_value(ref.elements.pos + i * kArchivedValueSize, list[i], refs[i]);
        }
        break;
      }
      case PropertyKind::Map: {
        check_depth(depth);
        const PropertyValue::Map& map = value.as_map();
        std::vector<std::pair<const std::string*, const PropertyValue*>> entries;
        std::vector<StringRef> keys;
        std::vector<ValueRef> refs;
        entries.reserve(map.size());
        keys.reserve(map.size());
        refs.reserve(map.size());
        for (const auto& [k, v] : map) {
          entries.emplace_back(&k, &v);
          keys.push_back(w_.add_string(k));
          refs.push_back(add_value_data(v, depth + 1));
        }
        ref.map = w_.add_ordered_map(
            map.size(), kValueMapLayout, [&](std::size_t i, std::size_t kpos, std::size_t vpos) {
              w_.put_string(kpos, keys[i]);
              put_value(vpos, *entries[i].second, refs[i]);
            });
        break;
      }
      default: break;
    }
    return ref;
  }

  void put_value(std::size_t at, const PropertyValue& value, const ValueRef& ref) {
    w_.put<std::uint8_t>(at, static_cast<std::uint8_t>(value.kind()));
    switch (value.kind()) {
      case PropertyKind::Null: break;
      case PropertyKind::Bool: w_.put<std::uint8_t>(at + 1, value.as_bool() ? 1 : 0); break;
      case PropertyKind::Int: w_.put<std::int64_t>(at + 8, value.as_int()); break;
      case PropertyKind::Float: w_.put<double>(at + 8, value.as_float()); break;
      case PropertyKind::String: w_.put_string(at + 4, ref.text); break;
      case PropertyKind::Bytes:
      case PropertyKind::List:
      case PropertyKind::Vector: w_.put_vector(at + 4, ref.elements); break;
      case PropertyKind::Map: w_.put_ordered_map(at + 4, ref.map); break;
      case PropertyKind::DateTime: w_.put<std::int64_t>(at + 8, value.as_date_time()); break;
      case PropertyKind::Duration: w_.put<std::int64_t>(at + 8, value.as_duration()); break;
      case PropertyKind::Point2D: {
        const Point2D& p = value.as_point2d();
        w_.put<double>(at + 8, p.x);
        w_.put<double>(at + 16, p.y);
        w_.put<std::uint32_t>(at + 24, p.srid);
        break;
      }
      case PropertyKind::Point3D: {
        const Point3D& p = value.as_point3d();
        w_.put<double>(at + 8, p.x);
        w_.put<double>(at + 16, p.y);
        w_.put<double>(at + 24, p.z);
        w_.put<std::uint32_t>(at + 32, p.srid);
        break;
      }
    }
  }

  // Emits the keys' texts and values' data, then the 48-byte entries.
  VectorRef add_properties(const LogPropertyList& props) {
    std::vector<StringRef> keys;
    std::vector<ValueRef> refs;
    keys.reserve(props.size());
    refs.reserve(props.size());
    for (const auto& [k, v] : props) {
      keys.push_back(w_.add_string(k));
      refs.push_back(add_value_data(v, 0));
    }
    const VectorRef out = w_.reserve_elements(props.size(), kPropertyEntrySize, 8);
    for (std::size_t i = 0; i < props.size(); ++i) {
      const std::size_t at = out.pos + i * kPropertyEntrySize;
      w_.put_string(at, keys[i]);
      put_value(at + 8, props[i].second, refs[i]);
    }
    return out;
  }

  void encode(const LogOp& op) {
    std::visit([&](const auto& v) { encode_variant(op.tag(), v); }, op.op());
  }

 private:
  static void check_depth(int depth) {
    if (depth >= kMaxPropertyNesting) {
      throw GraphError(GraphError::Serialization{"value nests deeper than " +
                                                 std::to_string(kMaxPropertyNesting)});
    }
  }

  std::size_t root(std::uint8_t tag) {
    const std::size_t at = w_.reserve(kLogOpRootSize, 8);
    w_.put<std::uint8_t>(at, tag);
    return at;
  }

  // Variants made of strings at 4, 12, 20, ... only.
  template <std::size_t N>
  void strings_root(std::uint8_t tag, const std::array<const std::string*, N>& fields) {
    std::array<StringRef, N> refs;
    for (std::size_t i = 0; i < N; ++i) refs[i] = w_.add_string(*fields[i]);
    const std::size_t at = root(tag);
    for (std::size_t i = 0; i < N; ++i) w_.put_string(at + 4 + 8 * i, refs[i]);
  }

  template <class T>
  void encode_variant(std::uint8_t tag, const T& v) {
    using L = LogOp;
    if constexpr (std::is_same_v<T, L::CreateNode>) {
      const VectorRef labels = w_.add_string_vector(v.labels);
      const VectorRef props = add_properties(v.properties);
      const std::size_t at = root(tag);
      w_.put<std::uint64_t>(at + 8, v.id);
      w_.put_vector(at + 16, labels);
      w_.put_vector(at + 24, props);
    } else if constexpr (std::is_same_v<T, L::DeleteNode> || std::is_same_v<T, L::DeleteEdge>) {
      w_.put<std::uint64_t>(root(tag) + 8, v.id);
    } else if constexpr (std::is_same_v<T, L::AddLabel> || std::is_same_v<T, L::RemoveLabel>) {
      const StringRef label = w_.add_string(v.label);
      const std::size_t at = root(tag);
      w_.put<std::uint64_t>(at + 8, v.node);
      w_.put_string(at + 16, label);
    } else if constexpr (std::is_same_v<T, L::SetNodeProperties> ||
                         std::is_same_v<T, L::SetEdgeProperties>) {
      const VectorRef props = add_properties(v.properties);
      const std::size_t at = root(tag);
      w_.put<std::uint64_t>(at + 8, v.id);
      w_.put_vector(at + 16, props);
    } else if constexpr (std::is_same_v<T, L::CreateEdge>) {
      const StringRef type = w_.add_string(v.edge_type);
      const VectorRef props = add_properties(v.properties);
      const std::size_t at = root(tag);
      w_.put<std::uint64_t>(at + 8, v.id);
      w_.put<std::uint64_t>(at + 16, v.source);
      w_.put<std::uint64_t>(at + 24, v.target);
      w_.put_string(at + 32, type);
      w_.put_vector(at + 40, props);
    } else if constexpr (std::is_same_v<T, L::CreateNodes>) {
      const VectorRef labels = w_.add_string_vector(v.labels);
      const VectorRef keys = w_.add_string_vector(v.keys);
      std::vector<ValueRef> refs;
      refs.reserve(v.values.size());
      for (const PropertyValue& value : v.values) refs.push_back(add_value_data(value, 0));
      const VectorRef values = w_.reserve_elements(v.values.size(), kArchivedValueSize, 8);
      for (std::size_t i = 0; i < v.values.size(); ++i) {
        put_value(values.pos + i * kArchivedValueSize, v.values[i], refs[i]);
      }
      const std::size_t at = root(tag);
      w_.put<std::uint64_t>(at + 8, v.first_id);
      w_.put_vector(at + 16, labels);
      w_.put_vector(at + 24, keys);
      w_.put_vector(at + 32, values);
    } else if constexpr (std::is_same_v<T, L::CreateEdges>) {
      const StringRef type = w_.add_string(v.edge_type);
      const VectorRef ends = w_.add_scalars<std::uint64_t>(std::span<const std::uint64_t>(v.ends));
      const std::size_t at = root(tag);
      w_.put<std::uint64_t>(at + 8, v.first_id);
      w_.put_string(at + 16, type);
      w_.put_vector(at + 24, ends);
    } else if constexpr (std::is_same_v<T, L::CreateIndex> ||
                         std::is_same_v<T, L::CreatePointIndex> ||
                         std::is_same_v<T, L::CreateTextIndex>) {
      strings_root<3>(tag, {&v.name, &v.label, &v.property});
    } else if constexpr (std::is_same_v<T, L::CreateConstraint>) {
      const StringRef name = w_.add_string(v.name);
      const StringRef label = w_.add_string(v.label);
      const StringRef props = w_.add_string(v.properties);
      const std::size_t at = root(tag);
      w_.put_string(at + 4, name);
      w_.put_string(at + 12, label);
      w_.put_string(at + 20, props);
      w_.put<std::uint8_t>(at + 28, v.kind);
    } else if constexpr (std::is_same_v<T, L::CreateEdgeIndex>) {
      const StringRef name = w_.add_string(v.name);
      const StringRef type = w_.add_string(v.edge_type);
      const StringRef prop = w_.add_string(v.property ? std::string_view(*v.property) : "");
      const std::size_t at = root(tag);
      w_.put_string(at + 4, name);
      w_.put_string(at + 12, type);
      if (v.property) {
        w_.put<std::uint8_t>(at + 20, 1);
        w_.put_string(at + 24, prop);
      }
    } else if constexpr (std::is_same_v<T, L::CreateVectorIndex>) {
      const StringRef name = w_.add_string(v.name);
      const StringRef label = w_.add_string(v.label);
      const StringRef prop = w_.add_string(v.property);
      const StringRef sim = w_.add_string(v.similarity);
      const std::size_t at = root(tag);
      w_.put_string(at + 4, name);
      w_.put_string(at + 12, label);
      w_.put_string(at + 20, prop);
      w_.put<std::uint64_t>(at + 32, v.dimension);
      w_.put_string(at + 40, sim);
      w_.put<std::uint64_t>(at + 48, v.config.m);
      w_.put<std::uint64_t>(at + 56, v.config.ef_construction);
      w_.put<std::uint64_t>(at + 64, v.config.ef_search);
      w_.put<std::uint64_t>(at + 72, v.config.seed);
      w_.put<std::uint8_t>(at + 80, v.config.quantization ? 1 : 0);
    } else if constexpr (std::is_same_v<T, L::CreateFulltextIndex>) {
      const StringRef name = w_.add_string(v.name);
      const VectorRef labels = w_.add_string_vector(v.labels);
      const VectorRef props = w_.add_string_vector(v.properties);
      const StringRef analyzer = w_.add_string(v.analyzer);
      const std::size_t at = root(tag);
      w_.put_string(at + 4, name);
      w_.put_vector(at + 12, labels);
      w_.put_vector(at + 20, props);
      w_.put_string(at + 28, analyzer);
    } else {
      // The drops: a name alone.
      strings_root<1>(tag, {&v.name});
    }
  }

  ArchiveWriter& w_;
};

// ---- Decoding ----------------------------------------------------------------------------------

class OpDecoder {
 public:
  explicit OpDecoder(std::span<const std::uint8_t> payload)
      : r_(payload, "rlog: decode op"), budget_(payload.size()) {}

  LogOp decode() {
    const std::size_t at = r_.root(kLogOpRootSize);
    const std::uint8_t tag = r_.read<std::uint8_t>(at);
    using L = LogOp;
    switch (tag) {
      case 0:
        return L::CreateNode{u64(at + 8), strings(at + 16), properties(at + 24)};
      case 1: return L::DeleteNode{u64(at + 8)};
      case 2: return L::AddLabel{u64(at + 8), str(at + 16)};
      case 3: return L::RemoveLabel{u64(at + 8), str(at + 16)};
      case 4: return L::SetNodeProperties{u64(at + 8), properties(at + 16)};
      case 5:
        return L::CreateEdge{u64(at + 8), u64(at + 16), u64(at + 24), str(at + 32),
                             properties(at + 40)};
      case 6: return L::DeleteEdge{u64(at + 8)};
      case 7: return L::SetEdgeProperties{u64(at + 8), properties(at + 16)};
      case 8: return L::CreateIndex{str(at + 4), str(at + 12), str(at + 20)};
      case 9: return L::DropIndex{str(at + 4)};
      case 10:
        return L::CreateConstraint{str(at + 4), str(at + 12), str(at + 20),
                                   r_.read<std::uint8_t>(at + 28)};
      case 11: return L::DropConstraint{str(at + 4)};
      case 12: {
        L::CreateEdgeIndex op{str(at + 4), str(at + 12), std::nullopt};
        const std::uint8_t present = r_.read<std::uint8_t>(at + 20);
        if (present > 1) r_.fail("bad option tag " + std::to_string(present));
        if (present == 1) op.property = str(at + 24);
        return op;
      }
      case 13: return L::DropEdgeIndex{str(at + 4)};
      case 14: {
        L::CreateVectorIndex op;
        op.name = str(at + 4);
        op.label = str(at + 12);
        op.property = str(at + 20);
        op.dimension = u64(at + 32);
        op.similarity = str(at + 40);
        op.config.m = u64(at + 48);
        op.config.ef_construction = u64(at + 56);
        op.config.ef_search = u64(at + 64);
        op.config.seed = u64(at + 72);
        op.config.quantization = boolean(at + 80);
        return op;
      }
      case 15: return L::DropVectorIndex{str(at + 4)};
      case 16:
        return L::CreateFulltextIndex{str(at + 4), strings(at + 12), strings(at + 20),
                                      str(at + 28)};
      case 17: return L::DropFulltextIndex{str(at + 4)};
      case 18: return L::CreatePointIndex{str(at + 4), str(at + 12), str(at + 20)};
      case 19: return L::DropPointIndex{str(at + 4)};
      case 20: return L::CreateTextIndex{str(at + 4), str(at + 12), str(at + 20)};
      case 21: return L::DropTextIndex{str(at + 4)};
      case 23: {
        L::CreateNodes op{u64(at + 8), strings(at + 16), strings(at + 24), {}};
        const VectorView v = r_.read_vector(at + 32, kArchivedValueSize);
        if (op.keys.empty() || v.count % op.keys.size() != 0) {
          r_.fail("node run of " + std::to_string(v.count) + " values under " +
                  std::to_string(op.keys.size()) + " keys");
        }
        op.values.reserve(v.count);
        for (std::uint32_t i = 0; i < v.count; ++i) {
          op.values.push_back(value(v.pos + std::size_t{i} * kArchivedValueSize, 0));
        }
        if (op.first_id > std::numeric_limits<std::uint64_t>::max() - op.count()) {
          r_.fail("node ids overflow");
        }
        return op;
      }
      case 22: {
        L::CreateEdges op{u64(at + 8), str(at + 16), {}};
        const VectorView v = r_.read_vector(at + 24, sizeof(std::uint64_t));
        if (v.count % 2 != 0) r_.fail("odd count of relationship ends " + std::to_string(v.count));
        charge(std::size_t{v.count} * sizeof(std::uint64_t));
        op.ends.resize(v.count);
        for (std::uint32_t i = 0; i < v.count; ++i) {
          op.ends[i] = u64(v.pos + std::size_t{i} * sizeof(std::uint64_t));
        }
        if (op.first_id > std::numeric_limits<std::uint64_t>::max() - op.count()) {
          r_.fail("relationship ids overflow");
        }
        return op;
      }
      default: r_.fail("unknown operation tag " + std::to_string(tag));
    }
  }

 private:
  // A well-formed archive holds every decoded byte once, so the decoded size never exceeds the
  // payload; entries aimed at shared data would otherwise multiply a small payload without end.
  void charge(std::size_t bytes) {
    if (bytes > budget_) r_.fail("archive decodes to more data than it holds");
    budget_ -= bytes;
  }

  std::uint64_t u64(std::size_t pos) const { return r_.read<std::uint64_t>(pos); }
  bool boolean(std::size_t pos) const {
    const std::uint8_t b = r_.read<std::uint8_t>(pos);
    if (b > 1) r_.fail("bad bool " + std::to_string(b) + " at " + std::to_string(pos));
    return b == 1;
  }
  std::string str(std::size_t pos) {
    const std::string_view s = r_.read_string(pos);
    if (s.size() > kStringEntrySize) charge(s.size());
    return std::string(s);
  }
  std::vector<std::string> strings(std::size_t header) {
    const VectorView v = r_.read_vector(header, kStringEntrySize);
    std::vector<std::string> out;
    out.reserve(v.count);
    for (std::uint32_t i = 0; i < v.count; ++i) out.push_back(str(v.pos + i * kStringEntrySize));
    return out;
  }
  LogPropertyList properties(std::size_t header) {
    const VectorView v = r_.read_vector(header, kPropertyEntrySize);
    LogPropertyList out;
    out.reserve(v.count);
    for (std::uint32_t i = 0; i < v.count; ++i) {
      const std::size_t at = v.pos + std::size_t{i} * kPropertyEntrySize;
      std::string key = str(at);
      out.emplace_back(std::move(key), value(at + 8, 0));
    }
    return out;
  }

  PropertyValue value(std::size_t at, int depth) {
    r_.require(at, kArchivedValueSize, "property value");
    charge(kArchivedValueSize);
    const std::uint8_t tag = r_.read<std::uint8_t>(at);
    switch (static_cast<PropertyKind>(tag)) {
      case PropertyKind::Null: return PropertyValue();
      case PropertyKind::Bool: return PropertyValue(boolean(at + 1));
      case PropertyKind::Int: return PropertyValue(r_.read<std::int64_t>(at + 8));
      case PropertyKind::Float: return PropertyValue(r_.read<double>(at + 8));
      case PropertyKind::String: return PropertyValue(str(at + 4));
      case PropertyKind::Bytes: {
        const std::span<const std::uint8_t> b = r_.read_bytes(at + 4);
        charge(b.size());
        return PropertyValue(PropertyValue::Bytes(b.begin(), b.end()));
      }
      case PropertyKind::List: {
        nest(depth);
        const VectorView v = r_.read_vector(at + 4, kArchivedValueSize);
        PropertyValue::List list;
        list.reserve(v.count);
        for (std::uint32_t i = 0; i < v.count; ++i) {
          list.push_back(value(v.pos + std::size_t{i} * kArchivedValueSize, depth + 1));
        }
        return PropertyValue(std::move(list));
      }
      case PropertyKind::Map: {
        nest(depth);
        PropertyValue::Map map;
        for (const auto& [kpos, vpos] : r_.read_ordered_map(at + 4, kValueMapLayout)) {
          std::string key = str(kpos);
          map.insert_or_assign(std::move(key), value(vpos, depth + 1));
        }
        return PropertyValue(std::move(map));
      }
      case PropertyKind::DateTime:
        return PropertyValue(DateTimeValue{r_.read<std::int64_t>(at + 8)});
      case PropertyKind::Duration:
        return PropertyValue(DurationValue{r_.read<std::int64_t>(at + 8)});
      case PropertyKind::Point2D:
        return PropertyValue(Point2D{r_.read<double>(at + 8), r_.read<double>(at + 16),
                                     r_.read<std::uint32_t>(at + 24)});
      case PropertyKind::Point3D:
        return PropertyValue(Point3D{r_.read<double>(at + 8), r_.read<double>(at + 16),
                                     r_.read<double>(at + 24), r_.read<std::uint32_t>(at + 32)});
      case PropertyKind::Vector: {
        const VectorView v = r_.read_vector(at + 4, sizeof(float));
        charge(std::size_t{v.count} * sizeof(float));
        PropertyValue::Vector out(v.count);
        for (std::uint32_t i = 0; i < v.count; ++i) {
          out[i] = r_.read<float>(v.pos + std::size_t{i} * sizeof(float));
        }
        return PropertyValue(std::move(out));
      }
    }
    r_.fail("unknown property value tag " + std::to_string(tag) + " at " + std::to_string(at));
  }

  void nest(int depth) const {
    if (depth >= kMaxPropertyNesting) {
      r_.fail("value nests deeper than " + std::to_string(kMaxPropertyNesting));
    }
  }

  ArchiveReader r_;
  std::size_t budget_;
};

}  // namespace

namespace {

template <class Finish>
void encode_log_op_with(const LogOp& op, Finish finish) {
  try {
    ArchiveWriter w;
    OpEncoder(w).encode(op);
    finish(w);
  } catch (const GraphError& e) {
    const auto* s = e.get_if<GraphError::Serialization>();
    throw GraphError(GraphError::Serialization{"rlog: encode op: " +
                                               (s ? s->description : std::string(e.what()))});
  }
}

}  // namespace

void encode_log_op_into(const LogOp& op, std::vector<std::uint8_t>& out) {
  encode_log_op_with(op, [&](const ArchiveWriter& w) { w.finish_into(out); });
}

void encode_log_op_append(const LogOp& op, std::vector<std::uint8_t>& out) {
  encode_log_op_with(op, [&](const ArchiveWriter& w) { w.finish_append(out); });
}

std::vector<std::uint8_t> encode_log_op(const LogOp& op) {
  std::vector<std::uint8_t> out;
  encode_log_op_into(op, out);
  return out;
}

LogOp decode_log_op(std::span<const std::uint8_t> payload) {
  return OpDecoder(payload).decode();
}

}  // namespace lumivale::core
