// Conversions between engine values and Bolt structures.
#include "server/bolt/bolt_type.h"

#include <date/tz.h>

#include <bit>
#include <charconv>
#include <chrono>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "core/graph/stored_text.h"
#include "cypher/nesting_limit.h"
#include "cypher/temporal/temporal_arith.h"
#include "cypher/temporal/temporal_values.h"
#include "server/bolt/server_error.h"

namespace lumivale::server::bolt {
namespace {

using cypher::CypherValue;
using cypher::ValueKind;
using packstream::PackStreamKind;
using List = PackStreamValue::List;
namespace temporal = cypher::temporal;

constexpr std::int64_t kNanos = temporal::kNanosPerSecond;
constexpr std::int64_t kSecondsPerDay = 86'400;

PackStreamValue integer(std::int64_t v) { return PackStreamValue::integer(v); }
PackStreamValue integer_id(std::uint64_t id) {
  return PackStreamValue::integer(static_cast<std::int64_t>(id));
}
PackStreamValue text(std::string s) { return PackStreamValue::string(std::move(s)); }

std::string node_element_id(std::uint64_t id) { return "4:" + std::to_string(id); }
std::string edge_element_id(std::uint64_t id) { return "5:" + std::to_string(id); }

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// ---- outbound ----------------------------------------------------------------------------------

PackStreamValue labels_list(const std::vector<std::string>& labels) {
  List items;
  items.reserve(labels.size());
  for (const std::string& label : labels) items.push_back(text(label));
  return PackStreamValue::list(std::move(items));
}

PackStreamValue node_structure(const cypher::NodeValue& n, std::uint8_t major) {
  List fields;
  fields.reserve(4);
  fields.push_back(integer_id(n.id));
  fields.push_back(labels_list(n.labels));
  fields.push_back(property_map_to_packstream(n.properties, major));
  fields.push_back(text(node_element_id(n.id)));
  return PackStreamValue::structure(kNodeTag, std::move(fields));
}

PackStreamValue edge_structure(const cypher::EdgeValue& e, std::uint8_t major) {
  List fields;
  fields.reserve(8);
  fields.push_back(integer_id(e.id));
  fields.push_back(integer_id(e.source));
  fields.push_back(integer_id(e.target));
  fields.push_back(text(e.edge_type));
  fields.push_back(property_map_to_packstream(e.properties, major));
  fields.push_back(text(edge_element_id(e.id)));
  fields.push_back(text(node_element_id(e.source)));
  fields.push_back(text(node_element_id(e.target)));
  return PackStreamValue::structure(kRelationshipTag, std::move(fields));
}

PackStreamValue unbound_structure(const cypher::EdgeValue& e, std::uint8_t major) {
  List fields;
  fields.reserve(4);
  fields.push_back(integer_id(e.id));
  fields.push_back(text(e.edge_type));
  fields.push_back(property_map_to_packstream(e.properties, major));
  fields.push_back(text(edge_element_id(e.id)));
  return PackStreamValue::structure(kUnboundRelationshipTag, std::move(fields));
}

// Nodes once each in order of first appearance; per relationship its index (negative when walked
// against its direction) and the index of the node that follows it.
PackStreamValue path_structure(const cypher::PathValue& path, std::uint8_t major) {
  List nodes, rels, indices;
  std::unordered_map<std::uint64_t, std::int64_t> position;
  if (!path.nodes.empty()) {
    const CypherValue& first = path.nodes.front();
    nodes.push_back(to_packstream(first, major));
    if (first.is(ValueKind::Node)) position.emplace(first.as_node().id, 0);
  }
  std::int64_t k = 0;
  for (const CypherValue& entry : path.edges) {
    if (!entry.is(ValueKind::Edge)) continue;
    ++k;
    // A path whose node list is short (built from a malformed parameter) ends at the last
    // relationship that has its following node.
    if (static_cast<std::size_t>(k) >= path.nodes.size()) break;
    const cypher::EdgeValue& edge = entry.as_edge();
    const CypherValue& next = path.nodes[static_cast<std::size_t>(k)];
    const bool is_node = next.is(ValueKind::Node);
    rels.push_back(unbound_structure(edge, major));
    indices.push_back(integer(is_node && next.as_node().id == edge.target ? k : -k));
    std::int64_t node_index;
    const auto found = is_node ? position.find(next.as_node().id) : position.end();
    if (found != position.end()) {
      node_index = found->second;
    } else {
      node_index = static_cast<std::int64_t>(nodes.size());
      if (is_node) position.emplace(next.as_node().id, node_index);
      nodes.push_back(to_packstream(next, major));
    }
    indices.push_back(integer(node_index));
  }
  List fields;
  fields.push_back(PackStreamValue::list(std::move(nodes)));
  fields.push_back(PackStreamValue::list(std::move(rels)));
  fields.push_back(PackStreamValue::list(std::move(indices)));
  return PackStreamValue::structure(kPathTag, std::move(fields));
}

// A map that is exactly a point: Float x and y, Integer srid, nothing but x, y, z, crs, srid.
std::optional<PackStreamValue> point_structure(const CypherValue::Map& map) {
  const auto x = map.find("x");
  const auto y = map.find("y");
  const auto srid = map.find("srid");
  if (x == map.end() || !x->second.is(ValueKind::Float) || y == map.end() ||
      !y->second.is(ValueKind::Float) || srid == map.end() ||
      !srid->second.is(ValueKind::Integer)) {
    return std::nullopt;
  }
  for (const auto& [key, value] : map) {
    if (key != "x" && key != "y" && key != "z" && key != "crs" && key != "srid") {
      return std::nullopt;
    }
  }
  List fields{integer(srid->second.as_int()), PackStreamValue::floating(x->second.as_float()),
              PackStreamValue::floating(y->second.as_float())};
  const auto z = map.find("z");
  if (z != map.end() && z->second.is(ValueKind::Float)) {
    fields.push_back(PackStreamValue::floating(z->second.as_float()));
    return PackStreamValue::structure(kPoint3DTag, std::move(fields));
  }
  return PackStreamValue::structure(kPoint2DTag, std::move(fields));
}

// Seconds since the epoch of a day number and nanoseconds since that midnight, and the nanosecond
// rest.
std::pair<std::int64_t, std::int64_t> split_seconds(std::int64_t day, std::uint64_t nanos) {
  return {day * kSecondsPerDay + static_cast<std::int64_t>(nanos / kNanos),
          static_cast<std::int64_t>(nanos % kNanos)};
}

PackStreamValue temporal_structure(const CypherValue& value) {
  switch (value.kind()) {
    case ValueKind::Date: {
      const temporal::CypherDate& d = value.as_date();
      return PackStreamValue::structure(kDateTag,
                                        {integer(temporal::day_number(d.date, d.cycles))});
    }
    case ValueKind::LocalTime:
      return PackStreamValue::structure(
          kLocalTimeTag, {integer(static_cast<std::int64_t>(value.as_local_time().nanos))});
    case ValueKind::Time: {
      const temporal::CypherTime& t = value.as_time();
      return PackStreamValue::structure(
          kTimeTag, {integer(static_cast<std::int64_t>(t.nanos)), integer(t.offset_secs)});
    }
    case ValueKind::LocalDateTime: {
      const temporal::CypherLocalDateTime& t = value.as_local_date_time();
      const auto [s, n] = split_seconds(temporal::day_number(t.date, t.cycles), t.nanos);
      return PackStreamValue::structure(kLocalDateTimeTag, {integer(s), integer(n)});
    }
    case ValueKind::DateTime: {
      // The wire carries the UTC instant: the wall-clock reading minus the offset.
      const temporal::CypherDateTime& t = value.as_date_time();
      const auto [s, n] = split_seconds(t.date.days, t.nanos);
      const std::int64_t utc = s - t.offset_secs;
      if (t.tz_name) {
        return PackStreamValue::structure(kDateTimeZoneIdTag,
                                          {integer(utc), integer(n), text(*t.tz_name)});
      }
      return PackStreamValue::structure(kDateTimeTag,
                                        {integer(utc), integer(n), integer(t.offset_secs)});
    }
    case ValueKind::Duration: {
      const temporal::CypherDuration& d = value.as_duration();
      std::int64_t seconds = d.seconds;
      std::int64_t nanos = d.subsec_nanos;
      if (nanos < 0) {
        seconds -= 1;
        nanos += kNanos;
      }
      return PackStreamValue::structure(
          kDurationTag, {integer(d.months), integer(d.days), integer(seconds), integer(nanos)});
    }
    default:
      break;
  }
  return PackStreamValue::null();
}

// ---- inbound -----------------------------------------------------------------------------------

[[noreturn]] void fail(std::string message) { throw ServerError::protocol(std::move(message)); }

bool is_int(const List& f, std::size_t i) {
  return i < f.size() && f[i].is(PackStreamKind::Integer);
}
bool is_string(const List& f, std::size_t i) {
  return i < f.size() && f[i].is(PackStreamKind::String);
}
std::int64_t int_or_zero(const List& f, std::size_t i) { return is_int(f, i) ? f[i].as_int() : 0; }

std::optional<double> number(const List& f, std::size_t i) {
  if (i >= f.size()) return std::nullopt;
  if (f[i].is(PackStreamKind::Float)) return f[i].as_float();
  if (f[i].is(PackStreamKind::Integer)) return static_cast<double>(f[i].as_int());
  return std::nullopt;
}

// Seconds and nanoseconds as one count, so nanoseconds outside 0..10^9 carry into the seconds.
__int128 total_nanos(std::int64_t seconds, std::int64_t nanos) {
  return static_cast<__int128>(seconds) * kNanos + nanos;
}

struct LocalReading {
  std::int64_t day;
  std::uint64_t nanos;  // since that midnight
};

LocalReading split_day(__int128 total) {
  constexpr __int128 kPerDay = temporal::kNanosPerDay;
  __int128 day = total / kPerDay;
  __int128 rest = total % kPerDay;
  if (rest < 0) {
    rest += kPerDay;
    --day;
  }
  // Callers pass totals of 64-bit seconds, so the day count fits.
  return {static_cast<std::int64_t>(day), static_cast<std::uint64_t>(rest)};
}

CypherValue edge_from(const List& f, std::int64_t id, std::int64_t source, std::int64_t target,
                      std::size_t type_index, std::size_t props_index) {
  cypher::EdgeValue edge;
  edge.id = static_cast<std::uint64_t>(id);
  edge.source = static_cast<std::uint64_t>(source);
  edge.target = static_cast<std::uint64_t>(target);
  edge.edge_type = f[type_index].as_string();
  edge.properties = packstream_to_property_map(f[props_index]);
  return CypherValue::edge(std::move(edge));
}

CypherValue unbound_from(const List& f) {
  if (f.size() < 4) fail("invalid UnboundRelationship structure");
  if (!is_int(f, 0)) fail("invalid UnboundRelationship id");
  if (!is_string(f, 1)) fail("invalid UnboundRelationship type");
  return edge_from(f, f[0].as_int(), 0, 0, 1, 2);
}

CypherValue path_from(const List& f) {
  if (f.size() < 3) fail("invalid Path structure");
  if (!f[0].is(PackStreamKind::List)) fail("invalid Path nodes list");
  std::vector<CypherValue> nodes;
  nodes.reserve(f[0].as_list().size());
  for (const PackStreamValue& n : f[0].as_list()) nodes.push_back(from_packstream(n));
  if (!f[1].is(PackStreamKind::List)) fail("invalid Path rels list");
  std::vector<CypherValue> rels;
  rels.reserve(f[1].as_list().size());
  for (const PackStreamValue& r : f[1].as_list()) {
    if (!r.is(PackStreamKind::Structure) || r.as_structure().tag != kUnboundRelationshipTag) {
      fail("expected UnboundRelationship structure");
    }
    rels.push_back(unbound_from(r.as_structure().fields));
  }
  if (!f[2].is(PackStreamKind::List)) fail("invalid Path indices list");
  std::vector<std::int64_t> indices;
  for (const PackStreamValue& i : f[2].as_list()) {
    if (i.is(PackStreamKind::Integer)) indices.push_back(i.as_int());
  }
  cypher::PathValue path;
  if (!nodes.empty()) path.nodes.push_back(nodes.front());
  const auto rel_count = static_cast<std::int64_t>(rels.size());
  for (std::size_t i = 0; i + 1 < indices.size(); i += 2) {
    const std::int64_t r = indices[i];
    const std::int64_t n = indices[i + 1];
    // Compared without negating, so the most negative index cannot overflow.
    if (r == 0 || r > rel_count || r < -rel_count) fail("invalid Path rel index");
    path.edges.push_back(rels[static_cast<std::size_t>(r > 0 ? r : -r) - 1]);
    if (n >= 0 && n < static_cast<std::int64_t>(nodes.size())) {
      path.nodes.push_back(nodes[static_cast<std::size_t>(n)]);
    }
  }
  return CypherValue::path(std::move(path));
}

// The offset of zone `name` at the UTC second `utc`; none for a zone the database does not know.
std::optional<std::int32_t> zone_offset(const std::string& name, std::int64_t utc) {
  try {
    const date::time_zone* zone = date::locate_zone(name);
    const date::sys_info info = zone->get_info(date::sys_seconds(std::chrono::seconds(utc)));
    return static_cast<std::int32_t>(info.offset.count());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool fits_offset(std::int64_t offset) {
  return offset >= std::numeric_limits<std::int32_t>::min() &&
         offset <= std::numeric_limits<std::int32_t>::max();
}

CypherValue date_time_from(const List& f, std::uint8_t tag) {
  if (!is_int(f, 0)) fail("invalid DateTime");
  const std::int64_t seconds = f[0].as_int();
  const __int128 utc = total_nanos(seconds, int_or_zero(f, 1));
  temporal::CypherDateTime dt;
  std::int64_t offset;
  if (tag == kDateTimeTag) {
    if (!is_int(f, 2) || !fits_offset(f[2].as_int())) fail("invalid DateTime offset");
    offset = f[2].as_int();
  } else {
    if (!is_string(f, 2)) fail("invalid DateTime tz name");
    // The instant must be a date the record holds before its zone rules are looked up.
    const std::optional<temporal::CypherDate> utc_date =
        temporal::date_from_epoch_day(split_day(utc).day);
    if (!utc_date || utc_date->cycles != 0) fail("DateTime out of range");
    const __int128 utc_second = utc >= 0 ? utc / kNanos : (utc - (kNanos - 1)) / kNanos;
    const std::optional<std::int32_t> zone =
        zone_offset(f[2].as_string(), static_cast<std::int64_t>(utc_second));
    if (!zone) fail("invalid DateTime tz name");
    offset = *zone;
    dt.tz_name = f[2].as_string();
  }
  const LocalReading local = split_day(utc + static_cast<__int128>(offset) * kNanos);
  const std::optional<temporal::CypherDate> date = temporal::date_from_epoch_day(local.day);
  if (!date || date->cycles != 0) fail("DateTime out of range");
  dt.date = date->date;
  dt.nanos = local.nanos;
  dt.offset_secs = static_cast<std::int32_t>(offset);
  return CypherValue::date_time(std::move(dt));
}

CypherValue duration_from(const List& f) {
  const __int128 total = total_nanos(int_or_zero(f, 2), int_or_zero(f, 3));
  const __int128 seconds = total / kNanos;  // truncates toward zero
  if (seconds > std::numeric_limits<std::int64_t>::max() ||
      seconds < std::numeric_limits<std::int64_t>::min()) {
    fail("Duration out of range");
  }
  temporal::CypherDuration d;
  d.months = int_or_zero(f, 0);
  d.days = int_or_zero(f, 1);
  d.seconds = static_cast<std::int64_t>(seconds);
  d.subsec_nanos = static_cast<std::int32_t>(total - seconds * kNanos);
  return CypherValue::duration(d);
}

CypherValue point_from(const List& f, bool three_d) {
  const char* kind = three_d ? "invalid Point3D " : "invalid Point2D ";
  if (!is_int(f, 0)) fail(std::string(kind) + "srid");
  const std::optional<double> x = number(f, 1);
  if (!x) fail(std::string(kind) + "x");
  const std::optional<double> y = number(f, 2);
  if (!y) fail(std::string(kind) + "y");
  CypherValue::Map point;
  point.emplace("srid", CypherValue::integer(f[0].as_int()));
  point.emplace("x", CypherValue::floating(*x));
  point.emplace("y", CypherValue::floating(*y));
  if (three_d) {
    const std::optional<double> z = number(f, 3);
    if (!z) fail(std::string(kind) + "z");
    point.emplace("z", CypherValue::floating(*z));
  }
  return CypherValue::map(std::move(point));
}

std::string hex_byte(std::uint8_t b) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  return {kHex[b >> 4], kHex[b & 0x0F]};
}

// The Bolt 6 form: one type marker byte (that of the PackStream number of the element size) and
// the elements big-endian; read as a list of floats like the list form.
CypherValue vector_from_bytes(const PackStreamValue::Bytes& marker,
                              const PackStreamValue::Bytes& data) {
  if (marker.size() != 1) fail("invalid Vector structure");
  std::size_t width = 0;
  switch (marker[0]) {
    case 0xC8:
      width = 1;
      break;
    case 0xC9:
      width = 2;
      break;
    case 0xCA:
    case kVectorFloat32:
      width = 4;
      break;
    case 0xCB:
    case 0xC1:
      width = 8;
      break;
    default:
      fail("invalid Vector structure");
  }
  if (data.size() % width != 0) fail("invalid Vector structure");
  CypherValue::List items;
  items.reserve(data.size() / width);
  for (std::size_t at = 0; at < data.size(); at += width) {
    std::uint64_t bits = 0;
    for (std::size_t k = 0; k < width; ++k) bits = (bits << 8) | data[at + k];
    double item = 0;
    switch (marker[0]) {
      case kVectorFloat32:
        item = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
        break;
      case 0xC1:
        item = std::bit_cast<double>(bits);
        break;
      default: {
        // Sign-extend the integer element from its width.
        const unsigned unused = static_cast<unsigned>(64 - 8 * width);
        item = static_cast<double>(static_cast<std::int64_t>(bits << unused) >> unused);
      }
    }
    items.push_back(CypherValue::floating(item));
  }
  return CypherValue::list(std::move(items));
}

CypherValue structure_from(const packstream::PackStreamStructure& s) {
  const List& f = s.fields;
  switch (s.tag) {
    case 0x00:
      return CypherValue::null();
    case kNodeTag: {
      if (f.size() < 4) fail("invalid Node structure");
      if (!is_int(f, 0)) fail("invalid Node id");
      cypher::NodeValue node;
      node.id = static_cast<std::uint64_t>(f[0].as_int());
      if (f[1].is(PackStreamKind::List)) {
        for (const PackStreamValue& label : f[1].as_list()) {
          if (label.is(PackStreamKind::String)) node.labels.push_back(label.as_string());
        }
      }
      node.properties = packstream_to_property_map(f[2]);
      return CypherValue::node(std::move(node));
    }
    case kRelationshipTag:
      if (f.size() < 8) fail("invalid Relationship structure");
      if (!is_int(f, 0)) fail("invalid Relationship id");
      if (!is_int(f, 1)) fail("invalid Relationship start_id");
      if (!is_int(f, 2)) fail("invalid Relationship end_id");
      if (!is_string(f, 3)) fail("invalid Relationship type");
      return edge_from(f, f[0].as_int(), f[1].as_int(), f[2].as_int(), 3, 4);
    case kUnboundRelationshipTag:
      return unbound_from(f);
    case kPathTag:
      return path_from(f);
    case kDateTag: {
      if (!is_int(f, 0)) fail("invalid Date structure");
      const std::optional<temporal::CypherDate> date = temporal::date_from_epoch_day(f[0].as_int());
      if (!date) fail("Date out of range");
      return CypherValue::date(*date);
    }
    case kLocalTimeTag:
      if (!is_int(f, 0)) fail("invalid LocalTime");
      return CypherValue::local_time({static_cast<std::uint64_t>(f[0].as_int())});
    case kTimeTag:
      if (!is_int(f, 0)) fail("invalid Time");
      if (!is_int(f, 1) || !fits_offset(f[1].as_int())) fail("invalid Time offset");
      return CypherValue::time(
          {static_cast<std::uint64_t>(f[0].as_int()), static_cast<std::int32_t>(f[1].as_int())});
    case kLocalDateTimeTag: {
      if (!is_int(f, 0)) fail("invalid LocalDateTime");
      const LocalReading local = split_day(total_nanos(f[0].as_int(), int_or_zero(f, 1)));
      const std::optional<temporal::CypherDate> date = temporal::date_from_epoch_day(local.day);
      if (!date) fail("LocalDateTime out of range");
      return CypherValue::local_date_time({date->date, local.nanos, date->cycles});
    }
    case kDateTimeTag:
    case kDateTimeZoneIdTag:
      return date_time_from(f, s.tag);
    case kDurationTag:
      return duration_from(f);
    case kPoint2DTag:
      return point_from(f, false);
    case kPoint3DTag:
      return point_from(f, true);
    case kVectorTag: {
      if (f.size() == 2 && f[0].is(PackStreamKind::Bytes) && f[1].is(PackStreamKind::Bytes)) {
        return vector_from_bytes(f[0].as_bytes(), f[1].as_bytes());
      }
      if (f.empty() || !f[0].is(PackStreamKind::List)) fail("invalid Vector structure");
      CypherValue::List items;
      items.reserve(f[0].as_list().size());
      for (const PackStreamValue& item : f[0].as_list()) {
        if (item.is(PackStreamKind::Float)) {
          items.push_back(CypherValue::floating(item.as_float()));
        } else if (item.is(PackStreamKind::Integer)) {
          items.push_back(CypherValue::floating(static_cast<double>(item.as_int())));
        } else {
          items.push_back(CypherValue::null());
        }
      }
      return CypherValue::list(std::move(items));
    }
    default:
      fail("unsupported structure tag 0x" + hex_byte(s.tag) + " in parameter");
  }
}

}  // namespace

namespace {

// A statement's values and plan descriptions nest at most kMaxNestingDepth levels; the bound
// keeps the recursion of both encoders within the stack whatever reaches them.
void check_encoded_depth(std::size_t depth) {
  if (depth > static_cast<std::size_t>(cypher::kMaxNestingDepth)) [[unlikely]] {
    throw ServerError(ServerError::Kind::Query, "value nested too deeply (more than " +
                                                    std::to_string(cypher::kMaxNestingDepth) +
                                                    " levels of lists and maps)");
  }
}

PackStreamValue to_packstream_at(const CypherValue& value, std::uint8_t major, std::size_t depth) {
  switch (value.kind()) {
    case ValueKind::Null:
      return PackStreamValue::null();
    case ValueKind::Bool:
      return PackStreamValue::boolean(value.as_bool());
    case ValueKind::Integer:
      return integer(value.as_int());
    case ValueKind::Float:
      return PackStreamValue::floating(value.as_float());
    case ValueKind::String:
      return text(value.as_string());
    case ValueKind::Bytes:
      return PackStreamValue::bytes(value.as_bytes());
    case ValueKind::List: {
      List items;
      items.reserve(value.as_list().size());
      check_encoded_depth(depth);
      for (const CypherValue& item : value.as_list()) {
        items.push_back(to_packstream_at(item, major, depth + 1));
      }
      return PackStreamValue::list(std::move(items));
    }
    case ValueKind::Map: {
      if (std::optional<PackStreamValue> point = point_structure(value.as_map())) {
        return std::move(*point);
      }
      check_encoded_depth(depth);
      PackStreamValue::Map entries;
      entries.reserve(value.as_map().size());
      for (const auto& [key, item] : value.as_map()) {
        entries.emplace_back(key, to_packstream_at(item, major, depth + 1));
      }
      return PackStreamValue::map(std::move(entries));
    }
    case ValueKind::Node:
      return node_structure(value.as_node(), major);
    case ValueKind::Edge:
      return edge_structure(value.as_edge(), major);
    case ValueKind::Path:
      return path_structure(value.as_path(), major);
    case ValueKind::NodeRef:
    case ValueKind::EdgeRef:
      throw ServerError(ServerError::Kind::Query,
                        "internal error: NodeRef/EdgeRef should be materialized before bolt "
                        "serialization");
    case ValueKind::Date:
    case ValueKind::LocalTime:
    case ValueKind::Time:
    case ValueKind::LocalDateTime:
    case ValueKind::DateTime:
    case ValueKind::Duration:
      return temporal_structure(value);
  }
  return PackStreamValue::null();
}

}  // namespace

PackStreamValue to_packstream(const CypherValue& value, std::uint8_t major) {
  return to_packstream_at(value, major, 1);
}

PackStreamValue property_to_packstream(const core::PropertyValue& value, std::uint8_t major) {
  using core::PropertyKind;
  switch (value.kind()) {
    case PropertyKind::Null:
      return PackStreamValue::null();
    case PropertyKind::Bool:
      return PackStreamValue::boolean(value.as_bool());
    case PropertyKind::Int:
      return integer(value.as_int());
    case PropertyKind::Float:
      return PackStreamValue::floating(value.as_float());
    case PropertyKind::String: {
      // The engine stores its temporal values as marked texts; a client gets the value that a
      // query reading the property returns, never the storage text.
      const core::StoredText stored = core::read_stored_text(value.as_string());
      if (stored.kind == core::StoredTextKind::Text) return text(std::string(stored.text));
      return to_packstream(cypher::property_to_value(value), major);
    }
    case PropertyKind::Bytes:
      return PackStreamValue::bytes(value.as_bytes());
    case PropertyKind::List: {
      List items;
      items.reserve(value.as_list().size());
      for (const core::PropertyValue& item : value.as_list()) {
        items.push_back(property_to_packstream(item, major));
      }
      return PackStreamValue::list(std::move(items));
    }
    case PropertyKind::Map:
      return property_map_to_packstream(value.as_map(), major);
    case PropertyKind::DateTime: {
      const std::int64_t ms = value.as_date_time();
      const std::int64_t s = floor_div(ms, 1000);
      return PackStreamValue::structure(
          kDateTimeTag, {integer(s), integer((ms - s * 1000) * 1'000'000), integer(0)});
    }
    case PropertyKind::Duration: {
      const std::int64_t ms = value.as_duration();
      const std::int64_t s = floor_div(ms, 1000);
      return PackStreamValue::structure(
          kDurationTag, {integer(0), integer(0), integer(s), integer((ms - s * 1000) * 1'000'000)});
    }
    case PropertyKind::Point2D: {
      const core::Point2D& p = value.as_point2d();
      return PackStreamValue::structure(
          kPoint2DTag,
          {integer(p.srid), PackStreamValue::floating(p.x), PackStreamValue::floating(p.y)});
    }
    case PropertyKind::Point3D: {
      const core::Point3D& p = value.as_point3d();
      return PackStreamValue::structure(
          kPoint3DTag, {integer(p.srid), PackStreamValue::floating(p.x),
                        PackStreamValue::floating(p.y), PackStreamValue::floating(p.z)});
    }
    case PropertyKind::Vector: {
      List items;
      items.reserve(value.as_vector().size());
      for (float f : value.as_vector()) items.push_back(PackStreamValue::floating(f));
      if (major < 6) return PackStreamValue::list(std::move(items));
      // Bolt 6 drivers read a vector as its element type marker and the big-endian elements.
      PackStreamValue::Bytes data;
      data.reserve(value.as_vector().size() * 4);
      for (float f : value.as_vector()) {
        const auto bits = std::bit_cast<std::uint32_t>(f);
        for (int shift = 24; shift >= 0; shift -= 8) {
          data.push_back(static_cast<std::uint8_t>(bits >> shift));
        }
      }
      List fields;
      fields.push_back(PackStreamValue::bytes({kVectorFloat32}));
      fields.push_back(PackStreamValue::bytes(std::move(data)));
      return PackStreamValue::structure(kVectorTag, std::move(fields));
    }
  }
  return PackStreamValue::null();
}

PackStreamValue property_map_to_packstream(const core::PropertyMap& map, std::uint8_t major) {
  PackStreamValue::Map entries;
  entries.reserve(map.size());
  for (const auto& [key, value] : map)
    entries.emplace_back(key, property_to_packstream(value, major));
  return PackStreamValue::map(std::move(entries));
}

CypherValue from_packstream(const PackStreamValue& value) {
  switch (value.kind()) {
    case PackStreamKind::Null:
      return CypherValue::null();
    case PackStreamKind::Bool:
      return CypherValue::boolean(value.as_bool());
    case PackStreamKind::Integer:
      return CypherValue::integer(value.as_int());
    case PackStreamKind::Float:
      return CypherValue::floating(value.as_float());
    case PackStreamKind::String:
      return CypherValue::string(value.as_string());
    case PackStreamKind::Bytes:
      return CypherValue::bytes(
          CypherValue::Bytes(value.as_bytes().begin(), value.as_bytes().end()));
    case PackStreamKind::List: {
      CypherValue::List items;
      items.reserve(value.as_list().size());
      for (const PackStreamValue& item : value.as_list()) items.push_back(from_packstream(item));
      return CypherValue::list(std::move(items));
    }
    case PackStreamKind::Map: {
      CypherValue::Map entries;
      for (const auto& [key, item] : value.as_map())
        entries.insert_or_assign(key, from_packstream(item));
      return CypherValue::map(std::move(entries));
    }
    case PackStreamKind::Structure:
      return structure_from(value.as_structure());
  }
  return CypherValue::null();
}

core::PropertyValue packstream_to_property(const PackStreamValue& value) {
  switch (value.kind()) {
    case PackStreamKind::Null:
      return core::PropertyValue();
    case PackStreamKind::Bool:
      return core::PropertyValue(value.as_bool());
    case PackStreamKind::Integer:
      return core::PropertyValue(value.as_int());
    case PackStreamKind::Float:
      return core::PropertyValue(value.as_float());
    case PackStreamKind::Bytes:
      return core::PropertyValue(value.as_bytes());
    case PackStreamKind::String:
      return core::PropertyValue(core::stored_user_text(value.as_string()));
    case PackStreamKind::List: {
      core::PropertyValue::List items;
      items.reserve(value.as_list().size());
      for (const PackStreamValue& item : value.as_list())
        items.push_back(packstream_to_property(item));
      return core::PropertyValue(std::move(items));
    }
    case PackStreamKind::Map:
      return core::PropertyValue(packstream_to_property_map(value));
    case PackStreamKind::Structure:
      return core::PropertyValue(packstream::debug_text(value));
  }
  return core::PropertyValue();
}

core::PropertyMap packstream_to_property_map(const PackStreamValue& value) {
  core::PropertyMap map;
  if (!value.is(PackStreamKind::Map)) return map;
  for (const auto& [key, item] : value.as_map())
    map.insert_or_assign(key, packstream_to_property(item));
  return map;
}

namespace {

// "4:17" without a heap allocation.
void write_element_id(packstream::ByteBuffer& out, char kind, std::uint64_t id) {
  char buf[24] = {kind, ':'};
  const auto end = std::to_chars(buf + 2, buf + sizeof buf, id).ptr;
  packstream::write_string(out, std::string_view(buf, static_cast<std::size_t>(end - buf)));
}

void write_property_map(packstream::ByteBuffer& out, const core::PropertyMap& map,
                        std::uint8_t major) {
  packstream::write_map_header(out, map.size());
  for (const auto& [key, value] : map) {
    packstream::write_string(out, key);
    encode_property_value(value, major, out);
  }
}

}  // namespace

void encode_property_value(const core::PropertyValue& value, std::uint8_t major,
                           packstream::ByteBuffer& out) {
  using core::PropertyKind;
  switch (value.kind()) {
    case PropertyKind::Null:
      packstream::write_null(out);
      return;
    case PropertyKind::Bool:
      packstream::write_bool(out, value.as_bool());
      return;
    case PropertyKind::Int:
      packstream::write_int(out, value.as_int());
      return;
    case PropertyKind::Float:
      packstream::write_float(out, value.as_float());
      return;
    case PropertyKind::String:
      if (!core::is_plain_stored_text(value.as_string())) break;
      packstream::write_string(out, value.as_string());
      return;
    case PropertyKind::Bytes:
      packstream::write_bytes(out, value.as_bytes());
      return;
    case PropertyKind::List:
      packstream::write_list_header(out, value.as_list().size());
      for (const core::PropertyValue& item : value.as_list()) {
        encode_property_value(item, major, out);
      }
      return;
    case PropertyKind::Map:
      write_property_map(out, value.as_map(), major);
      return;
    default:
      break;
  }
  packstream::encode_value(property_to_packstream(value, major), out);
}

namespace {

void encode_bolt_value_at(const CypherValue& value, std::uint8_t major, packstream::ByteBuffer& out,
                          std::size_t depth) {
  switch (value.kind()) {
    case ValueKind::Null:
      packstream::write_null(out);
      return;
    case ValueKind::Bool:
      packstream::write_bool(out, value.as_bool());
      return;
    case ValueKind::Integer:
      packstream::write_int(out, value.as_int());
      return;
    case ValueKind::Float:
      packstream::write_float(out, value.as_float());
      return;
    case ValueKind::String:
      packstream::write_string(out, value.as_string());
      return;
    case ValueKind::Bytes:
      packstream::write_bytes(out, value.as_bytes());
      return;
    case ValueKind::List:
      check_encoded_depth(depth);
      packstream::write_list_header(out, value.as_list().size());
      for (const CypherValue& item : value.as_list()) {
        encode_bolt_value_at(item, major, out, depth + 1);
      }
      return;
    case ValueKind::Map: {
      if (std::optional<PackStreamValue> point = point_structure(value.as_map())) {
        packstream::encode_value(*point, out);
        return;
      }
      check_encoded_depth(depth);
      packstream::write_map_header(out, value.as_map().size());
      for (const auto& [key, item] : value.as_map()) {
        packstream::write_string(out, key);
        encode_bolt_value_at(item, major, out, depth + 1);
      }
      return;
    }
    case ValueKind::Node: {
      const cypher::NodeValue& n = value.as_node();
      packstream::write_struct_header(out, 4, kNodeTag);
      packstream::write_int(out, static_cast<std::int64_t>(n.id));
      packstream::write_list_header(out, n.labels.size());
      for (const std::string& label : n.labels) packstream::write_string(out, label);
      write_property_map(out, n.properties, major);
      write_element_id(out, '4', n.id);
      return;
    }
    case ValueKind::Edge: {
      const cypher::EdgeValue& e = value.as_edge();
      packstream::write_struct_header(out, 8, kRelationshipTag);
      packstream::write_int(out, static_cast<std::int64_t>(e.id));
      packstream::write_int(out, static_cast<std::int64_t>(e.source));
      packstream::write_int(out, static_cast<std::int64_t>(e.target));
      packstream::write_string(out, e.edge_type);
      write_property_map(out, e.properties, major);
      write_element_id(out, '5', e.id);
      write_element_id(out, '4', e.source);
      write_element_id(out, '4', e.target);
      return;
    }
    default:
      // Paths, temporal values and references (which throw) take the general route.
      packstream::encode_value(to_packstream(value, major), out);
  }
}

}  // namespace

void encode_bolt_value(const CypherValue& value, std::uint8_t major, packstream::ByteBuffer& out) {
  encode_bolt_value_at(value, major, out, 1);
}

}  // namespace lumivale::server::bolt
