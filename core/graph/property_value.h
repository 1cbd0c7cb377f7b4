// PropertyValue: the stored form of one property value of a node or relationship, as every write
// hands it to the store and every read gets it back. Also the text form that statistics use to
// tell values apart. How String values carry temporal values is in stored_text.h.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace lumivale::core {

// Kind numbers are the variant positions below and are part of the interface: never reorder.
enum class PropertyKind : std::uint8_t {
  Null,      // 0
  Bool,      // 1
  Int,       // 2
  Float,     // 3
  String,    // 4
  Bytes,     // 5
  List,      // 6
  Map,       // 7
  DateTime,  // 8
  Duration,  // 9
  Point2D,   // 10
  Point3D,   // 11
  Vector,    // 12
};

// The kind's name ("Point2D"), which also opens the value's text form.
std::string_view property_kind_name(PropertyKind kind);

// A bare signed 64-bit integer; the store attaches no unit to it.
struct DateTimeValue {
  std::int64_t value;
  friend bool operator==(DateTimeValue, DateTimeValue) = default;
};
struct DurationValue {
  std::int64_t value;
  friend bool operator==(DurationValue, DurationValue) = default;
};

struct Point2D {
  double x;
  double y;
  std::uint32_t srid;
};
struct Point3D {
  double x;
  double y;
  double z;
  std::uint32_t srid;
};

class PropertyValue {
 public:
  struct NullValue {};
  using Bytes = std::vector<std::uint8_t>;
  using List = std::vector<PropertyValue>;
  // Keys unique, ascending byte order (std::string compares as unsigned bytes).
  using Map = std::map<std::string, PropertyValue, std::less<>>;
  using Vector = std::vector<float>;
  // Alternative index == PropertyKind.
  using Data = std::variant<NullValue, bool, std::int64_t, double, std::string, Bytes, List, Map,
                            DateTimeValue, DurationValue, Point2D, Point3D, Vector>;

  PropertyValue() = default;  // Null
  // bool only from a real bool, never from a pointer or number.
  template <std::same_as<bool> B>
  PropertyValue(B b) : data_(std::in_place_index<1>, b) {}
  template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>) PropertyValue(I i)
      : data_(std::in_place_index<2>, static_cast<std::int64_t>(i)) {}
  PropertyValue(char) = delete;  // a character is neither a number nor a text
  PropertyValue(double d) : data_(std::in_place_index<3>, d) {}
  PropertyValue(std::string s) : data_(std::in_place_index<4>, std::move(s)) {}
  PropertyValue(std::string_view s) : data_(std::in_place_index<4>, std::string(s)) {}
  PropertyValue(const char* s) : data_(std::in_place_index<4>, std::string(s)) {}
  PropertyValue(Bytes b) : data_(std::in_place_index<5>, std::move(b)) {}
  PropertyValue(List l) : data_(std::in_place_index<6>, std::move(l)) {}
  PropertyValue(Map m) : data_(std::in_place_index<7>, std::move(m)) {}
  PropertyValue(DateTimeValue v) : data_(std::in_place_index<8>, v) {}
  PropertyValue(DurationValue v) : data_(std::in_place_index<9>, v) {}
  PropertyValue(Point2D p) : data_(std::in_place_index<10>, p) {}
  PropertyValue(Point3D p) : data_(std::in_place_index<11>, p) {}
  PropertyValue(Vector v) : data_(std::in_place_index<12>, std::move(v)) {}

  PropertyKind kind() const { return static_cast<PropertyKind>(data_.index()); }
  bool is_null() const { return data_.index() == 0; }

  // Typed access; each requires the matching kind (std::bad_variant_access otherwise).
  bool as_bool() const { return std::get<1>(data_); }
  std::int64_t as_int() const { return std::get<2>(data_); }
  double as_float() const { return std::get<3>(data_); }
  const std::string& as_string() const { return std::get<4>(data_); }
  const Bytes& as_bytes() const { return std::get<5>(data_); }
  const List& as_list() const { return std::get<6>(data_); }
  const Map& as_map() const { return std::get<7>(data_); }
  std::int64_t as_date_time() const { return std::get<8>(data_).value; }
  std::int64_t as_duration() const { return std::get<9>(data_).value; }
  const Point2D& as_point2d() const { return std::get<10>(data_); }
  const Point3D& as_point3d() const { return std::get<11>(data_); }
  const Vector& as_vector() const { return std::get<12>(data_); }

  const Data& data() const { return data_; }
  Data& data() { return data_; }

 private:
  Data data_;
};

using PropertyMap = PropertyValue::Map;

// Structural equality: different kinds differ (Int 1 != Float 1.0); floats compare as IEEE
// numbers (NaN differs from itself, 0.0 == -0.0); maps compare pair by pair in key order.
bool property_value_eq(const PropertyValue& a, const PropertyValue& b);
inline bool operator==(const PropertyValue& a, const PropertyValue& b) {
  return property_value_eq(a, b);
}

// Text form ("Int(42)", "String(\"Ann\")", "Point2D { x: 1.5, y: 2.5, srid: 4326 }"). Two values
// count as one distinct value exactly when their texts are equal. In quoted texts, characters
// that are not printable are \u{hex} and bytes that are not UTF-8 \x{hex}.
std::string property_value_text(const PropertyValue& value);

// Shortest digits that read back as the same number, with at least one fraction digit, exponent
// form without "+" when |v| >= 1e16 or |v| < 1e-4: "1.0", "1e16", "1.5e-5", "-0.0", "NaN", "inf".
std::string float_text(double value);
// The same rules with single-precision shortest digits (the items of a Vector).
std::string single_text(float value);

// True when `text` is well-formed UTF-8 (no surrogates, no overlong forms).
bool is_valid_utf8(std::string_view text);

// Writes the text form; lets test frameworks print values.
std::ostream& operator<<(std::ostream& out, const PropertyValue& value);

}  // namespace lumivale::core
