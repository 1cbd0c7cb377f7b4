#include "core/graph/vector/vector_value.h"

#include "core/graph/property_value.h"

namespace lumivale::core {

std::optional<std::vector<float>> vector_from_value(const PropertyValue& value) {
  if (value.kind() != PropertyKind::List) return std::nullopt;
  const auto& list = value.as_list();
  std::vector<float> out;
  out.reserve(list.size());
  for (const auto& element : list) {
    if (element.kind() == PropertyKind::Int) {
      out.push_back(static_cast<float>(element.as_int()));
    } else if (element.kind() == PropertyKind::Float) {
      out.push_back(static_cast<float>(element.as_float()));
    } else {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace lumivale::core
