// CompactProps: all properties of one node or relationship in one byte buffer, each entry a tag
// byte, a key id of 1, 2 or 4 bytes and a value in the fewest bytes its kind allows. The layout
// is also the database file's, so every byte here is fixed; readers are bounded by the buffer.
#pragma once

#include <boost/container/small_vector.hpp>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/graph/graph_error.h"
#include "core/graph/index_key.h"
#include "core/graph/property_value.h"

namespace lumivale::core {

class Interner;

// Deepest nesting of lists and maps a stored value may have (a list of scalars is 1 deep).
inline constexpr int kMaxPropertyNesting = 512;
// `count` is 16 bits wide.
inline constexpr std::size_t kMaxPropertyEntries = 65535;

// The low-level codec. A cursor is a byte position in a buffer; every read advances it and
// answers none (or false) when the bytes end first, leaving the cursor unspecified.
namespace compact_props {

using Buffer = std::span<const std::uint8_t>;

// Type codes, bits 0-3 of a tag byte. 14 and 15 are never written and read as Null.
enum TypeCode : std::uint8_t {
  kNull = 0,
  kFalse = 1,
  kTrue = 2,
  kInt = 3,
  kFloat = 4,
  kString = 5,
  kBytes = 6,
  kList = 7,
  kMap = 8,
  kDateTime = 9,
  kDuration = 10,
  kPoint2D = 11,
  kPoint3D = 12,
  kVector = 13,
};

constexpr std::uint8_t type_code(std::uint8_t tag) { return tag & 0x0F; }
constexpr std::uint8_t key_width_class(std::uint8_t tag) { return (tag >> 4) & 0x03; }
constexpr std::uint8_t width_class(std::uint8_t tag) { return tag >> 6; }

std::optional<std::uint32_t> read_key_id(Buffer buf, std::size_t& cursor,
                                         std::uint8_t key_width_class);
std::optional<std::uint32_t> read_u32(Buffer buf, std::size_t& cursor);
std::optional<std::int64_t> read_i64(Buffer buf, std::size_t& cursor);
std::optional<double> read_f64(Buffer buf, std::size_t& cursor);

// Moves the cursor past the value of `tag` (recursing into elements). `depth` is the number of
// enclosing lists and maps; a container deeper than kMaxPropertyNesting counts as malformed.
bool skip_value(Buffer buf, std::size_t& cursor, std::uint8_t tag, int depth = 0);

// Decodes the value at the cursor. None when the bytes are malformed: truncated, text that is
// not UTF-8, or nesting beyond the limit.
std::optional<PropertyValue> decode_value(Buffer buf, std::size_t& cursor, std::uint8_t type_code,
                                          std::uint8_t width_class, int depth = 0);

// Throws GraphError Serialization when `value` cannot be stored so that it reads back: nesting
// beyond kMaxPropertyNesting, text or map keys that are not UTF-8, lengths beyond 32 bits.
void check_encodable(const PropertyValue& value);

// Appends one top-level entry. Requires check_encodable to have passed.
void encode_entry(std::vector<std::uint8_t>& buf, std::uint32_t key_id, const PropertyValue& value);
// encode_entry of an Int, Float, Bool or String written from the plain value, without a
// PropertyValue: the same bytes. The text must be UTF-8 and at most 4294967295 bytes long.
void encode_int_entry(std::vector<std::uint8_t>& buf, std::uint32_t key_id, std::int64_t value);
void encode_float_entry(std::vector<std::uint8_t>& buf, std::uint32_t key_id, double value);
void encode_bool_entry(std::vector<std::uint8_t>& buf, std::uint32_t key_id, bool value);
void encode_string_entry(std::vector<std::uint8_t>& buf, std::uint32_t key_id,
                         std::string_view text);

// Checks a whole buffer: bounds, UTF-8 of texts and map keys, nesting, unique key ids, and
// that the bytes hold exactly `count` entries (or, without a count, as many as they hold, at most
// kMaxPropertyEntries). Returns the number of entries; throws GraphError InvalidFormat naming the
// first bad entry.
std::size_t validate(Buffer buf, std::optional<std::size_t> count);

}  // namespace compact_props

// Yields (key id, value) in entry order; stops at `count` entries or the end of the bytes, and at
// the first malformed entry. Borrows the buffer: the CompactProps must outlive it unchanged.
class CompactPropsIter {
 public:
  CompactPropsIter(compact_props::Buffer buf, std::size_t count) : buf_(buf), remaining_(count) {}
  std::optional<std::pair<std::uint32_t, PropertyValue>> next();

 private:
  compact_props::Buffer buf_;
  std::size_t cursor_ = 0;
  std::size_t remaining_;
};

// Presence bytes of integer columns: no value (or null), an INTEGER, a value of another kind.
inline constexpr std::uint8_t kPresentInt = 1;
inline constexpr std::uint8_t kPresentOther = 2;

class CompactProps {
 public:
  using KeyList = boost::container::small_vector<std::uint32_t, 8>;

  // Buffers of at most this many bytes live inside the object, next to whatever holds it (a
  // node's table slot), so a scan over records reads one stream of memory; longer ones live on
  // the heap.
  static constexpr std::size_t kInlineBytes = 32;

  CompactProps() = default;
  // Adopts bytes as loaded, unchecked; loaders call validate() before trusting them.
  CompactProps(const std::vector<std::uint8_t>& bytes, std::uint16_t count)
      : CompactProps(std::span<const std::uint8_t>(bytes), count) {}
  CompactProps(std::span<const std::uint8_t> bytes, std::uint16_t count) : count_(count) {
    assign(bytes);
  }
  CompactProps(const CompactProps& other) : count_(other.count_) { assign(other.bytes()); }
  CompactProps(CompactProps&& other) noexcept : size_(other.size_), count_(other.count_) {
    std::memcpy(store_, other.store_, sizeof store_);
    other.size_ = 0;
    other.count_ = 0;
  }
  CompactProps& operator=(const CompactProps& other) {
    if (this != &other) {
      assign(other.bytes());
      count_ = other.count_;
    }
    return *this;
  }
  CompactProps& operator=(CompactProps&& other) noexcept {
    if (this != &other) {
      release();
      std::memcpy(store_, other.store_, sizeof store_);
      size_ = other.size_;
      count_ = other.count_;
      other.size_ = 0;
      other.count_ = 0;
    }
    return *this;
  }
  ~CompactProps() { release(); }

  // A buffer holding every pair of `map` in ascending name order. `intern_key(name)` gives the
  // key id (the store interns and registers the key there). Values are checked before the first
  // call, so a refused map interns nothing. Throws GraphError Serialization.
  template <class InternKey>
  static CompactProps from_map(const PropertyMap& map, InternKey&& intern_key);

  std::span<const std::uint8_t> bytes() const { return {data(), size_}; }
  // Whether the bytes live inside the object.
  bool is_inline() const { return size_ <= kInlineBytes; }
  std::uint16_t count() const { return count_; }
  bool empty() const { return count_ == 0; }

  // A decoded copy of the value under `key_id`; none when absent or malformed.
  std::optional<PropertyValue> get(std::uint32_t key_id) const;
  bool contains(std::uint32_t key_id) const;

  // Fills out[i] with the value of keys[i] in one pass; a key asked for twice fills only its
  // first position. Throws std::invalid_argument when out is shorter than keys.
  void get_many(std::span<const std::uint32_t> keys,
                std::span<std::optional<PropertyValue>> out) const;

  // For each keys[i] holding an Int, sets ints[i] and present[i] = kPresentInt; a key holding a
  // value of another kind (null aside) gets kPresentOther, every other presence byte becomes 0;
  // only Ints write their integer. A key asked for twice fills only its first position. Throws
  // std::invalid_argument when an output is shorter than keys.
  void get_ints(std::span<const std::uint32_t> keys, std::span<std::int64_t> ints,
                std::span<std::uint8_t> present) const;

  // get_ints of the one key `key_id`: its presence byte, `out` set when it is kPresentInt.
  std::uint8_t get_int(std::uint32_t key_id, std::int64_t& out) const;

  // The text of a well-formed String entry, borrowed from the buffer; none for anything else.
  std::optional<std::string_view> get_str(std::uint32_t key_id) const;

  // Sets `key_id` to `value`, moving it to the end of the entry order; returns the old value.
  // Refuses, before any change, a value check_encodable rejects and a 65536th entry (GraphError
  // Serialization).
  std::optional<PropertyValue> insert(std::uint32_t key_id, const PropertyValue& value);
  // insert without decoding the old value: answers whether the key was there.
  bool set(std::uint32_t key_id, const PropertyValue& value);
  // set(key_id, a List holding each item as a Float), written straight from the items.
  bool set_float_list(std::uint32_t key_id, std::span<const float> items);

  // Removes `key_id`; returns its old value, none (and no change) when absent.
  std::optional<PropertyValue> remove(std::uint32_t key_id);

  CompactPropsIter iter() const { return CompactPropsIter(bytes(), count_); }
  KeyList keys() const;
  // (name, value) in entry order, names copied from `interner`.
  std::vector<std::pair<std::string, PropertyValue>> named_entries(const Interner& interner) const;
  // (key id, IndexKey) in entry order for Bool, Int, Float and String entries only.
  std::vector<std::pair<std::uint32_t, IndexKey>> indexable_entries() const;

  // A key whose entry differs between two buffers, with its value in the first (none when it
  // was absent there, or malformed).
  struct Change {
    std::uint32_t key;
    std::optional<PropertyValue> before;
  };
  // Every key whose entry differs from `before` to `after`, ascending. Entries compare by their
  // stored bytes: a value written again unchanged is no change (NaN included), while equal values
  // stored differently (0.0 and -0.0) are one, so a reader of `before` keeps exactly its bytes.
  // Only `before`'s changed values are decoded; entries after a malformed one are not seen.
  static std::vector<Change> changes(const CompactProps& before, const CompactProps& after);

  // Throws GraphError InvalidFormat unless the bytes hold exactly `count` well-formed entries.
  void validate() const { compact_props::validate(bytes(), count_); }

  // Bytes of the heap buffer (its capacity), 0 while the bytes are inline.
  std::size_t heap_bytes() const { return is_inline() ? 0 : heap_capacity(); }
  // Drops spare capacity (after a load).
  void shrink_to_fit();

  // Same bytes and count.
  friend bool operator==(const CompactProps& a, const CompactProps& b) {
    return a.count_ == b.count_ && a.size_ == b.size_ &&
           (a.size_ == 0 || std::memcmp(a.data(), b.data(), a.size_) == 0);
  }

 private:
  // insert and set; `old`, when given, receives the value replaced.
  bool put_entry(std::uint32_t key_id, const PropertyValue& value,
                 std::optional<PropertyValue>* old);

  // While size_ > kInlineBytes, store_ holds the heap pointer and, after it, the capacity.
  const std::uint8_t* data() const { return is_inline() ? store_ : heap_pointer(); }
  std::uint8_t* data() { return is_inline() ? store_ : heap_pointer(); }
  std::uint8_t* heap_pointer() const {
    std::uint8_t* p;
    std::memcpy(&p, store_, sizeof p);
    return p;
  }
  std::uint32_t heap_capacity() const {
    std::uint32_t c;
    std::memcpy(&c, store_ + sizeof(std::uint8_t*), sizeof c);
    return c;
  }
  void set_heap(std::uint8_t* p, std::uint32_t capacity) {
    std::memcpy(store_, &p, sizeof p);
    std::memcpy(store_ + sizeof p, &capacity, sizeof capacity);
  }
  void release() {
    if (!is_inline()) ::operator delete(heap_pointer());
    size_ = 0;
  }
  // Replaces the bytes with a copy of `bytes`, with no spare capacity.
  void assign(std::span<const std::uint8_t> bytes);
  // Makes the buffer `n` bytes long, keeping its first min(n, size) bytes; bytes beyond them are
  // left for the caller to write. Refuses a buffer longer than 32 bits can count.
  std::uint8_t* resize(std::size_t n);
  // Removes bytes [start, end).
  void erase(std::size_t start, std::size_t end);

  alignas(std::uint8_t*) std::uint8_t store_[kInlineBytes] = {};
  std::uint32_t size_ = 0;
  std::uint16_t count_ = 0;
};

template <class InternKey>
CompactProps CompactProps::from_map(const PropertyMap& map, InternKey&& intern_key) {
  if (map.size() > kMaxPropertyEntries) {
    throw GraphError(
        GraphError::Serialization{"a node or relationship holds at most 65535 properties"});
  }
  for (const auto& [name, value] : map) compact_props::check_encodable(value);
  std::vector<std::uint8_t> bytes;
  for (const auto& [name, value] : map) {
    compact_props::encode_entry(bytes, intern_key(std::string_view(name)), value);
  }
  return CompactProps(std::span<const std::uint8_t>(bytes), static_cast<std::uint16_t>(map.size()));
}

// "; largest properties: body 50006 bytes, title 12 bytes": the three largest entries of
// `properties` by their stored bytes (tag, key and value), for messages about a record that does
// not fit; empty when it holds none.
std::string largest_properties(const Interner& names, const CompactProps& properties);

}  // namespace lumivale::core
