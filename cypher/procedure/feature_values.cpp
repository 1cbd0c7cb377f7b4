#include "cypher/procedure/feature_values.h"

#include <cmath>

namespace lumivale::cypher::procedure {

namespace {

bool is_number(core::PropertyKind kind) {
  return kind == core::PropertyKind::Int || kind == core::PropertyKind::Float ||
         kind == core::PropertyKind::Bool;
}

// A NaN or an infinity is a Float but no number a feature may hold: a NaN spreads through every
// sum it enters and every comparison rejects it, an infinity turns every sum with its opposite or
// every product with 0 into a NaN, so an embedding turns NaN and a similarity drops out unseen.
bool is_non_finite(const core::PropertyValue& value) {
  return value.kind() == core::PropertyKind::Float && !std::isfinite(value.as_float());
}

// "a String", "a Float NaN", "a Float Infinity", "a Float -Infinity".
std::string kind_text(const core::PropertyValue& value) {
  std::string text = "a " + std::string(core::property_kind_name(value.kind()));
  if (is_non_finite(value)) {
    const double v = value.as_float();
    text += std::isnan(v) ? " NaN" : v > 0 ? " Infinity" : " -Infinity";
  }
  return text;
}

}  // namespace

std::optional<std::string> refused_feature_kind(const core::PropertyValue& value,
                                                FeatureValues accepted) {
  if (value.is_null()) return std::nullopt;
  const core::PropertyKind kind = value.kind();
  if (is_number(kind) && !is_non_finite(value)) return std::nullopt;
  if (kind == core::PropertyKind::List && accepted == FeatureValues::NumbersOrLists) {
    for (const core::PropertyValue& element : value.as_list()) {
      if (!is_number(element.kind()) || is_non_finite(element))
        return "a List holding " + kind_text(element);
    }
    return std::nullopt;
  }
  return kind_text(value);
}

std::string feature_refused_text(std::string_view setting, std::string_view name,
                                 std::string_view refused, std::uint64_t node,
                                 FeatureValues accepted) {
  const char* const expected = accepted == FeatureValues::NumbersOrLists
                                   ? "features must be numbers or lists of numbers"
                                   : "features must be numbers";
  std::string text(setting);
  text.append(" names '").append(name).append("', which holds ").append(refused);
  text.append(" on node ").append(std::to_string(node)).append("; ").append(expected);
  return text;
}

std::string feature_not_held_text(std::string_view setting, std::string_view name) {
  std::string text(setting);
  text.append(" names '").append(name).append("', which no node of the projection holds");
  return text;
}

}  // namespace lumivale::cypher::procedure
