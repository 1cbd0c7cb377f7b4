// IndexKey: the orderable form of a Bool, Int, Float or String property value, the key of every
// property index and of the uniqueness checks. Ints and Floats form one numeric kind.
#pragma once

#include <compare>
#include <cstddef>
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

  // Total order: Bool < numbers < String; false < true; Floats by the IEEE total order with
  // -0.0 counted as 0.0 (-NaN < -inf < ... < -0.0 = 0.0 < ... < inf < NaN, a NaN equal only to
  // the identical NaN); an Int against a Float by exact mathematical value (never rounded), so
  // Int 0, 0.0 and -0.0 are one key; Strings byte-wise, a prefix first. Transitive over every
  // mix of kinds. Keys equal here are exactly the non-NaN numbers Cypher's = finds equal.
  friend std::strong_ordering operator<=>(const IndexKey& a, const IndexKey& b) {
    // Two Ints are by far the commonest pair in a seek; compare them without leaving the caller.
    if (a.data_.index() == 1 && b.data_.index() == 1) {
      return *std::get_if<1>(&a.data_) <=> *std::get_if<1>(&b.data_);
    }
    return compare(a, b);
  }
  friend bool operator==(const IndexKey& a, const IndexKey& b) { return (a <=> b) == 0; }

  // Same kind and same payload bits: Int 1 and Float 1.0 differ, as do 0.0 and -0.0; identical
  // NaN bit patterns are the same. What uniqueness checks compare by.
  bool same_exact(const IndexKey& other) const;
  // A hash consistent with same_exact.
  std::size_t exact_hash() const;

 private:
  static std::strong_ordering compare(const IndexKey& a, const IndexKey& b);

  Data data_;
};

// Hash-map helpers keyed by exact identity.
struct IndexKeyExactHash {
  std::size_t operator()(const IndexKey& k) const { return k.exact_hash(); }
};
struct IndexKeyExactEq {
  bool operator()(const IndexKey& a, const IndexKey& b) const { return a.same_exact(b); }
};

}  // namespace lumivale::core
