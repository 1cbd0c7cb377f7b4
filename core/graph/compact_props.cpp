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
#include <string>
#include <vector>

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
constexpr int fixed_payload_size(std::uint8_t tag) {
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

// fixed_payload_size of every tag byte: list elements are passed by a table look-up.
constexpr std::array<std::int8_t, 256> kFixedPayload = [] {
  std::array<std::int8_t, 256> sizes{};
  for (int tag = 0; tag < 256; ++tag) {
    sizes[tag] = static_cast<std::int8_t>(fixed_payload_size(static_cast<std::uint8_t>(tag)));
  }
  return sizes;
}();

// Passes the run of fixed-size elements that starts at `c` (at most `items` of them), all with
// the tag at `c`: their places follow from the tag, so only the tags are read, none depending on
// the one before. Answers how many were passed: 0 when the first element does not fit.
inline std::uint32_t skip_fixed_run(Buffer buf, std::size_t& c, std::uint32_t items) {
  const std::uint8_t* p = buf.data();
  const std::uint8_t tag = p[c];
  const std::size_t stride = 1 + static_cast<std::size_t>(kFixedPayload[tag]);
  const std::size_t fit = std::min<std::size_t>(items, (buf.size() - c) / stride);
  std::size_t k = fit == 0 ? 0 : 1;
  while (k < fit && p[c + k * stride] == tag) ++k;
  c += k * stride;
  return static_cast<std::uint32_t>(k);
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
    for (std::uint32_t left = *items; left > 0; --left) {
      if (code == kMap) {
        auto len = read_u32(buf, c);
        if (!len || buf.size() - c < *len) return kTruncated;
        if (!is_valid_utf8({reinterpret_cast<const char*>(buf.data() + c), *len})) {
          return "holds a map key that is not UTF-8";
        }
        c += *len;
      }
      if (c >= buf.size()) return kTruncated;
      if (code == kList && kFixedPayload[buf[c]] >= 0) {  // fixed-size elements cannot be bad
        const std::uint32_t passed = skip_fixed_run(buf, c, left);
        if (passed == 0) return kTruncated;
        left -= passed - 1;
        continue;
      }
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
  if (code == kList) {
    if (depth >= kMaxPropertyNesting) return false;
    auto items = read_u32(buf, cursor);
    if (!items) return false;
    for (std::uint32_t left = *items; left > 0;) {
      if (cursor >= buf.size()) return false;
      const std::uint8_t element_tag = buf[cursor];
      if (kFixedPayload[element_tag] >= 0) {
        const std::uint32_t passed = skip_fixed_run(buf, cursor, left);
        if (passed == 0) return false;
        left -= passed;
        continue;
      }
      ++cursor;
      if (!skip_value(buf, cursor, element_tag, depth + 1)) return false;
      --left;
    }
    return true;
  }
  if (code == kMap) {
    if (depth >= kMaxPropertyNesting) return false;
    auto items = read_u32(buf, cursor);
    if (!items) return false;
    for (std::uint32_t i = 0; i < *items; ++i) {
      auto len = read_u32(buf, cursor);
      if (!len || buf.size() - cursor < *len) return false;
      cursor += *len;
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
  const int fixed = kFixedPayload[tag];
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
          if (type_code(t) == kFloat || type_code(t) == kInt) {  // the commonest elements
            const std::size_t size = static_cast<std::size_t>(kFixedPayload[t]);
            if (buf.size() - cursor < size) return std::nullopt;
            const std::uint8_t* e = buf.data() + cursor;
            cursor += size;
            if (type_code(t) == kInt) {
              list.emplace_back(read_int(e, width_class(t)));
            } else {
              list.emplace_back(width_class(t) == 0 ? static_cast<double>(load<float>(e))
                                                    : load<double>(e));
            }
            continue;
          }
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

[[noreturn]] void refuse(const char* why) { throw GraphError(GraphError::Serialization{why}); }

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

// The bytes `value`'s payload takes. With `Check`, first refuses (GraphError Serialization) what
// could not be read back: nesting beyond kMaxPropertyNesting, text or map keys that are not
// UTF-8, lengths beyond 32 bits. Writers size the buffer once from it and then fill it in place.
template <bool Check>
std::size_t payload_size(const PropertyValue& value, int depth) {
  switch (value.kind()) {
    case PropertyKind::Int:
      return std::size_t{1} << int_width_class(value.as_int());
    case PropertyKind::Float:
      return fits_single(value.as_float()) ? 4 : 8;
    case PropertyKind::String:
      if constexpr (Check) {
        if (value.as_string().size() > kMaxLength) {
          refuse("property text longer than 4294967295 bytes");
        }
        if (!is_valid_utf8(value.as_string())) refuse("property text is not valid UTF-8");
      }
      return 4 + value.as_string().size();
    case PropertyKind::Bytes:
      if (Check && value.as_bytes().size() > kMaxLength) {
        refuse("property bytes longer than 4294967295");
      }
      return 4 + value.as_bytes().size();
    case PropertyKind::Vector:
      if (Check && value.as_vector().size() > kMaxLength) {
        refuse("property vector longer than 4294967295");
      }
      return 4 + value.as_vector().size() * sizeof(float);
    case PropertyKind::List: {
      if (Check && depth >= kMaxPropertyNesting) {
        refuse("property value nested deeper than 512 levels of lists and maps");
      }
      const auto& list = value.as_list();
      if (Check && list.size() > kMaxLength) refuse("property list longer than 4294967295");
      std::size_t size = 4 + list.size();  // the count and one tag per element
      for (const auto& item : list) {
        if (item.kind() == PropertyKind::Float) {  // the commonest elements, without a call
          size += fits_single(item.as_float()) ? 4 : 8;
        } else {
          size += payload_size<Check>(item, depth + 1);
        }
      }
      return size;
    }
    case PropertyKind::Map: {
      if (Check && depth >= kMaxPropertyNesting) {
        refuse("property value nested deeper than 512 levels of lists and maps");
      }
      const auto& map = value.as_map();
      if (Check && map.size() > kMaxLength) refuse("property map larger than 4294967295");
      std::size_t size = 4;
      for (const auto& [key, item] : map) {
        if (Check && (key.size() > kMaxLength || !is_valid_utf8(key))) {
          refuse("property map key is not valid UTF-8");
        }
        size += 4 + key.size() + 1 + payload_size<Check>(item, depth + 1);
      }
      return size;
    }
    case PropertyKind::DateTime:
    case PropertyKind::Duration:
      return 8;
    case PropertyKind::Point2D:
      return 20;
    case PropertyKind::Point3D:
      return 28;
    default:
      return 0;  // Null and Bool carry everything in the tag
  }
}

template <class T>
void write(std::uint8_t*& out, T v) {
  std::memcpy(out, &v, sizeof v);
  out += sizeof v;
}

void write_bytes(std::uint8_t*& out, const void* data, std::size_t n) {
  if (n != 0) std::memcpy(out, data, n);
  out += n;
}

void write_element(std::uint8_t*& out, const PropertyValue& value);

// The entry's tag (which holds the key's width class) and key id.
void write_key(std::uint8_t*& out, std::uint8_t tag, std::uint32_t key_id) {
  *out++ = tag;
  switch (key_width_class(tag)) {
    case 0:
      return write(out, static_cast<std::uint8_t>(key_id));
    case 1:
      return write(out, static_cast<std::uint16_t>(key_id));
    default:
      return write(out, key_id);
  }
}

// Fills the payload of `value` (with tag `tag`) into space sized by payload_size.
void write_payload(std::uint8_t*& out, std::uint8_t tag, const PropertyValue& value) {
  switch (value.kind()) {
    case PropertyKind::Int:
      switch (width_class(tag)) {
        case 0:
          return write(out, static_cast<std::int8_t>(value.as_int()));
        case 1:
          return write(out, static_cast<std::int16_t>(value.as_int()));
        case 2:
          return write(out, static_cast<std::int32_t>(value.as_int()));
        default:
          return write(out, value.as_int());
      }
    case PropertyKind::Float:
      if (width_class(tag) == 0) return write(out, static_cast<float>(value.as_float()));
      return write(out, value.as_float());
    case PropertyKind::String:
      write(out, static_cast<std::uint32_t>(value.as_string().size()));
      return write_bytes(out, value.as_string().data(), value.as_string().size());
    case PropertyKind::Bytes:
      write(out, static_cast<std::uint32_t>(value.as_bytes().size()));
      return write_bytes(out, value.as_bytes().data(), value.as_bytes().size());
    case PropertyKind::List:
      write(out, static_cast<std::uint32_t>(value.as_list().size()));
      for (const auto& item : value.as_list()) {
        if (item.kind() == PropertyKind::Float) {  // the commonest elements, without a call
          const double d = item.as_float();
          if (fits_single(d)) {
            *out++ = kFloat;
            write(out, static_cast<float>(d));
          } else {
            *out++ = static_cast<std::uint8_t>(1 << 6 | kFloat);
            write(out, d);
          }
        } else {
          write_element(out, item);
        }
      }
      return;
    case PropertyKind::Map:
      write(out, static_cast<std::uint32_t>(value.as_map().size()));
      for (const auto& [key, item] : value.as_map()) {  // std::map: ascending key order
        write(out, static_cast<std::uint32_t>(key.size()));
        write_bytes(out, key.data(), key.size());
        write_element(out, item);
      }
      return;
    case PropertyKind::DateTime:
      return write(out, value.as_date_time());
    case PropertyKind::Duration:
      return write(out, value.as_duration());
    case PropertyKind::Point2D: {
      const auto& p = value.as_point2d();
      write(out, p.x);
      write(out, p.y);
      return write(out, p.srid);
    }
    case PropertyKind::Point3D: {
      const auto& p = value.as_point3d();
      write(out, p.x);
      write(out, p.y);
      write(out, p.z);
      return write(out, p.srid);
    }
    case PropertyKind::Vector:
      write(out, static_cast<std::uint32_t>(value.as_vector().size()));
      return write_bytes(out, value.as_vector().data(), value.as_vector().size() * sizeof(float));
    default:
      return;  // Null and Bool carry everything in the tag
  }
}

void write_element(std::uint8_t*& out, const PropertyValue& value) {
  const std::uint8_t tag = value_tag(value);
  *out++ = tag;
  write_payload(out, tag, value);
}

// Appends the entry whose payload takes `payload` bytes, growing the buffer once.
// Writes one entry of `payload` value bytes at `out`, which has room for it.
void write_entry(std::uint8_t* out, std::uint32_t key_id, const PropertyValue& value) {
  const std::uint8_t kw = key_width_class_of(key_id);
  const std::uint8_t tag = static_cast<std::uint8_t>(value_tag(value) | kw << 4);
  write_key(out, tag, key_id);
  write_payload(out, tag, value);
}

std::size_t entry_size(std::uint32_t key_id, std::size_t payload) {
  return 1 + key_width(key_width_class_of(key_id)) + payload;
}

void append_entry(std::vector<std::uint8_t>& buf, std::uint32_t key_id, const PropertyValue& value,
                  std::size_t payload) {
  const std::size_t at = buf.size();
  buf.resize(at + entry_size(key_id, payload));
  write_entry(buf.data() + at, key_id, value);
}

}  // namespace

void check_encodable(const PropertyValue& value) { payload_size<true>(value, 0); }

void encode_entry(std::vector<std::uint8_t>& buf, std::uint32_t key_id,
                  const PropertyValue& value) {
  append_entry(buf, key_id, value, payload_size<false>(value, 0));
}

namespace {

// Appends a tag, the key and `payload` bytes of a fixed-size value from a local buffer, in one copy.
void append_scalar(std::vector<std::uint8_t>& buf, std::uint8_t value_tag, std::uint32_t key_id,
                   const void* payload, std::size_t size) {
  std::uint8_t entry[1 + 4 + 8];
  std::uint8_t* out = entry;
  const std::uint8_t kw = key_width_class_of(key_id);
  write_key(out, static_cast<std::uint8_t>(value_tag | kw << 4), key_id);
  write_bytes(out, payload, size);
  buf.insert(buf.end(), entry, out);
}

}  // namespace

void encode_int_entry(std::vector<std::uint8_t>& buf, std::uint32_t key_id, std::int64_t value) {
  const std::uint8_t width = int_width_class(value);
  // Little-endian: the low bytes of the 64-bit value are the narrower integer.
  append_scalar(buf, static_cast<std::uint8_t>(width << 6 | kInt), key_id, &value,
                std::size_t{1} << width);
}

void encode_float_entry(std::vector<std::uint8_t>& buf, std::uint32_t key_id, double value) {
  if (fits_single(value)) {
    const float single = static_cast<float>(value);
    append_scalar(buf, kFloat, key_id, &single, sizeof single);
  } else {
    append_scalar(buf, static_cast<std::uint8_t>(1 << 6 | kFloat), key_id, &value, sizeof value);
  }
}

void encode_bool_entry(std::vector<std::uint8_t>& buf, std::uint32_t key_id, bool value) {
  append_scalar(buf, value ? kTrue : kFalse, key_id, nullptr, 0);
}

void encode_string_entry(std::vector<std::uint8_t>& buf, std::uint32_t key_id,
                         std::string_view text) {
  const auto length = static_cast<std::uint32_t>(text.size());
  append_scalar(buf, kString, key_id, &length, sizeof length);
  buf.insert(buf.end(), text.begin(), text.end());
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
  auto entry = find_entry(bytes(), count_, key_id);
  if (!entry) return std::nullopt;
  if (type_code(entry->tag) == kInt) {  // the commonest kind, bounds already checked by the scan
    return std::make_optional<PropertyValue>(
        read_int(data() + entry->value_start, width_class(entry->tag)));
  }
  std::size_t c = entry->value_start;
  return decode_value(bytes(), c, type_code(entry->tag), width_class(entry->tag));
}

bool CompactProps::contains(std::uint32_t key_id) const {
  return find_entry(bytes(), count_, key_id).has_value();
}

void CompactProps::get_many(std::span<const std::uint32_t> keys,
                            std::span<std::optional<PropertyValue>> out) const {
  if (out.size() < keys.size()) {
    throw std::invalid_argument("get_many: fewer output slots than keys");
  }
  for (std::size_t i = 0; i < keys.size(); ++i) out[i].reset();
  if (keys.empty() || count_ == 0) return;
  const Buffer buf = bytes();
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
  // One key, the common case of an aggregation or a sort.
  if (keys.size() == 1) {
    present[0] = get_int(keys[0], ints[0]);
    return;
  }
  std::fill(present.begin(), present.begin() + keys.size(), 0);
  if (keys.empty() || count_ == 0) return;
  const Buffer buf = bytes();
  std::size_t wanted = keys.size();
  std::size_t c = 0;
  for (std::size_t left = count_; left > 0 && c < buf.size(); --left) {
    std::uint8_t tag;
    std::uint32_t key;
    std::size_t value_start;
    if (!scan_entry(buf, c, tag, key, value_start)) return;
    const std::size_t i = std::find(keys.begin(), keys.end(), key) - keys.begin();
    if (i == keys.size() || present[i] != 0) continue;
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

std::uint8_t CompactProps::get_int(std::uint32_t key_id, std::int64_t& out) const {
  const Buffer buf = bytes();
  const auto entry = find_entry(buf, count_, key_id);
  if (!entry) return 0;
  const std::uint8_t code = type_code(entry->tag);
  if (code == kInt) {
    out = read_int(buf.data() + entry->value_start, width_class(entry->tag));
    return kPresentInt;
  }
  return code == kNull ? 0 : kPresentOther;
}

std::optional<std::string_view> CompactProps::get_str(std::uint32_t key_id) const {
  auto entry = find_entry(bytes(), count_, key_id);
  if (!entry || type_code(entry->tag) != kString) return std::nullopt;
  // find_entry already checked that length and text lie inside the buffer.
  const auto* text = reinterpret_cast<const char*>(data() + entry->value_start + 4);
  const std::string_view view(text, entry->end - entry->value_start - 4);
  if (!is_valid_utf8(view)) return std::nullopt;
  return view;
}

static_assert(sizeof(CompactProps) == 40);

void CompactProps::assign(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
    refuse("properties of one node or relationship longer than 4294967295 bytes");
  }
  if (!bytes.empty() && data() == bytes.data()) return;  // assigned its own bytes
  if (bytes.size() <= kInlineBytes) {
    release();
    if (!bytes.empty()) std::memcpy(store_, bytes.data(), bytes.size());
  } else {
    auto* p = static_cast<std::uint8_t*>(::operator new(bytes.size()));
    std::memcpy(p, bytes.data(), bytes.size());
    release();
    set_heap(p, static_cast<std::uint32_t>(bytes.size()));
  }
  size_ = static_cast<std::uint32_t>(bytes.size());
}

std::uint8_t* CompactProps::resize(std::size_t n) {
  if (n > std::numeric_limits<std::uint32_t>::max()) {
    refuse("properties of one node or relationship longer than 4294967295 bytes");
  }
  if (n <= kInlineBytes) {
    if (!is_inline()) {
      std::uint8_t* p = heap_pointer();
      std::memcpy(store_, p, n);
      ::operator delete(p);
    }
  } else if (is_inline() || n > heap_capacity()) {
    // Growing on the heap by half again at least, so that a run of appends stays linear.
    const std::size_t old_cap = is_inline() ? 0 : heap_capacity();
    const std::size_t cap = std::min<std::size_t>(std::max(n, old_cap + old_cap / 2),
                                                  std::numeric_limits<std::uint32_t>::max());
    auto* p = static_cast<std::uint8_t*>(::operator new(cap));
    if (size_ > 0) std::memcpy(p, data(), std::min<std::size_t>(size_, n));
    if (!is_inline()) ::operator delete(heap_pointer());
    set_heap(p, static_cast<std::uint32_t>(cap));
  }
  size_ = static_cast<std::uint32_t>(n);
  return data();
}

void CompactProps::erase(std::size_t start, std::size_t end) {
  std::uint8_t* d = data();
  std::memmove(d + start, d + end, size_ - end);
  resize(size_ - (end - start));
}

void CompactProps::shrink_to_fit() {
  if (is_inline() || heap_capacity() == size_) return;
  auto* p = static_cast<std::uint8_t*>(::operator new(size_));
  std::memcpy(p, heap_pointer(), size_);
  ::operator delete(heap_pointer());
  set_heap(p, size_);
}

std::optional<PropertyValue> CompactProps::insert(std::uint32_t key_id,
                                                  const PropertyValue& value) {
  std::optional<PropertyValue> old;
  put_entry(key_id, value, &old);
  return old;
}

bool CompactProps::set(std::uint32_t key_id, const PropertyValue& value) {
  return put_entry(key_id, value, nullptr);
}

bool CompactProps::set_float_list(std::uint32_t key_id, std::span<const float> items) {
  if (items.size() > kMaxLength) refuse("property list longer than 4294967295");
  // The bytes set() writes for the list of each item widened to 64 bits: a single per item, but
  // a NaN, which never fits one, in 8 bytes.
  std::size_t payload = 4 + 5 * items.size();
  for (float f : items) {
    if (std::isnan(f)) payload += 4;
  }
  const auto entry = find_entry(bytes(), count_, key_id);
  if (!entry && count_ == kMaxPropertyEntries) {
    throw GraphError(
        GraphError::Serialization{"a node or relationship holds at most 65535 properties"});
  }
  if (entry) {
    erase(entry->start, entry->end);
    --count_;
  }
  const std::uint8_t kw = key_width_class_of(key_id);
  const std::size_t at = size_;
  std::uint8_t* out = resize(at + 1 + key_width(kw) + payload) + at;
  write_key(out, static_cast<std::uint8_t>(kList | kw << 4), key_id);
  write(out, static_cast<std::uint32_t>(items.size()));
  for (float f : items) {
    if (std::isnan(f)) {
      *out++ = static_cast<std::uint8_t>(1 << 6 | kFloat);
      write(out, static_cast<double>(f));
    } else {
      *out++ = kFloat;
      write(out, f);
    }
  }
  ++count_;
  return entry.has_value();
}

bool CompactProps::put_entry(std::uint32_t key_id, const PropertyValue& value,
                             std::optional<PropertyValue>* old) {
  const std::size_t payload = payload_size<true>(value, 0);
  const auto entry = find_entry(bytes(), count_, key_id);
  if (!entry && count_ == kMaxPropertyEntries) {
    throw GraphError(
        GraphError::Serialization{"a node or relationship holds at most 65535 properties"});
  }
  if (entry) {
    if (old != nullptr) {
      std::size_t c = entry->value_start;
      *old = decode_value(bytes(), c, type_code(entry->tag), width_class(entry->tag));
    }
    erase(entry->start, entry->end);
    --count_;
  }
  const std::size_t at = size_;
  write_entry(resize(at + entry_size(key_id, payload)) + at, key_id, value);
  ++count_;
  return entry.has_value();
}

std::optional<PropertyValue> CompactProps::remove(std::uint32_t key_id) {
  const auto entry = find_entry(bytes(), count_, key_id);
  if (!entry) return std::nullopt;
  std::size_t c = entry->value_start;
  auto old = decode_value(bytes(), c, type_code(entry->tag), width_class(entry->tag));
  erase(entry->start, entry->end);
  --count_;
  return old;
}

namespace {

// Where an entry's value lies in its buffer.
struct EntrySpan {
  std::uint32_t key;
  std::uint8_t tag;
  std::size_t value_start;
  std::size_t end;
};
using EntrySpans = boost::container::small_vector<EntrySpan, 8>;

// The entries up to the first malformed one, by ascending key; of a key met twice, the first.
EntrySpans entries_by_key(Buffer buf, std::size_t count) {
  EntrySpans out;
  std::size_t c = 0;
  for (std::size_t left = count; left > 0 && c < buf.size(); --left) {
    EntrySpan e;
    if (!scan_entry(buf, c, e.tag, e.key, e.value_start)) break;
    e.end = c;
    out.push_back(e);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const EntrySpan& a, const EntrySpan& b) { return a.key < b.key; });
  out.erase(std::unique(out.begin(), out.end(),
                        [](const EntrySpan& a, const EntrySpan& b) { return a.key == b.key; }),
            out.end());
  return out;
}

}  // namespace

std::vector<CompactProps::Change> CompactProps::changes(const CompactProps& before,
                                                        const CompactProps& after) {
  const Buffer old_buf = before.bytes();
  const Buffer new_buf = after.bytes();
  const EntrySpans olds = entries_by_key(old_buf, before.count_);
  const EntrySpans news = entries_by_key(new_buf, after.count_);
  std::vector<Change> out;
  auto old_value = [&](const EntrySpan& e) {
    std::size_t c = e.value_start;
    return decode_value(old_buf, c, type_code(e.tag), width_class(e.tag));
  };
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < olds.size() || j < news.size()) {
    if (j == news.size() || (i < olds.size() && olds[i].key < news[j].key)) {
      out.push_back({olds[i].key, old_value(olds[i])});
      ++i;
    } else if (i == olds.size() || news[j].key < olds[i].key) {
      out.push_back({news[j].key, std::nullopt});
      ++j;
    } else {
      const EntrySpan& o = olds[i];
      const EntrySpan& n = news[j];
      constexpr std::uint8_t kValueBits = 0xCF;  // the key width is not part of the value
      const bool same = (o.tag & kValueBits) == (n.tag & kValueBits) &&
                        o.end - o.value_start == n.end - n.value_start &&
                        std::memcmp(old_buf.data() + o.value_start, new_buf.data() + n.value_start,
                                    o.end - o.value_start) == 0;
      if (!same) out.push_back({o.key, old_value(o)});
      ++i;
      ++j;
    }
  }
  return out;
}

CompactProps::KeyList CompactProps::keys() const {
  KeyList keys;
  const Buffer buf = bytes();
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

std::string largest_properties(const Interner& names, const CompactProps& properties) {
  std::vector<std::pair<std::size_t, std::uint32_t>> sizes;  // (bytes, key id)
  const compact_props::Buffer buf = properties.bytes();
  std::size_t cursor = 0;
  for (std::uint16_t i = 0; i < properties.count() && cursor < buf.size(); ++i) {
    const std::size_t start = cursor;
    const std::uint8_t tag = buf[cursor++];
    const std::optional<std::uint32_t> key =
        compact_props::read_key_id(buf, cursor, compact_props::key_width_class(tag));
    if (!key || !compact_props::skip_value(buf, cursor, tag)) break;
    sizes.emplace_back(cursor - start, *key);
  }
  if (sizes.empty()) return "";
  std::sort(sizes.begin(), sizes.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  std::string out = "; largest properties: ";
  for (std::size_t i = 0; i < std::min<std::size_t>(sizes.size(), 3); ++i) {
    if (i > 0) out += ", ";
    out +=
        std::string(names.name(sizes[i].second)) + " " + std::to_string(sizes[i].first) + " bytes";
  }
  return out;
}

}  // namespace lumivale::core
