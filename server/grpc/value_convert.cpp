#include "server/grpc/value_convert.h"

#include <bit>
#include <charconv>
#include <cstdio>

#include "core/graph/graph_access.h"
#include "core/graph/graph_error.h"
#include "core/graph/stored_text.h"
#include "core/interner.h"
#include "cypher/eval/materialize.h"
#include "cypher/temporal/temporal_text.h"
#include "grpc/proto/lumivale.pb.h"  // generated from server/grpc/proto/lumivale.proto
#include "grpc/proto/value.pb.h"     // generated from server/grpc/proto/value.proto
#include "server/grpc/base64.h"
#include "server/notification/notification.h"

namespace lumivale::server::grpc_api {
namespace {

Status invalid(const char* message) { return Status(StatusCode::INVALID_ARGUMENT, message); }

Status to_property(const v1::Value& value, core::PropertyValue& out) {
  switch (value.kind_case()) {
    case v1::Value::KIND_NOT_SET:
    case v1::Value::kNullValue:
      out = core::PropertyValue();
      break;
    case v1::Value::kBoolValue:
      out = core::PropertyValue(value.bool_value());
      break;
    case v1::Value::kIntValue:
      out = core::PropertyValue(static_cast<std::int64_t>(value.int_value()));
      break;
    case v1::Value::kFloatValue:
      out = core::PropertyValue(value.float_value());
      break;
    case v1::Value::kStringValue:
      out = core::PropertyValue(core::stored_user_text(value.string_value()));
      break;
    case v1::Value::kTemporalValue:
      out = core::PropertyValue(value.temporal_value());
      break;
    case v1::Value::kBytesValue: {
      const std::string& bytes = value.bytes_value();
      out = core::PropertyValue(core::PropertyValue::Bytes(bytes.begin(), bytes.end()));
      break;
    }
    case v1::Value::kListValue: {
      core::PropertyValue::List list;
      list.reserve(value.list_value().values_size());
      for (const v1::Value& element : value.list_value().values()) {
        core::PropertyValue converted;
        if (auto status = to_property(element, converted); !status.ok()) return status;
        list.push_back(std::move(converted));
      }
      out = core::PropertyValue(std::move(list));
      break;
    }
    case v1::Value::kMapValue: {
      core::PropertyMap map;
      if (auto status = grpc_properties_to_map(value.map_value().entries(), map); !status.ok()) {
        return status;
      }
      out = core::PropertyValue(std::move(map));
      break;
    }
    case v1::Value::kNodeValue:
    case v1::Value::kEdgeValue:
    case v1::Value::kPathValue:
      return invalid("graph types not supported as property values");
  }
  return Status::OK;
}

std::string base64(const std::vector<std::uint8_t>& bytes) {
  return base64_encode(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), true);
}

void append_two(std::string& out, std::uint64_t v) {
  out += static_cast<char>('0' + (v / 10) % 10);
  out += static_cast<char>('0' + v % 10);
}

// HH:MM:SS.fffffffff; hours are not reduced modulo 24.
void append_time_part(std::string& out, std::uint64_t n) {
  constexpr std::uint64_t kHour = 3'600'000'000'000ULL;
  constexpr std::uint64_t kMinute = 60'000'000'000ULL;
  constexpr std::uint64_t kSecond = 1'000'000'000ULL;
  const std::uint64_t hours = n / kHour;
  if (hours >= 100) {
    out += std::to_string(hours);
  } else {
    append_two(out, hours);
  }
  out += ':';
  append_two(out, (n % kHour) / kMinute);
  out += ':';
  append_two(out, (n % kMinute) / kSecond);
  char fraction[16];
  std::snprintf(fraction, sizeof fraction, ".%09llu", static_cast<unsigned long long>(n % kSecond));
  out += fraction;
}

// Seconds of the offset are dropped; zero is "+00:00", never "Z".
void append_offset(std::string& out, std::int32_t s) {
  out += s < 0 ? '-' : '+';
  const std::int64_t a = s < 0 ? -static_cast<std::int64_t>(s) : s;
  append_two(out, static_cast<std::uint64_t>(a / 3600));
  out += ':';
  append_two(out, static_cast<std::uint64_t>((a % 3600) / 60));
}

// The shortest decimal that reads back as the same double, never with an exponent.
void append_seconds(std::string& out, const cypher::temporal::CypherDuration& d) {
  const __int128 total = static_cast<__int128>(d.seconds) * 1'000'000'000 + d.subsec_nanos;
  const double seconds = static_cast<double>(total) / 1e9;
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed);
  out.append(buf, r.ptr);
}

// A stored string as the client sees it: a temporal value's text, or the user's text.
void stored_text_to_grpc(const core::PropertyValue& stored, v1::Value& out) {
  const core::StoredText text = core::read_stored_text(stored.as_string());
  if (core::is_temporal(text.kind)) {
    std::string shown = grpc_temporal_text(cypher::property_to_value(stored));
    if (!shown.empty()) {
      out.set_temporal_value(std::move(shown));
    } else {
      out.set_string_value(stored.as_string());  // a marked text that does not read as its kind
    }
    return;
  }
  out.set_string_value(std::string(text.text));
}

void point_entry(v1::MapValue& map, const char* key, double v) {
  (*map.mutable_entries())[key].set_float_value(v);
}

template <class P>
void property_to_grpc(P&& value, v1::Value& out) {
  using core::PropertyKind;
  switch (value.kind()) {
    case PropertyKind::Null:
      out.set_null_value(true);
      break;
    case PropertyKind::Bool:
      out.set_bool_value(value.as_bool());
      break;
    case PropertyKind::Int:
      out.set_int_value(value.as_int());
      break;
    case PropertyKind::Float:
      out.set_float_value(value.as_float());
      break;
    case PropertyKind::String: {
      if (!core::is_plain_stored_text(value.as_string())) {
        stored_text_to_grpc(value, out);
        break;
      }
      if constexpr (std::is_rvalue_reference_v<P&&>) {
        out.set_string_value(std::move(std::get<4>(value.data())));
      } else {
        out.set_string_value(value.as_string());
      }
      break;
    }
    case PropertyKind::Bytes: {
      const auto& bytes = value.as_bytes();
      out.set_bytes_value(std::string(bytes.begin(), bytes.end()));
      break;
    }
    case PropertyKind::List: {
      v1::ListValue* list = out.mutable_list_value();
      list->mutable_values()->Reserve(static_cast<int>(value.as_list().size()));
      for (const core::PropertyValue& element : value.as_list()) {
        property_to_grpc(element, *list->add_values());
      }
      break;
    }
    case PropertyKind::Map: {
      auto& entries = *out.mutable_map_value()->mutable_entries();
      for (const auto& [key, element] : value.as_map()) property_to_grpc(element, entries[key]);
      break;
    }
    case PropertyKind::DateTime:
      out.set_temporal_value("epoch_ms:" + std::to_string(value.as_date_time()));
      break;
    case PropertyKind::Duration:
      out.set_temporal_value("duration_ms:" + std::to_string(value.as_duration()));
      break;
    case PropertyKind::Point2D: {
      const core::Point2D& p = value.as_point2d();
      v1::MapValue& map = *out.mutable_map_value();
      (*map.mutable_entries())["srid"].set_int_value(p.srid);
      point_entry(map, "x", p.x);
      point_entry(map, "y", p.y);
      break;
    }
    case PropertyKind::Point3D: {
      const core::Point3D& p = value.as_point3d();
      v1::MapValue& map = *out.mutable_map_value();
      (*map.mutable_entries())["srid"].set_int_value(p.srid);
      point_entry(map, "x", p.x);
      point_entry(map, "y", p.y);
      point_entry(map, "z", p.z);
      break;
    }
    case PropertyKind::Vector: {
      v1::ListValue* list = out.mutable_list_value();
      for (const float f : value.as_vector()) list->add_values()->set_float_value(f);
      break;
    }
  }
}

void node_to_grpc(cypher::NodeValue& node, v1::NodeValue& out) {
  out.set_id(node.id);
  for (std::string& label : node.labels) out.add_labels(std::move(label));
  property_map_to_grpc(std::move(node.properties), *out.mutable_properties());
}

void edge_to_grpc(cypher::EdgeValue& edge, v1::EdgeValue& out) {
  out.set_id(edge.id);
  out.set_edge_type(std::move(edge.edge_type));
  out.set_source(edge.source);
  out.set_target(edge.target);
  property_map_to_grpc(std::move(edge.properties), *out.mutable_properties());
}

void stored_properties(const core::CompactProps& props, const core::Interner& names,
                       GrpcValueMap& out) {
  for (auto& [name, value] : props.named_entries(names)) {
    property_to_grpc(value, out[name]);
  }
}

}  // namespace

std::string grpc_temporal_text(const cypher::CypherValue& value) {
  using cypher::ValueKind;
  std::string out;
  switch (static_cast<ValueKind>(value.data().index())) {
    case ValueKind::Date:
      return cypher::temporal::format_date(value.as_date());
    case ValueKind::LocalTime:
      append_time_part(out, value.as_local_time().nanos);
      return out;
    case ValueKind::Time:
      append_time_part(out, value.as_time().nanos);
      append_offset(out, value.as_time().offset_secs);
      return out;
    case ValueKind::LocalDateTime: {
      const auto& t = value.as_local_date_time();
      out = cypher::temporal::format_date(cypher::temporal::CypherDate{t.date, t.cycles});
      out += 'T';
      append_time_part(out, t.nanos);
      return out;
    }
    case ValueKind::DateTime: {
      const auto& t = value.as_date_time();
      out = cypher::temporal::format_date(cypher::temporal::CypherDate{t.date, 0});
      out += 'T';
      append_time_part(out, t.nanos);
      append_offset(out, t.offset_secs);
      return out;
    }
    case ValueKind::Duration: {
      const auto& d = value.as_duration();
      out = "P" + std::to_string(d.months) + "M" + std::to_string(d.days) + "DT";
      append_seconds(out, d);
      out += 'S';
      return out;
    }
    default:
      return out;
  }
}

v1::Value property_value_to_grpc(const core::PropertyValue& value) {
  v1::Value out;
  property_to_grpc(value, out);
  return out;
}

v1::Value property_value_to_grpc(core::PropertyValue&& value) {
  v1::Value out;
  property_to_grpc(std::move(value), out);
  return out;
}

void property_map_to_grpc(core::PropertyMap properties, GrpcValueMap& out) {
  for (auto& [name, value] : properties) property_to_grpc(std::move(value), out[name]);
}

void cypher_value_to_grpc(cypher::CypherValue value, v1::Value& out) {
  using cypher::ValueKind;
  auto& data = value.data();
  switch (static_cast<ValueKind>(data.index())) {
    case ValueKind::Null:
      out.set_null_value(true);
      break;
    case ValueKind::Bool:
      out.set_bool_value(std::get<1>(data));
      break;
    case ValueKind::Integer:
      out.set_int_value(std::get<2>(data));
      break;
    case ValueKind::Float:
      out.set_float_value(std::get<3>(data));
      break;
    case ValueKind::String:
      out.set_string_value(std::move(std::get<4>(data)));
      break;
    case ValueKind::List: {
      auto& list = std::get<5>(data);
      v1::ListValue* target = out.mutable_list_value();
      target->mutable_values()->Reserve(static_cast<int>(list.size()));
      for (cypher::CypherValue& element : list) {
        cypher_value_to_grpc(std::move(element), *target->add_values());
      }
      break;
    }
    case ValueKind::Map: {
      auto& entries = *out.mutable_map_value()->mutable_entries();
      for (auto& [key, element] : std::get<6>(data)) {
        cypher_value_to_grpc(std::move(element), entries[key]);
      }
      break;
    }
    case ValueKind::Node:
      node_to_grpc(*std::get<7>(data), *out.mutable_node_value());
      break;
    case ValueKind::Edge:
      edge_to_grpc(*std::get<8>(data), *out.mutable_edge_value());
      break;
    case ValueKind::NodeRef:
      out.mutable_node_value()->set_id(std::get<9>(data).id);
      break;
    case ValueKind::EdgeRef: {
      const cypher::EdgeRefValue& ref = std::get<10>(data);
      v1::EdgeValue& edge = *out.mutable_edge_value();
      edge.set_id(ref.id);
      edge.set_source(ref.source);
      edge.set_target(ref.target);
      break;
    }
    case ValueKind::Path: {
      cypher::PathValue& path = *std::get<11>(data);
      v1::PathValue& target = *out.mutable_path_value();
      for (cypher::CypherValue& n : path.nodes) {
        if (n.data().index() == static_cast<std::size_t>(ValueKind::Node)) {
          node_to_grpc(*std::get<7>(n.data()), *target.add_nodes());
        }
      }
      for (cypher::CypherValue& e : path.edges) {
        if (e.data().index() == static_cast<std::size_t>(ValueKind::Edge)) {
          edge_to_grpc(*std::get<8>(e.data()), *target.add_edges());
        }
      }
      break;
    }
    case ValueKind::Bytes:
      out.set_string_value(base64(std::get<12>(data)));
      break;
    case ValueKind::Date:
    case ValueKind::LocalTime:
    case ValueKind::Time:
    case ValueKind::LocalDateTime:
    case ValueKind::DateTime:
    case ValueKind::Duration:
      out.set_temporal_value(grpc_temporal_text(value));
      break;
  }
}

namespace {

void put_varint(std::string& out, std::uint64_t v) {
  char buf[10];
  std::size_t n = 0;
  while (v >= 0x80) {
    buf[n++] = static_cast<char>(v | 0x80);
    v >>= 7;
  }
  buf[n++] = static_cast<char>(v);
  out.append(buf, n);
}

void put_text(std::string& out, char tag, std::string_view text) {
  out.push_back(tag);
  put_varint(out, text.size());
  out.append(text);
}

// A length-delimited field opened with its tag and a one-byte length, which close_field sets
// once the body is written (widening it, and moving the body, for 128 bytes or more).
std::size_t open_field(std::string& out, char tag) {
  out.push_back(tag);
  out.push_back(0);
  return out.size();
}

void close_field(std::string& out, std::size_t body) {
  const std::size_t length = out.size() - body;
  if (length < 0x80) {
    out[body - 1] = static_cast<char>(length);
    return;
  }
  std::string prefix;
  put_varint(prefix, length);
  out.replace(body - 1, 1, prefix);
}

// Field tags: (number << 3) | wire type.
constexpr char kNullTag = 0x08;      // Value.null_value, varint
constexpr char kBoolTag = 0x10;      // Value.bool_value, varint
constexpr char kIntTag = 0x18;       // Value.int_value, varint
constexpr char kFloatTag = 0x21;     // Value.float_value, 64-bit
constexpr char kStringTag = 0x2A;    // Value.string_value
constexpr char kListTag = 0x32;      // Value.list_value
constexpr char kTemporalTag = 0x62;  // Value.temporal_value
constexpr char kValuesTag = 0x0A;    // ListValue.values, QueryRecord.values
constexpr char kRecordTag = 0x12;    // QueryResultItem.record

}  // namespace

void append_grpc_value(cypher::CypherValue&& value, std::string& out) {
  using cypher::ValueKind;
  auto& data = value.data();
  switch (static_cast<ValueKind>(data.index())) {
    case ValueKind::Null:
      out.push_back(kNullTag);
      out.push_back(1);
      return;
    case ValueKind::Bool:
      out.push_back(kBoolTag);
      out.push_back(std::get<1>(data) ? 1 : 0);
      return;
    case ValueKind::Integer:
      out.push_back(kIntTag);
      put_varint(out, static_cast<std::uint64_t>(std::get<2>(data)));
      return;
    case ValueKind::Float: {
      const auto bits = std::bit_cast<std::uint64_t>(std::get<3>(data));
      char buf[9];
      buf[0] = kFloatTag;
      for (int i = 0; i < 8; ++i) buf[1 + i] = static_cast<char>(bits >> (8 * i));
      out.append(buf, sizeof buf);
      return;
    }
    case ValueKind::String:
      put_text(out, kStringTag, std::get<4>(data));
      return;
    case ValueKind::List: {
      const std::size_t list = open_field(out, kListTag);
      for (cypher::CypherValue& element : std::get<5>(data)) {
        const std::size_t item = open_field(out, kValuesTag);
        append_grpc_value(std::move(element), out);
        close_field(out, item);
      }
      close_field(out, list);
      return;
    }
    case ValueKind::Bytes:
      put_text(out, kStringTag, base64(std::get<12>(data)));
      return;
    case ValueKind::Date:
    case ValueKind::LocalTime:
    case ValueKind::Time:
    case ValueKind::LocalDateTime:
    case ValueKind::DateTime:
    case ValueKind::Duration:
      put_text(out, kTemporalTag, grpc_temporal_text(value));
      return;
    case ValueKind::Map:
    case ValueKind::Node:
    case ValueKind::Edge:
    case ValueKind::NodeRef:
    case ValueKind::EdgeRef:
    case ValueKind::Path:
      break;
  }
  // Maps and graph values through the messages: their map order is the library's.
  v1::Value message;
  cypher_value_to_grpc(std::move(value), message);
  message.AppendToString(&out);
}

void append_record_item(std::vector<cypher::CypherValue>&& record, std::string& out) {
  const std::size_t body = open_field(out, kRecordTag);
  for (cypher::CypherValue& value : record) {
    const std::size_t item = open_field(out, kValuesTag);
    append_grpc_value(std::move(value), out);
    close_field(out, item);
  }
  close_field(out, body);
}

namespace {

// A scalar column of a record, its element of QueryRecord.values and the Value inside, in one
// append: what append_grpc_value gives between open_field and close_field.
void put_scalar_column(std::string& out, const cypher::frame::SlotValue& cell) {
  using cypher::frame::SlotTag;
  char buf[16];
  std::size_t n = 2;
  switch (cell.tag()) {
    case SlotTag::Bool:
      buf[n++] = kBoolTag;
      buf[n++] = cell.as_bool() ? 1 : 0;
      break;
    case SlotTag::Integer: {
      buf[n++] = kIntTag;
      auto v = static_cast<std::uint64_t>(cell.as_int());
      while (v >= 0x80) {
        buf[n++] = static_cast<char>(v | 0x80);
        v >>= 7;
      }
      buf[n++] = static_cast<char>(v);
      break;
    }
    case SlotTag::Float: {
      const auto bits = std::bit_cast<std::uint64_t>(cell.as_float());
      buf[n++] = kFloatTag;
      for (int i = 0; i < 8; ++i) buf[n++] = static_cast<char>(bits >> (8 * i));
      break;
    }
    default:
      buf[n++] = kNullTag;
      buf[n++] = 1;
  }
  buf[0] = kValuesTag;
  buf[1] = static_cast<char>(n - 2);
  out.append(buf, n);
}

}  // namespace

void append_row_record_item(std::span<const cypher::frame::SlotValue> row,
                            std::span<const std::optional<std::size_t>> column_slots,
                            const core::GraphAccess& graph, std::string& out) {
  using cypher::frame::SlotTag;
  static const cypher::frame::SlotValue kNull;
  const std::size_t body = open_field(out, kRecordTag);
  for (const std::optional<std::size_t>& slot : column_slots) {
    const cypher::frame::SlotValue& cell = slot && *slot < row.size() ? row[*slot] : kNull;
    switch (cell.tag()) {
      case SlotTag::Null:
      case SlotTag::Bool:
      case SlotTag::Integer:
      case SlotTag::Float:
        // Holds no reference to materialise.
        put_scalar_column(out, cell);
        continue;
      case SlotTag::Boxed:
        if (cell.boxed_value().kind() == cypher::ValueKind::String) {
          const std::size_t item = open_field(out, kValuesTag);
          put_text(out, kStringTag, cell.boxed_value().as_string());
          close_field(out, item);
          continue;
        }
        break;
      default:
        break;
    }
    const std::size_t item = open_field(out, kValuesTag);
    append_grpc_value(cypher::eval::materialize_value(cypher::frame::slot_to_value(cell), graph),
                      out);
    close_field(out, item);
  }
  close_field(out, body);
}

v1::Value cypher_value_to_grpc(cypher::CypherValue value) {
  v1::Value out;
  cypher_value_to_grpc(std::move(value), out);
  return out;
}

Status grpc_value_to_property(const v1::Value& value, core::PropertyValue& out) {
  core::PropertyValue converted;
  if (auto status = to_property(value, converted); !status.ok()) return status;
  out = std::move(converted);
  return Status::OK;
}

Status grpc_node_value(const core::GraphAccess& graph, std::uint64_t id, v1::NodeValue& out) {
  try {
    const core::NodeRef node = graph.get_node(id);
    const core::Interner& names = graph.interner();
    out.Clear();
    out.set_id(id);
    for (const std::uint32_t label : node->labels) out.add_labels(std::string(names.name(label)));
    stored_properties(node->properties, names, *out.mutable_properties());
  } catch (const core::GraphError& e) {
    return Status(StatusCode::NOT_FOUND, e.what());
  }
  return Status::OK;
}

Status grpc_edge_value(const core::GraphAccess& graph, std::uint64_t id, v1::EdgeValue& out) {
  try {
    const core::EdgeRef edge = graph.get_edge(id);
    const core::Interner& names = graph.interner();
    out.Clear();
    out.set_id(id);
    out.set_edge_type(std::string(names.name(edge->type_id)));
    out.set_source(edge->source);
    out.set_target(edge->target);
    stored_properties(edge->properties, names, *out.mutable_properties());
  } catch (const core::GraphError& e) {
    return Status(StatusCode::NOT_FOUND, e.what());
  }
  return Status::OK;
}

void notifications_to_grpc(const std::vector<notification::Notification>& notes,
                           google::protobuf::RepeatedPtrField<v1::QueryNotification>& out) {
  out.Reserve(static_cast<int>(notes.size()));
  for (const notification::Notification& n : notes) {
    v1::QueryNotification& m = *out.Add();
    m.set_code(std::string(n.code));
    m.set_title(std::string(n.title));
    m.set_description(n.description);
    m.set_severity(n.severity == notification::NotificationSeverity::WARNING ? "WARNING"
                                                                             : "INFORMATION");
  }
}

Status grpc_properties_to_map(const GrpcValueMap& properties, core::PropertyMap& out) {
  core::PropertyMap result;
  for (const auto& [name, value] : properties) {
    core::PropertyValue converted;
    if (auto status = to_property(value, converted); !status.ok()) {
      out.clear();
      return status;
    }
    result.insert_or_assign(name, std::move(converted));
  }
  out = std::move(result);
  return Status::OK;
}

Status convert_grpc_value(const v1::Value& value, cypher::CypherValue& out) {
  using cypher::CypherValue;
  switch (value.kind_case()) {
    case v1::Value::KIND_NOT_SET:
    case v1::Value::kNullValue:
      out = CypherValue::null();
      break;
    case v1::Value::kBoolValue:
      out = CypherValue::boolean(value.bool_value());
      break;
    case v1::Value::kIntValue:
      out = CypherValue::integer(value.int_value());
      break;
    case v1::Value::kFloatValue:
      out = CypherValue::floating(value.float_value());
      break;
    case v1::Value::kStringValue:
      out = CypherValue::string(value.string_value());
      break;
    // Kept as text: the temporal form is not parsed into a temporal value.
    case v1::Value::kTemporalValue:
      out = CypherValue::string(value.temporal_value());
      break;
    case v1::Value::kListValue: {
      CypherValue::List list;
      list.reserve(value.list_value().values_size());
      for (const v1::Value& element : value.list_value().values()) {
        CypherValue converted;
        if (auto status = convert_grpc_value(element, converted); !status.ok()) return status;
        list.push_back(std::move(converted));
      }
      out = CypherValue::list(std::move(list));
      break;
    }
    case v1::Value::kMapValue: {
      CypherValue::Map map;
      for (const auto& [key, element] : value.map_value().entries()) {
        CypherValue converted;
        if (auto status = convert_grpc_value(element, converted); !status.ok()) return status;
        map.insert_or_assign(key, std::move(converted));
      }
      out = CypherValue::map(std::move(map));
      break;
    }
    case v1::Value::kNodeValue: {
      const v1::NodeValue& node = value.node_value();
      cypher::NodeValue result;
      result.id = node.id();
      result.labels.assign(node.labels().begin(), node.labels().end());
      if (auto status = grpc_properties_to_map(node.properties(), result.properties);
          !status.ok()) {
        return status;
      }
      out = CypherValue::node(std::move(result));
      break;
    }
    case v1::Value::kEdgeValue: {
      const v1::EdgeValue& edge = value.edge_value();
      cypher::EdgeValue result;
      result.id = edge.id();
      result.edge_type = edge.edge_type();
      result.source = edge.source();
      result.target = edge.target();
      if (auto status = grpc_properties_to_map(edge.properties(), result.properties);
          !status.ok()) {
        return status;
      }
      out = CypherValue::edge(std::move(result));
      break;
    }
    case v1::Value::kPathValue:
      return invalid("path values not supported as parameters");
    case v1::Value::kBytesValue:
      return invalid(
          "bytes values are not supported as Cypher parameters; encode as base64 string");
  }
  return Status::OK;
}

Status convert_grpc_parameters(const GrpcValueMap& parameters, cypher::session::ParameterMap& out) {
  cypher::session::ParameterMap result;
  for (const auto& [name, value] : parameters) {
    cypher::CypherValue converted;
    if (auto status = convert_grpc_value(value, converted); !status.ok()) {
      out.clear();
      return status;
    }
    result.insert_or_assign(name, std::move(converted));
  }
  out = std::move(result);
  return Status::OK;
}

}  // namespace lumivale::server::grpc_api
