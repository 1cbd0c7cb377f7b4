// Conversion to, total order of and exact identity of index keys.
#include "core/graph/index_key.h"

#include <bit>
#include <cmath>
#include <functional>

namespace lumivale::core {
namespace {

// IEEE total order as a signed integer: negative patterns get every bit but the sign flipped.
// -0.0 counts as 0.0: queries find 0.0 = -0.0 = 0 true, and an index must answer what a scan
// answers. The stored value keeps its sign; only the order ignores it.
std::int64_t total_order_bits(double d) {
  auto bits = std::bit_cast<std::int64_t>(d == 0 ? 0.0 : d);
  if (bits < 0) bits ^= INT64_MAX;
  return bits;
}

int kind_rank(const IndexKey::Data& d) {
  switch (d.index()) {
    case 0:
      return 0;
    case 1:
    case 2:
      return 1;
    default:
      return 2;
  }
}

// Exact comparison of an integer with a double. Rounding the integer would make equality
// intransitive beyond 2^53 (Int 2^53 = Float 2^53 = Int 2^53+1 while the two Ints differ), which
// misfiles keys in an ordered map.
std::strong_ordering compare_int_float(std::int64_t i, double d) {
  if (std::isnan(d)) {
    return std::signbit(d) ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  constexpr double kTwo63 = 9223372036854775808.0;
  if (d >= kTwo63) return std::strong_ordering::less;
  if (d < -kTwo63) return std::strong_ordering::greater;
  // |d| < 2^63 (or d = -2^63): its integral part fits and the subtraction below is exact.
  const double whole = std::trunc(d);
  const auto t = static_cast<std::int64_t>(whole);
  if (i != t) return i <=> t;
  const double frac = d - whole;
  if (frac > 0) return std::strong_ordering::less;
  if (frac < 0) return std::strong_ordering::greater;
  return std::strong_ordering::equal;
}

std::strong_ordering reverse(std::strong_ordering o) { return 0 <=> o; }

}  // namespace

std::optional<IndexKey> IndexKey::from_property_value(const PropertyValue& value) {
  switch (value.kind()) {
    case PropertyKind::Bool:
      return IndexKey(Data(value.as_bool()));
    case PropertyKind::Int:
      return IndexKey(Data(value.as_int()));
    case PropertyKind::Float:
      return IndexKey(Data(value.as_float()));
    case PropertyKind::String:
      return IndexKey(Data(value.as_string()));
    default:
      return std::nullopt;
  }
}

std::strong_ordering IndexKey::compare(const IndexKey& a, const IndexKey& b) {
  const auto& x = a.data_;
  const auto& y = b.data_;
  if (x.index() != y.index()) {
    if (auto c = kind_rank(x) <=> kind_rank(y); c != 0) return c;
    if (x.index() == 1) return compare_int_float(std::get<1>(x), std::get<2>(y));
    return reverse(compare_int_float(std::get<1>(y), std::get<2>(x)));
  }
  switch (x.index()) {
    case 0:
      return std::get<bool>(x) <=> std::get<bool>(y);
    case 1:
      return std::get<1>(x) <=> std::get<1>(y);
    case 2:
      return total_order_bits(std::get<2>(x)) <=> total_order_bits(std::get<2>(y));
    default:
      // std::string compares as unsigned bytes, the shorter prefix first.
      return std::get<std::string>(x).compare(std::get<std::string>(y)) <=> 0;
  }
}

bool IndexKey::same_exact(const IndexKey& other) const {
  if (data_.index() != other.data_.index()) return false;
  if (data_.index() == 2) {
    return std::bit_cast<std::uint64_t>(std::get<2>(data_)) ==
           std::bit_cast<std::uint64_t>(std::get<2>(other.data_));
  }
  return data_ == other.data_;
}

std::size_t IndexKey::exact_hash() const {
  std::size_t h = 0;
  switch (data_.index()) {
    case 0:
      h = std::get<0>(data_) ? 1 : 0;
      break;
    case 1:
      h = std::hash<std::int64_t>{}(std::get<1>(data_));
      break;
    case 2:
      h = std::hash<std::uint64_t>{}(std::bit_cast<std::uint64_t>(std::get<2>(data_)));
      break;
    default:
      h = std::hash<std::string>{}(std::get<3>(data_));
  }
  return h * 0x9E3779B97F4A7C15ull + data_.index();
}

}  // namespace lumivale::core
