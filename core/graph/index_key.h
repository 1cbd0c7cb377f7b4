// IndexKey: the orderable form of a Bool, Int, Float or String property value, the key of every
// property index and of the uniqueness checks. Ints and Floats form one numeric kind.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/graph/property_value.h"

namespace lumivale::core {

class IndexKey {
 public:
  using Data = std::variant<bool, std::int64_t, double, std::string>;

  explicit IndexKey(Data data) : data_(std::move(data)) {}

  // The key of a Bool, Int, Float or String value (text copied); none for every other kind.
  static std::optional<IndexKey> from_property_value(const PropertyValue& value);

  const Data& data() const { return data_; }

  // Total order: Bool < numbers < String; false < true; Int and Float compare by value (the Int
  // rounded to the nearest double when the other side is a Float), Floats by the IEEE total
  // order (-NaN < -inf < ... < -0.0 < 0.0 < ... < inf < NaN); Strings byte-wise.
  friend std::strong_ordering operator<=>(const IndexKey& a, const IndexKey& b);
  friend bool operator==(const IndexKey& a, const IndexKey& b) { return (a <=> b) == 0; }

 private:
  Data data_;
};

}  // namespace lumivale::core
