// Conversion to and total order of index keys.
#include "core/graph/index_key.h"

#include <bit>

namespace lumivale::core {
namespace {

// IEEE total order as a signed integer: negative patterns get every bit but the sign flipped.
std::int64_t total_order_bits(double d) {
  auto bits = std::bit_cast<std::int64_t>(d);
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

std::strong_ordering operator<=>(const IndexKey& a, const IndexKey& b) {
  const auto& x = a.data_;
  const auto& y = b.data_;
  if (auto c = kind_rank(x) <=> kind_rank(y); c != 0) return c;
  switch (kind_rank(x)) {
    case 0:
      return std::get<bool>(x) <=> std::get<bool>(y);
    case 1: {
      if (x.index() == 1 && y.index() == 1) return std::get<1>(x) <=> std::get<1>(y);
      const double dx = x.index() == 1 ? static_cast<double>(std::get<1>(x)) : std::get<2>(x);
      const double dy = y.index() == 1 ? static_cast<double>(std::get<1>(y)) : std::get<2>(y);
      return total_order_bits(dx) <=> total_order_bits(dy);
    }
    default:
      // std::string compares as unsigned bytes, the shorter prefix first.
      return std::get<std::string>(x).compare(std::get<std::string>(y)) <=> 0;
  }
}

}  // namespace lumivale::core
