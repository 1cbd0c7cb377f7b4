// PackStreamValue: one value of the byte format every Bolt message is made of, as an owned tree.
// The codec gives it no meaning beyond its kind; messages and graph structures are the layers
// above (server/bolt). The debug form appears in error texts and log lines.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace lumivale::server::packstream {

// Kind numbers are the variant positions of PackStreamValue::Data: never reorder.
enum class PackStreamKind : std::uint8_t {
  Null,       // 0
  Bool,       // 1
  Integer,    // 2
  Float,      // 3
  Bytes,      // 4
  String,     // 5
  List,       // 6
  Map,        // 7
  Structure,  // 8
};

class PackStreamValue;

// A tagged record: the tag byte is the message signature or the graph/temporal structure kind.
struct PackStreamStructure {
  std::uint8_t tag = 0;
  std::vector<PackStreamValue> fields;
};

class PackStreamValue {
 public:
  using Bytes = std::vector<std::uint8_t>;
  using List = std::vector<PackStreamValue>;
  // Pairs in wire order; duplicate keys are kept, and whoever looks a key up decides which wins.
  using Map = std::vector<std::pair<std::string, PackStreamValue>>;
  using Structure = PackStreamStructure;
  // Alternative index == PackStreamKind.
  using Data = std::variant<std::monostate, bool, std::int64_t, double, Bytes, std::string, List,
                            Map, Structure>;

  PackStreamValue() = default;  // Null
  explicit PackStreamValue(Data data) : data_(std::move(data)) {}

  static PackStreamValue null() { return PackStreamValue(); }
  static PackStreamValue boolean(bool b) {
    return PackStreamValue(Data(std::in_place_index<1>, b));
  }
  static PackStreamValue integer(std::int64_t i) {
    return PackStreamValue(Data(std::in_place_index<2>, i));
  }
  static PackStreamValue floating(double d) {
    return PackStreamValue(Data(std::in_place_index<3>, d));
  }
  static PackStreamValue bytes(Bytes b) {
    return PackStreamValue(Data(std::in_place_index<4>, std::move(b)));
  }
  // Requires valid UTF-8 (the decoder checks what it reads; the server writes only valid text).
  static PackStreamValue string(std::string s) {
    return PackStreamValue(Data(std::in_place_index<5>, std::move(s)));
  }
  static PackStreamValue list(List l) {
    return PackStreamValue(Data(std::in_place_index<6>, std::move(l)));
  }
  static PackStreamValue map(Map m) {
    return PackStreamValue(Data(std::in_place_index<7>, std::move(m)));
  }
  static PackStreamValue structure(std::uint8_t tag, List fields) {
    return PackStreamValue(Data(std::in_place_index<8>, Structure{tag, std::move(fields)}));
  }

  PackStreamKind kind() const { return static_cast<PackStreamKind>(data_.index()); }
  bool is(PackStreamKind k) const { return kind() == k; }
  bool is_null() const { return data_.index() == 0; }

  // Typed access; each requires the matching kind (std::bad_variant_access otherwise).
  bool as_bool() const { return std::get<1>(data_); }
  std::int64_t as_int() const { return std::get<2>(data_); }
  double as_float() const { return std::get<3>(data_); }
  const Bytes& as_bytes() const { return std::get<4>(data_); }
  Bytes& as_bytes() { return std::get<4>(data_); }
  const std::string& as_string() const { return std::get<5>(data_); }
  std::string& as_string() { return std::get<5>(data_); }
  const List& as_list() const { return std::get<6>(data_); }
  List& as_list() { return std::get<6>(data_); }
  const Map& as_map() const { return std::get<7>(data_); }
  Map& as_map() { return std::get<7>(data_); }
  const Structure& as_structure() const { return std::get<8>(data_); }
  Structure& as_structure() { return std::get<8>(data_); }

  const Data& data() const { return data_; }
  Data& data() { return data_; }

 private:
  Data data_;
};

// Structural equality; floats compare by their bits, so NaN payloads and -0.0 are told apart.
bool operator==(const PackStreamValue& a, const PackStreamValue& b);
inline bool operator==(const PackStreamStructure& a, const PackStreamStructure& b) {
  return a.tag == b.tag && a.fields == b.fields;
}

// The debug form: Null, Bool(true), Integer(-5), Float(1.0), Bytes([1, 2]), String("a\"b"),
// List([Integer(1), Null]), Map([("k", Integer(1))]), Structure { tag: 78, fields: [...] }.
std::string debug_text(const PackStreamValue& value);
void append_debug_text(std::string& out, const PackStreamValue& value);

// Lets test frameworks print values in their debug form.
void PrintTo(const PackStreamValue& value, std::ostream* out);

// The first value stored under `key`, or nullptr.
const PackStreamValue* find_key(const PackStreamValue::Map& map, std::string_view key);

}  // namespace lumivale::server::packstream
