// Encoding, decoding, lookup and validation of compact property buffers.
#include "core/graph/compact_props.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "core/interner.h"

namespace lumivale::core {

static_assert(std::endian::native == std::endian::little,
              "property buffers are little-endian and copied with memcpy");

namespace compact_props {
namespace {

constexpr std::uint64_t kMaxLength = std::numeric_limits<std::uint32_t>::max();

template <class T>
T load(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class T>
void put(std::vector<std::uint8_t>& buf, T v) {
  const auto at = buf.size();
  buf.resize(at + sizeof v);
  std::memcpy(buf.data() + at, &v, sizeof v);
}

void put_bytes(std::vector<std::uint8_t>& buf, const void* data, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  buf.insert(buf.end(), p, p + n);
}

std::size_t key_width(std::uint8_t key_width_class) {
  return key_width_class == 0 ? 1 : key_width_class == 1 ? 2 : 4;
}

std::uint8_t key_width_class_of(std::uint32_t key_id) {
  return key_id < 256 ? 0 : key_id < 65536 ? 1 : 2;
}

std::uint8_t int_width_class(std::int64_t v) {
  if (v >= INT8_MIN && v <= INT8_MAX) return 0;
  if (v >= INT16_MIN && v <= INT16_MAX) return 1;
  if (v >= INT32_MIN && v <= INT32_MAX) return 2;
  return 3;
}

// A double is stored as a single when the round trip through float gives it back exactly: so
// -0.0 and the infinities are singles and NaN always takes 8 bytes.
bool fits_single(double d) {
  if (std::isinf(d)) return true;
  if (!(std::fabs(d) <= FLT_MAX)) return false;  // NaN and out of range
  return static_cast<double>(static_cast<float>(d)) == d;
}

std::int64_t read_int(const std::uint8_t* p, std::uint8_t width_class) {
  switch (width_class) {
    case 0:
      return load<std::int8_t>(p);
    case 1:
      return load<std::int16_t>(p);
    case 2:
      return load<std::int32_t>(p);
    default:
      return load<std::int64_t>(p);
  }
}

bool read_key(Buffer buf, std::size_t& c, std::uint8_t tag, std::uint32_t& key) {
  const std::uint8_t kw = key_width_class(tag);
  const std::size_t width = key_width(kw);
  if (c > buf.size() || buf.size() - c < width) return false;
  const std::uint8_t* p = buf.data() + c;
  key = kw == 0 ? p[0] : kw == 1 ? load<std::uint16_t>(p) : load<std::uint32_t>(p);
  c += width;
  return true;
}

// Payload bytes of the fixed-size codes; -1 for String, Bytes, List, Map and Vector.
int fixed_payload_size(std::uint8_t tag) {
  switch (type_code(tag)) {
    case kInt:
      return 1 << width_class(tag);
    case kFloat:
      return width_class(tag) == 0 ? 4 : 8;
    case kDateTime:
    case kDuration:
      return 8;
    case kPoint2D:
      return 20;
    case kPoint3D:
      return 28;
    case kString:
    case kBytes:
    case kList:
    case kMap:
    case kVector:
      return -1;
    default:
      return 0;  // Null, Bool, and the unused codes 14 and 15
  }
}

// Reads the tag and key of the entry at `c` (which must be inside the buffer) and moves `c` past
// the whole entry; false when the entry runs past the end. Every lookup runs this per entry, so
// the commonest kinds are tested first and containers leave for the general skip_value.
[[gnu::always_inline]] inline bool scan_entry(Buffer buf, std::size_t& c, std::uint8_t& tag,
                                              std::uint32_t& key, std::size_t& value_start) {
  const std::uint8_t* p = buf.data();
  const std::size_t n = buf.size();
  tag = p[c];
  std::size_t k = c + 1;
  switch (key_width_class(tag)) {
    case 0:
      if (k >= n) return false;
      key = p[k];
      k += 1;
      break;
    case 1:
      if (n - k < 2) return false;
      key = load<std::uint16_t>(p + k);
      k += 2;
      break;
    default:
      if (n - k < 4) return false;
      key = load<std::uint32_t>(p + k);
      k += 4;
      break;
  }
  value_start = k;
  std::size_t size;
  const std::uint8_t code = type_code(tag);
  if (code == kInt) {
    size = std::size_t{1} << width_class(tag);
  } else if (code == kString || code == kBytes) {
    if (n - k < 4) return false;
    const std::uint32_t len = load<std::uint32_t>(p + k);
    k += 4;
    if (n - k < len) return false;
    c = k + len;
    return true;
  } else if (code == kFloat) {
    size = width_class(tag) == 0 ? 4 : 8;
  } else if (code <= kTrue || code >= 14) {
    c = k;
    return true;
  } else if (code == kDateTime || code == kDuration) {
    size = 8;
  } else if (code == kPoint2D) {
    size = 20;
  } else if (code == kPoint3D) {
    size = 28;
  } else {
    c = k;
    return skip_value(buf, c, tag, 0);  // lists, maps, vectors
  }
  if (n - k < size) return false;
  c = k + size;
  return true;
}

struct Entry {
  std::size_t start;
  std::size_t value_start;
  std::size_t end;
  std::uint8_t tag;
};

// Linear scan for the first entry with `key_id`, bounded by `count` and the bytes; a malformed
// entry ends the scan.
[[gnu::always_inline]] inline std::optional<Entry> find_entry(Buffer buf, std::size_t count,
                                                              std::uint32_t key_id) {
  std::size_t c = 0;
  const std::size_t n = buf.size();
  for (std::size_t left = count; left > 0 && c < n; --left) {
    const std::size_t start = c;
    std::uint8_t tag;
    std::uint32_t key;
    std::size_t value_start;
    if (!scan_entry(buf, c, tag, key, value_start)) return std::nullopt;
    if (key == key_id) return Entry{start, value_start, c, tag};
  }
  return std::nullopt;
}

// The kind a type code reads as (codes 14 and 15 read as Null).
constexpr std::array<PropertyKind, 16> kKindOfCode = {
    PropertyKind::Null,    PropertyKind::Bool,     PropertyKind::Bool,     PropertyKind::Int,
    PropertyKind::Float,   PropertyKind::String,   PropertyKind::Bytes,    PropertyKind::List,
    PropertyKind::Map,     PropertyKind::DateTime, PropertyKind::Duration, PropertyKind::Point2D,
    PropertyKind::Point3D, PropertyKind::Vector,   PropertyKind::Null,     PropertyKind::Null,
};

std::string_view code_name(std::uint8_t code) {
  return property_kind_name(kKindOfCode[code & 0x0F]);
}

// Why the value at the cursor is malformed, or nullptr when it is well-formed.
const char* value_problem(Buffer buf, std::size_t& c, std::uint8_t tag, int depth) {
  constexpr const char* kTruncated = "is truncated";
  const std::uint8_t code = type_code(tag);
  if (code == kString || code == kBytes) {
    auto len = read_u32(buf, c);
    if (!len || buf.size() - c < *len) return kTruncated;
    if (code == kString && !is_valid_utf8({reinterpret_cast<const char*>(buf.data() + c), *len})) {
      return "holds text that is not UTF-8";
    }
    c += *len;
    return nullptr;
  }
  if (code == kList || code == kMap) {
    if (depth >= kMaxPropertyNesting) return "is nested deeper than 512 levels";
    auto items = read_u32(buf, c);
    if (!items) return kTruncated;
    for (std::uint32_t i = 0; i < *items; ++i) {
      if (code == kMap) {
        auto len = read_u32(buf, c);
        if (!len || buf.size() - c < *len) return kTruncated;
        if (!is_valid_utf8({reinterpret_cast<const char*>(buf.data() + c), *len})) {
          return "holds a map key that is not UTF-8";
        }
        c += *len;
      }
      if (c >= buf.size()) return kTruncated;
      const std::uint8_t element_tag = buf[c++];
      if (const char* problem = value_problem(buf, c, element_tag, depth + 1)) return problem;
    }
    return nullptr;
  }
  return skip_value(buf, c, tag, depth) ? nullptr : kTruncated;
}

}  // namespace

std::optional<std::uint32_t> read_key_id(Buffer buf, std::size_t& cursor,
                                         std::uint8_t key_width_class) {
  std::uint32_t key;
  if (!read_key(buf, cursor, static_cast<std::uint8_t>(key_width_class << 4), key)) {
    return std::nullopt;
  }
  return key;
}

std::optional<std::uint32_t> read_u32(Buffer buf, std::size_t& cursor) {
  if (cursor > buf.size() || buf.size() - cursor < 4) return std::nullopt;
  const auto v = load<std::uint32_t>(buf.data() + cursor);
  cursor += 4;
  return v;
}

std::optional<std::int64_t> read_i64(Buffer buf, std::size_t& cursor) {
  if (cursor > buf.size() || buf.size() - cursor < 8) return std::nullopt;
  const auto v = load<std::int64_t>(buf.data() + cursor);
  cursor += 8;
  return v;
}

std::optional<double> read_f64(Buffer buf, std::size_t& cursor) {
  if (cursor > buf.size() || buf.size() - cursor < 8) return std::nullopt;
  const auto v = load<double>(buf.data() + cursor);
  cursor += 8;
  return v;
}

bool skip_value(Buffer buf, std::size_t& cursor, std::uint8_t tag, int depth) {
  if (cursor > buf.size()) return false;
  const std::uint8_t code = type_code(tag);
  if (code == kList || code == kMap) {
    if (depth >= kMaxPropertyNesting) return false;
    auto items = read_u32(buf, cursor);
    if (!items) return false;
    for (std::uint32_t i = 0; i < *items; ++i) {
      if (code == kMap) {
        auto len = read_u32(buf, cursor);
        if (!len || buf.size() - cursor < *len) return false;
        cursor += *len;
      }
      if (cursor >= buf.size()) return false;
      const std::uint8_t element_tag = buf[cursor++];
      if (!skip_value(buf, cursor, element_tag, depth + 1)) return false;
    }
    return true;
  }
  if (code == kVector) {
    auto items = read_u32(buf, cursor);
    if (!items || (buf.size() - cursor) / 4 < *items) return false;
    cursor += std::size_t{*items} * 4;
    return true;
  }
  const int fixed = fixed_payload_size(tag);
  if (fixed >= 0) {
    if (buf.size() - cursor < static_cast<std::size_t>(fixed)) return false;
    cursor += fixed;
    return true;
  }
  auto len = read_u32(buf, cursor);  // String and Bytes
  if (!len || buf.size() - cursor < *len) return false;
  cursor += *len;
  return true;
}

std::optional<PropertyValue> decode_value(Buffer buf, std::size_t& cursor, std::uint8_t code,
                                          std::uint8_t width, int depth) {
  if (cursor > buf.size()) return std::nullopt;
  width &= 0x03;
  const std::uint8_t tag = static_cast<std::uint8_t>((width << 6) | (code & 0x0F));
  const int fixed = fixed_payload_size(tag);
  if (fixed > 0 && buf.size() - cursor < static_cast<std::size_t>(fixed)) return std::nullopt;
  const std::uint8_t* p = buf.data() + cursor;
  switch (code & 0x0F) {
    case kFalse:
      return std::make_optional<PropertyValue>(false);
    case kTrue:
      return std::make_optional<PropertyValue>(true);
    case kInt:
      cursor += fixed;
      return std::make_optional<PropertyValue>(read_int(p, width));
    case kFloat:
      cursor += fixed;
      return std::make_optional<PropertyValue>(width == 0 ? static_cast<double>(load<float>(p))
                                                          : load<double>(p));
    case kDateTime:
      cursor += 8;
      return std::make_optional<PropertyValue>(DateTimeValue{load<std::int64_t>(p)});
    case kDuration:
      cursor += 8;
      return std::make_optional<PropertyValue>(DurationValue{load<std::int64_t>(p)});
    case kPoint2D:
      cursor += 20;
      return std::make_optional<PropertyValue>(
          Point2D{load<double>(p), load<double>(p + 8), load<std::uint32_t>(p + 16)});
    case kPoint3D:
      cursor += 28;
      return std::make_optional<PropertyValue>(Point3D{
          load<double>(p), load<double>(p + 8), load<double>(p + 16), load<std::uint32_t>(p + 24)});
    case kString:
    case kBytes: {
      auto len = read_u32(buf, cursor);
      if (!len || buf.size() - cursor < *len) return std::nullopt;
      const auto* data = buf.data() + cursor;
      cursor += *len;
      if (code == kBytes)
        return std::make_optional<PropertyValue>(PropertyValue::Bytes(data, data + *len));
      std::string text(reinterpret_cast<const char*>(data), *len);
      if (!is_valid_utf8(text)) return std::nullopt;
      return std::make_optional<PropertyValue>(std::move(text));
    }
    case kVector: {
      auto items = read_u32(buf, cursor);
      if (!items || (buf.size() - cursor) / 4 < *items) return std::nullopt;
      PropertyValue::Vector v(*items);
      if (*items > 0) std::memcpy(v.data(), buf.data() + cursor, std::size_t{*items} * 4);
      cursor += std::size_t{*items} * 4;
      return std::make_optional<PropertyValue>(std::move(v));
    }
    case kList:
    case kMap: {
      if (depth >= kMaxPropertyNesting) return std::nullopt;
      auto items = read_u32(buf, cursor);
      if (!items) return std::nullopt;
      // Every element takes at least one byte: a count beyond the rest is malformed, and this
      // keeps a corrupt count from reserving gigabytes.
      if (*items > buf.size() - cursor) return std::nullopt;
      if (code == kList) {
        PropertyValue::List list;
        list.reserve(*items);
        for (std::uint32_t i = 0; i < *items; ++i) {
          if (cursor >= buf.size()) return std::nullopt;
          const std::uint8_t t = buf[cursor++];
          auto item = decode_value(buf, cursor, type_code(t), width_class(t), depth + 1);
          if (!item) return std::nullopt;
          list.push_back(std::move(*item));
        }
        return std::make_optional<PropertyValue>(std::move(list));
      }
      PropertyValue::Map map;
      for (std::uint32_t i = 0; i < *items; ++i) {
        auto len = read_u32(buf, cursor);
        if (!len || buf.size() - cursor < *len) return std::nullopt;
        std::string key(reinterpret_cast<const char*>(buf.data() + cursor), *len);
        cursor += *len;
        if (!is_valid_utf8(key) || cursor >= buf.size()) return std::nullopt;
        const std::uint8_t t = buf[cursor++];
        auto item = decode_value(buf, cursor, type_code(t), width_class(t), depth + 1);
        if (!item) return std::nullopt;
        map.insert_or_assign(std::move(key), std::move(*item));  // a repeated key replaces
      }
      return std::make_optional<PropertyValue>(std::move(map));
    }
    default:
      return std::make_optional<PropertyValue>();  // Null, and the unused codes 14 and 15 with no
                                                   // payload
  }
}

namespace {

void check_encodable_at(const PropertyValue& value, int depth) {
  auto refuse = [](std::string why) {
    throw GraphError(GraphError::Serialization{std::move(why)});
  };
  switch (value.kind()) {
    case PropertyKind::String:
      if (value.as_string().size() > kMaxLength)
        refuse("property text longer than 4294967295 bytes");
      if (!is_valid_utf8(value.as_string())) refuse("property text is not valid UTF-8");
      return;
    case PropertyKind::Bytes:
      if (value.as_bytes().size() > kMaxLength) refuse("property bytes longer than 4294967295");
      return;
    case PropertyKind::Vector:
      if (value.as_vector().size() > kMaxLength) refuse("property vector longer than 4294967295");
      return;
    case PropertyKind::List:
    case PropertyKind::Map:
      if (depth >= kMaxPropertyNesting) {
        refuse("property value nested deeper than 512 levels of lists and maps");
      }
      if (value.kind() == PropertyKind::List) {
        if (value.as_list().size() > kMaxLength) refuse("property list longer than 4294967295");
        for (const auto& item : value.as_list()) check_encodable_at(item, depth + 1);
      } else {
        if (value.as_map().size() > kMaxLength) refuse("property map larger than 4294967295");
        for (const auto& [key, item] : value.as_map()) {
          if (key.size() > kMaxLength || !is_valid_utf8(key)) {
            refuse("property map key is not valid UTF-8");
          }
          check_encodable_at(item, depth + 1);
        }
      }
      return;
    default:
      return;
  }
}

// The type code of each kind whose code does not depend on the value.
constexpr std::array<std::uint8_t, 13> kCodeOfKind = {
    kNull, kFalse,    kInt,      kFloat,   kString,  kBytes,  kList,
    kMap,  kDateTime, kDuration, kPoint2D, kPoint3D, kVector,
};

// The tag's type code and width class for `value` (no key width).
std::uint8_t value_tag(const PropertyValue& value) {
  switch (value.kind()) {
    case PropertyKind::Bool:
      return value.as_bool() ? kTrue : kFalse;
    case PropertyKind::Int:
      return static_cast<std::uint8_t>(int_width_class(value.as_int()) << 6 | kInt);
    case PropertyKind::Float:
      return static_cast<std::uint8_t>((fits_single(value.as_float()) ? 0 : 1 << 6) | kFloat);
    default:
      return kCodeOfKind[static_cast<std::size_t>(value.kind())];
  }
}

void encode_payload(std::vector<std::uint8_t>& buf, std::uint8_t tag, const PropertyValue& value) {
  switch (value.kind()) {
    case PropertyKind::Int:
      switch (width_class(tag)) {
        case 0:
          put(buf, static_cast<std::int8_t>(value.as_int()));
          break;
        case 1:
          put(buf, static_cast<std::int16_t>(value.as_int()));
          break;
        case 2:
          put(buf, static_cast<std::int32_t>(value.as_int()));
          break;
        default:
          put(buf, value.as_int());
          break;
      }
      return;
    case PropertyKind::Float:
      if (width_class(tag) == 0) {
        put(buf, static_cast<float>(value.as_float()));
      } else {
        put(buf, value.as_float());
      }
      return;
    case PropertyKind::String:
      put(buf, static_cast<std::uint32_t>(value.as_string().size()));
      put_bytes(buf, value.as_string().data(), value.as_string().size());
      return;
    case PropertyKind::Bytes:
      put(buf, static_cast<std::uint32_t>(value.as_bytes().size()));
      put_bytes(buf, value.as_bytes().data(), value.as_bytes().size());
      return;
    case PropertyKind::List:
      put(buf, static_cast<std::uint32_t>(value.as_list().size()));
      for (const auto& item : value.as_list()) encode_element(buf, item);
      return;
    case PropertyKind::Map:
      put(buf, static_cast<std::uint32_t>(value.as_map().size()));
      for (const auto& [key, item] : value.as_map()) {  // std::map: ascending key order
        put(buf, static_cast<std::uint32_t>(key.size()));
        put_bytes(buf, key.data(), key.size());
        encode_element(buf, item);
      }
      return;
    case PropertyKind::DateTime:
      put(buf, value.as_date_time());
      return;
    case PropertyKind::Duration:
      put(buf, value.as_duration());
      return;
    case PropertyKind::Point2D: {
      const auto& p = value.as_point2d();
      put(buf, p.x);
      put(buf, p.y);
      put(buf, p.srid);
      return;
    }
    case PropertyKind::Point3D: {
      const auto& p = value.as_point3d();
      put(buf, p.x);
      put(buf, p.y);
      put(buf, p.z);
      put(buf, p.srid);
      return;
    }
    case PropertyKind::Vector:
      put(buf, static_cast<std::uint32_t>(value.as_vector().size()));
      put_bytes(buf, value.as_vector().data(), value.as_vector().size() * sizeof(float));
      return;
    default:
      return;  // Null and Bool carry everything in the tag
  }
}

}  // namespace

void check_encodable(const PropertyValue& value) { check_encodable_at(value, 0); }

void encode_entry(std::vector<std::uint8_t>& buf, std::uint32_t key_id,
                  const PropertyValue& value) {
  const std::uint8_t kw = key_width_class_of(key_id);
  const std::uint8_t tag = static_cast<std::uint8_t>(value_tag(value) | kw << 4);
  buf.push_back(tag);
  switch (kw) {
    case 0:
      put(buf, static_cast<std::uint8_t>(key_id));
      break;
    case 1:
      put(buf, static_cast<std::uint16_t>(key_id));
      break;
    default:
      put(buf, key_id);
      break;
  }
  encode_payload(buf, tag, value);
}

void encode_element(std::vector<std::uint8_t>& buf, const PropertyValue& value) {
  const std::uint8_t tag = value_tag(value);
  buf.push_back(tag);
  encode_payload(buf, tag, value);
}

std::size_t validate(Buffer buf, std::optional<std::size_t> count) {
  auto fail = [](std::string why) -> std::size_t {
    throw GraphError(GraphError::InvalidFormat{"property buffer: " + std::move(why)});
  };
  const std::size_t limit = count.value_or(kMaxPropertyEntries);
  CompactProps::KeyList keys;
  std::size_t c = 0;
  std::size_t entries = 0;
  while (c < buf.size() && entries < limit) {
    const std::size_t start = c;
    const std::uint8_t tag = buf[c++];
    // Messages are built only on failure: loaders validate every record.
    auto where = [&] {
      return "entry " + std::to_string(entries + 1) + " at byte " + std::to_string(start);
    };
    std::uint32_t key;
    if (!read_key(buf, c, tag, key)) return fail(where() + " is truncated in its key id");
    if (const char* problem = value_problem(buf, c, tag, 0)) {
      return fail(where() + " (key " + std::to_string(key) +
                  "): " + std::string(code_name(type_code(tag))) + " value " + problem);
    }
    keys.push_back(key);
    ++entries;
  }
  if (count && entries < *count) {
    return fail("count is " + std::to_string(*count) + " but the bytes hold " +
                std::to_string(entries) + " entries");
  }
  if (c < buf.size()) {
    return fail(std::to_string(buf.size() - c) + " bytes follow the last of " +
                std::to_string(entries) + " entries");
  }
  std::sort(keys.begin(), keys.end());
  if (auto dup = std::adjacent_find(keys.begin(), keys.end()); dup != keys.end()) {
    return fail("key " + std::to_string(*dup) + " occurs in two entries");
  }
  return entries;
}

}  // namespace compact_props

using namespace compact_props;

std::optional<std::pair<std::uint32_t, PropertyValue>> CompactPropsIter::next() {
  if (remaining_ == 0 || cursor_ >= buf_.size()) return std::nullopt;
  const std::uint8_t tag = buf_[cursor_++];
  std::uint32_t key;
  std::optional<PropertyValue> value;
  if (read_key(buf_, cursor_, tag, key)) {
    value = decode_value(buf_, cursor_, type_code(tag), width_class(tag));
  }
  if (!value) {
    remaining_ = 0;  // malformed: nothing after it can be trusted
    return std::nullopt;
  }
  --remaining_;
  return std::pair{key, std::move(*value)};
}

std::optional<PropertyValue> CompactProps::get(std::uint32_t key_id) const {
  auto entry = find_entry(bytes_, count_, key_id);
  if (!entry) return std::nullopt;
  if (type_code(entry->tag) == kInt) {  // the commonest kind, bounds already checked by the scan
    return std::make_optional<PropertyValue>(
        read_int(bytes_.data() + entry->value_start, width_class(entry->tag)));
  }
  std::size_t c = entry->value_start;
  return decode_value(bytes_, c, type_code(entry->tag), width_class(entry->tag));
}

bool CompactProps::contains(std::uint32_t key_id) const {
  return find_entry(bytes_, count_, key_id).has_value();
}

void CompactProps::get_many(std::span<const std::uint32_t> keys,
                            std::span<std::optional<PropertyValue>> out) const {
  if (out.size() < keys.size()) {
    throw std::invalid_argument("get_many: fewer output slots than keys");
  }
  for (std::size_t i = 0; i < keys.size(); ++i) out[i].reset();
  if (keys.empty() || count_ == 0) return;
  const Buffer buf = bytes_;
  std::size_t wanted = keys.size();
  std::size_t c = 0;
  for (std::size_t left = count_; left > 0 && c < buf.size(); --left) {
    std::uint8_t tag;
    std::uint32_t key;
    std::size_t value_start;
    if (!scan_entry(buf, c, tag, key, value_start)) return;
    const std::size_t i = std::find(keys.begin(), keys.end(), key) - keys.begin();
    if (i < keys.size() && !out[i]) {
      std::size_t v = value_start;
      out[i] = decode_value(buf, v, type_code(tag), width_class(tag));
      if (!out[i]) return;
      if (--wanted == 0) return;
    }
  }
}

void CompactProps::get_ints(std::span<const std::uint32_t> keys, std::span<std::int64_t> ints,
                            std::span<std::uint8_t> present) const {
  if (ints.size() < keys.size() || present.size() < keys.size()) {
    throw std::invalid_argument("get_ints: output shorter than the key list");
  }
  std::fill(present.begin(), present.begin() + keys.size(), 0);
  if (keys.empty() || count_ == 0) return;
  const Buffer buf = bytes_;
  std::size_t wanted = keys.size();
  std::size_t c = 0;
  // One key, the common case of an aggregation or a sort, is compared directly.
  const bool single = keys.size() == 1;
  for (std::size_t left = count_; left > 0 && c < buf.size(); --left) {
    std::uint8_t tag;
    std::uint32_t key;
    std::size_t value_start;
    if (!scan_entry(buf, c, tag, key, value_start)) return;
    std::size_t i = 0;
    if (single) {
      if (key != keys[0]) continue;
    } else {
      i = std::find(keys.begin(), keys.end(), key) - keys.begin();
      if (i == keys.size() || present[i] != 0) continue;
    }
    const std::uint8_t code = type_code(tag);
    if (code == kInt) {
      ints[i] = read_int(buf.data() + value_start, width_class(tag));
      present[i] = kPresentInt;
    } else if (code != kNull) {
      present[i] = kPresentOther;
    }
    if (--wanted == 0) return;
  }
}

std::optional<std::string_view> CompactProps::get_str(std::uint32_t key_id) const {
  auto entry = find_entry(bytes_, count_, key_id);
  if (!entry || type_code(entry->tag) != kString) return std::nullopt;
  // find_entry already checked that length and text lie inside the buffer.
  const auto* text = reinterpret_cast<const char*>(bytes_.data() + entry->value_start + 4);
  const std::string_view view(text, entry->end - entry->value_start - 4);
  if (!is_valid_utf8(view)) return std::nullopt;
  return view;
}

std::optional<PropertyValue> CompactProps::insert(std::uint32_t key_id,
                                                  const PropertyValue& value) {
  check_encodable(value);
  const auto entry = find_entry(bytes_, count_, key_id);
  if (!entry && count_ == kMaxPropertyEntries) {
    throw GraphError(
        GraphError::Serialization{"a node or relationship holds at most 65535 properties"});
  }
  std::optional<PropertyValue> old;
  if (entry) {
    std::size_t c = entry->value_start;
    old = decode_value(bytes_, c, type_code(entry->tag), width_class(entry->tag));
    bytes_.erase(bytes_.begin() + entry->start, bytes_.begin() + entry->end);
    --count_;
  }
  encode_entry(bytes_, key_id, value);
  ++count_;
  return old;
}

std::optional<PropertyValue> CompactProps::remove(std::uint32_t key_id) {
  const auto entry = find_entry(bytes_, count_, key_id);
  if (!entry) return std::nullopt;
  std::size_t c = entry->value_start;
  auto old = decode_value(bytes_, c, type_code(entry->tag), width_class(entry->tag));
  bytes_.erase(bytes_.begin() + entry->start, bytes_.begin() + entry->end);
  --count_;
  return old;
}

CompactProps::KeyList CompactProps::keys() const {
  KeyList keys;
  const Buffer buf = bytes_;
  std::size_t c = 0;
  for (std::size_t left = count_; left > 0 && c < buf.size(); --left) {
    std::uint8_t tag;
    std::uint32_t key;
    std::size_t value_start;
    if (!scan_entry(buf, c, tag, key, value_start)) break;
    keys.push_back(key);
  }
  return keys;
}

std::vector<std::pair<std::string, PropertyValue>> CompactProps::named_entries(
    const Interner& interner) const {
  std::vector<std::pair<std::string, PropertyValue>> out;
  out.reserve(count_);
  auto it = iter();
  while (auto entry = it.next()) {
    out.emplace_back(std::string(interner.name(entry->first)), std::move(entry->second));
  }
  return out;
}

std::vector<std::pair<std::uint32_t, IndexKey>> CompactProps::indexable_entries() const {
  std::vector<std::pair<std::uint32_t, IndexKey>> out;
  auto it = iter();
  while (auto entry = it.next()) {
    if (auto key = IndexKey::from_property_value(entry->second)) {
      out.emplace_back(entry->first, std::move(*key));
    }
  }
  return out;
}

}  // namespace lumivale::core
