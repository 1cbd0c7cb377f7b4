// Group keys and duplicate removal.
#include "cypher/eval/distinct_rows.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace lumivale::cypher::eval {
namespace {

GroupKey integer_key(std::uint64_t payload, std::uint8_t kind = 2) {
  GroupKey k;
  k.kind = kind;
  k.payload = payload;
  return k;
}

// A float with an integral value in the integer range (-0.0 included) is that integer; every
// NaN is one value; other floats stay floats. This is the key rule at every depth, so [1] and
// [1.0], [-0.0] and [0.0], {a: 1} and {a: 1.0} are one key, as 1 and 1.0 are. 2^63 is not
// an integer, so it keeps a float key apart from 9223372036854775807.
std::optional<std::int64_t> integral_float(double d) {
  if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && d == std::trunc(d)) {
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

std::uint64_t float_bits(double d) {
  return std::bit_cast<std::uint64_t>(std::isnan(d) ? std::numeric_limits<double>::quiet_NaN() : d);
}

GroupKey float_key(double d) {
  if (auto i = integral_float(d)) return integer_key(static_cast<std::uint64_t>(*i));
  GroupKey k;
  k.kind = 3;
  k.payload = float_bits(d);
  return k;
}

void append_word(std::string& out, std::uint64_t w) {
  char bytes[8];
  std::memcpy(bytes, &w, 8);
  out.append(bytes, 8);
}

void append_bytes(std::string& out, std::string_view bytes) {
  append_word(out, bytes.size());
  out += bytes;
}

// Every element is tagged and every variable-length part length-prefixed, so the text decodes
// back to one structure and distinct structures never share a text. The text a list, map, path,
// byte array or temporal value is keyed by is lossless: values with different kinds, fields or
// elements give different texts, except that numbers inside follow the number key rule (1 and
// 1.0 give one text), an entity is written by kind and id only, so a reference and the full value
// of one entity give one text, and one day gives one text whichever of its stored forms holds it.
// Grouping keeps a time or date-time apart from the same instant written in another offset or
// zone; `=` does not, so keys that stand for `=` (hash joins) key them by the instant.
enum class TemporalKey { Fields, Instant };

void append_key_text(std::string& out, const CypherValue& v, TemporalKey mode) {
  switch (v.kind()) {
    case ValueKind::Null:
      out.push_back('N');
      return;
    case ValueKind::Bool:
      out.push_back(v.as_bool() ? 'T' : 'F');
      return;
    case ValueKind::Integer:
      out.push_back('I');
      append_word(out, static_cast<std::uint64_t>(v.as_int()));
      return;
    case ValueKind::Float:
      if (auto i = integral_float(v.as_float())) {
        out.push_back('I');
        append_word(out, static_cast<std::uint64_t>(*i));
      } else {
        out.push_back('R');
        append_word(out, float_bits(v.as_float()));
      }
      return;
    case ValueKind::String:
      out.push_back('S');
      append_bytes(out, v.as_string());
      return;
    case ValueKind::List:
      out.push_back('L');
      append_word(out, v.as_list().size());
      for (const CypherValue& e : v.as_list()) append_key_text(out, e, mode);
      return;
    case ValueKind::Map:
      out.push_back('M');
      append_word(out, v.as_map().size());
      for (const auto& [key, value] : v.as_map()) {
        append_bytes(out, key);
        append_key_text(out, value, mode);
      }
      return;
    case ValueKind::Node:
    case ValueKind::NodeRef:
      out.push_back('n');
      append_word(out, v.is(ValueKind::Node) ? v.as_node().id : v.as_node_ref().id);
      return;
    case ValueKind::Edge:
    case ValueKind::EdgeRef:
      out.push_back('r');
      append_word(out, v.is(ValueKind::Edge) ? v.as_edge().id : v.as_edge_ref().id);
      return;
    case ValueKind::Path: {
      const PathValue& p = v.as_path();
      out.push_back('P');
      append_word(out, p.nodes.size());
      for (const CypherValue& e : p.nodes) append_key_text(out, e, mode);
      append_word(out, p.edges.size());
      for (const CypherValue& e : p.edges) append_key_text(out, e, mode);
      return;
    }
    case ValueKind::Bytes: {
      const auto& b = v.as_bytes();
      out.push_back('B');
      append_bytes(out, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
      return;
    }
    case ValueKind::Date:
      out.push_back('D');
      append_word(out, static_cast<std::uint64_t>(
                           temporal::day_number(v.as_date().date, v.as_date().cycles)));
      return;
    case ValueKind::LocalTime:
      out.push_back('t');
      append_word(out, v.as_local_time().nanos);
      return;
    case ValueKind::Time:
      out.push_back('Z');
      if (mode == TemporalKey::Instant) {
        const auto& t = v.as_time();
        append_word(out, static_cast<std::uint64_t>(static_cast<std::int64_t>(t.nanos) -
                                                    std::int64_t{t.offset_secs} *
                                                        temporal::kNanosPerSecond));
        return;
      }
      append_word(out, v.as_time().nanos);
      append_word(out, static_cast<std::uint64_t>(v.as_time().offset_secs));
      return;
    case ValueKind::LocalDateTime: {
      const auto& x = v.as_local_date_time();
      out.push_back('l');
      append_word(out, static_cast<std::uint64_t>(temporal::day_number(x.date, x.cycles)));
      append_word(out, x.nanos);
      return;
    }
    case ValueKind::DateTime: {
      const auto& x = v.as_date_time();
      out.push_back('d');
      if (mode == TemporalKey::Instant) {
        const auto instant = static_cast<unsigned __int128>(temporal::instant_nanos(x));
        append_word(out, static_cast<std::uint64_t>(instant));
        append_word(out, static_cast<std::uint64_t>(instant >> 64));
        return;
      }
      append_word(out, static_cast<std::uint64_t>(static_cast<std::int64_t>(x.date.days)));
      append_word(out, x.nanos);
      append_word(out, static_cast<std::uint64_t>(x.offset_secs));
      out.push_back(x.tz_name ? 1 : 0);
      if (x.tz_name) append_bytes(out, *x.tz_name);
      return;
    }
    case ValueKind::Duration: {
      const auto& x = v.as_duration();
      out.push_back('u');
      append_word(out, static_cast<std::uint64_t>(x.months));
      append_word(out, static_cast<std::uint64_t>(x.days));
      append_word(out, static_cast<std::uint64_t>(x.seconds));
      append_word(out, static_cast<std::uint64_t>(x.subsec_nanos));
      return;
    }
  }
}

constexpr std::uint64_t kHashMultiplier = 0xf1357aea2e62a9c5ULL;

std::uint64_t mix(std::uint64_t state, std::uint64_t word) {
  return (state + word) * kHashMultiplier;
}

}  // namespace

std::uint64_t hash_group_key(const GroupKey& key) {
  std::uint64_t h = mix(0, key.kind);
  switch (key.kind) {
    case 1:
      h = mix(h, key.flag ? 1 : 0);
      break;
    case 4:
    case 5:
      h = mix(h, std::hash<std::string>{}(key.text));
      break;
    case 0:
      break;
    default:
      h = mix(h, key.payload);
      break;
  }
  return std::rotl(h, 26);
}

bool group_key_set_insert(GroupKeySet& set, GroupKey key) {
  return !set.insert(std::move(key)).second;
}

namespace {

GroupKey value_key(const CypherValue& value, TemporalKey mode) {
  GroupKey k;
  switch (value.kind()) {
    case ValueKind::Null:
      return k;
    case ValueKind::Bool:
      k.kind = 1;
      k.flag = value.as_bool();
      return k;
    case ValueKind::Integer:
      return integer_key(static_cast<std::uint64_t>(value.as_int()));
    case ValueKind::Float:
      return float_key(value.as_float());
    case ValueKind::String:
      k.kind = 4;
      k.text = value.as_string();
      return k;
    case ValueKind::Node:
      return integer_key(value.as_node().id, kNodeKey);
    case ValueKind::Edge:
      return integer_key(value.as_edge().id, kEdgeKey);
    case ValueKind::NodeRef:
      return integer_key(value.as_node_ref().id, kNodeKey);
    case ValueKind::EdgeRef:
      return integer_key(value.as_edge_ref().id, kEdgeKey);
    default:
      k.kind = 5;
      append_key_text(k.text, value, mode);
      return k;
  }
}

}  // namespace

GroupKey value_to_group_key(const CypherValue& value) {
  return value_key(value, TemporalKey::Fields);
}

GroupKey value_to_equality_key(const CypherValue& value) {
  return value_key(value, TemporalKey::Instant);
}

GroupKey slot_to_group_key(const frame::SlotValue& slot) {
  using frame::SlotTag;
  switch (slot.tag()) {
    case SlotTag::Null:
      return {};
    case SlotTag::Bool: {
      GroupKey k;
      k.kind = 1;
      k.flag = slot.as_bool();
      return k;
    }
    case SlotTag::Integer:
      return integer_key(static_cast<std::uint64_t>(slot.as_int()));
    case SlotTag::Float:
      return float_key(slot.as_float());
    case SlotTag::NodeRef:
      return integer_key(slot.node_id(), kNodeKey);
    case SlotTag::EdgeRef:
      return integer_key(slot.edge_ref().id, kEdgeKey);
    case SlotTag::SingleHop:
      return value_to_group_key(frame::slot_to_value(slot));
    case SlotTag::Boxed:
      return value_to_group_key(slot.boxed_value());
  }
  return {};
}

void append_group_key_bytes(std::string& out, const GroupKey& key) {
  out.push_back(static_cast<char>(key.kind));
  switch (key.kind) {
    case 1:
      out.push_back(key.flag ? 1 : 0);
      break;
    case 2:
    case 3:
    case kNodeKey:
    case kEdgeKey:
      append_word(out, key.payload);
      break;
    case 4:
    case 5:
      append_word(out, key.text.size());
      out += key.text;
      break;
    default:
      break;
  }
}

namespace {
// A flat set's slot at its usual load.
constexpr std::uint64_t kWordEntryBytes = 24;
}  // namespace

bool DenseWordSet::insert(std::uint64_t word, std::uint64_t& bytes) {
  constexpr std::uint64_t kSparsest = 64;  // ids per number held, at most, past kAlways
  // Numbers below this are held as bits whatever their density (half a megabyte of bits): the
  // ids of a few million nodes, met in any order.
  constexpr std::uint64_t kAlways = std::uint64_t{1} << 22;
  if (word < bits_.size() * 64 ||
      (!frozen_ && (word < kAlways || word < kSparsest * held_) &&
       word < (std::uint64_t{1} << 40))) {
    if (word >= bits_.size() * 64) {
      const std::size_t want = std::max<std::size_t>(word / 64 + 1, 2 * bits_.size());
      bytes += (want - bits_.size()) * sizeof(std::uint64_t);
      bits_.resize(want, 0);
    }
    std::uint64_t& w = bits_[word >> 6];
    const std::uint64_t bit = std::uint64_t{1} << (word & 63);
    if (w & bit) return false;
    w |= bit;
    ++held_;
    return true;
  }
  // Non-negative numbers above the bound come here from now on, so the bound may not move.
  if (word < (std::uint64_t{1} << 63)) frozen_ = true;
  bool inserted = false;
  if (word == core::id_map_detail::kEmpty) {
    inserted = !std::exchange(saw_all_ones_, true);
  } else {
    others_.try_emplace(word, &inserted);
  }
  if (inserted) {
    ++held_;
    bytes += kWordEntryBytes;
  }
  return inserted;
}

RowDistinctFilter::Probe RowDistinctFilter::probe(const frame::Row& row) {
  Probe p;
  p.size = static_cast<std::uint32_t>(row.size());
  if (row.empty()) return p;
  // The slot that alone may be set, as in a projection of one column whose row also has places
  // for the statement's other names.
  std::size_t only = 0;
  if (row.size() > 1) {
    only = row.size();
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (row[i].is_null()) continue;
      if (only != row.size()) {
        only = row.size();
        break;
      }
      only = i;
    }
  }
  p.only = static_cast<std::uint32_t>(only);
  if (only == row.size()) return p;
  // Integers and nodes, the usual kinds, are keyed straight from the slot.
  const frame::SlotValue& slot = row[only];
  if (slot.tag() == frame::SlotTag::Integer) {
    p.word = 0;
    p.payload = static_cast<std::uint64_t>(slot.as_int());
  } else if (slot.tag() == frame::SlotTag::NodeRef) {
    p.word = 2;
    p.payload = slot.node_id();
  }
  return p;
}

bool RowDistinctFilter::first_time(const frame::Row& row) { return first_time(probe(row), row); }

bool RowDistinctFilter::first_time(const Probe& p, const frame::Row& row) {
  if (p.size == 0) return !std::exchange(saw_empty_, true);
  if (p.size > 1 && p.only != p.size && single_slot_ == kNoSlot) single_slot_ = p.only;
  if (p.size == 1 || (p.only != p.size && p.only == single_slot_)) {
    // One slot: the row key is that slot's key alone (a null slot keys as kind 0, which no
    // non-null slot gives), so plain keys serve without building a byte string per row.
    const auto number = [&](int word, std::uint64_t payload) {
      std::uint64_t bytes = 0;
      const bool inserted = words_[word].insert(payload, bytes);
      if (bytes > 0) held_.add(bytes);
      return inserted;
    };
    if (p.word >= 0) return number(p.word, p.payload);
    GroupKey key = slot_to_group_key(row[p.only]);
    const int word = key.kind == 2          ? 0
                     : key.kind == 3        ? 1
                     : key.kind == kNodeKey ? 2
                     : key.kind == kEdgeKey ? 3
                                            : -1;
    if (word >= 0) return number(word, key.payload);
    const std::uint64_t bytes = kHashEntryBytes + sizeof(GroupKey) + key.text.capacity();
    if (group_key_set_insert(single_, std::move(key))) return false;
    held_.add(bytes);
    return true;
  }
  key_.clear();
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (row[i].is_null()) continue;
    append_word(key_, i);
    append_group_key_bytes(key_, slot_to_group_key(row[i]));
  }
  if (!seen_.insert(key_).second) return false;
  held_.add(kHashEntryBytes + sizeof(std::string) + key_.size());
  return true;
}

std::uint64_t row_key_hash(const frame::Row& row) {
  // Equal rows set the same slots to equal keys.
  std::uint64_t h = 0;
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (row[i].is_null()) continue;
    h = mix(mix(h, i), hash_group_key(slot_to_group_key(row[i])));
  }
  // The high bits spread over the low ones, which choose among few filters.
  h ^= h >> 31;
  h *= 0x7fb5d329728ea185ULL;
  h ^= h >> 27;
  return h;
}

std::vector<frame::Row> distinct_rows(std::vector<frame::Row> rows) {
  std::vector<frame::Row> out;
  out.reserve(rows.size());
  RowDistinctFilter filter;
  for (frame::Row& row : rows) {
    if (filter.first_time(row)) out.push_back(std::move(row));
  }
  return out;
}

}  // namespace lumivale::cypher::eval
