// What a node property used as a numeric feature may hold, and the texts refusing the others.
// Shared by every procedure family that reads node properties as features (the graph algorithms
// and the learning pipelines), so that a misnamed property or one holding text is refused in the
// same words everywhere instead of reading as a silent 0.
// Kept in the engine: shared by algorithms/ and ml_procedures/, which must not include each other.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/graph/property_value.h"

namespace lumivale::cypher::procedure {

// What a feature value may be: Booleans count as 0 and 1 in both.
enum class FeatureValues : std::uint8_t {
  Numbers,         // an Integer, a Float or a Boolean
  NumbersOrLists,  // also a List of those
};

// How the refused kind of `value` reads in a refusal ("a String", "a Float NaN", "a Float
// -Infinity", "a List holding a Point2D"), or nothing when `value` is accepted. A Null is
// accepted: it counts as absent; a NaN or an infinity is refused as no number, alone or in a list.
std::optional<std::string> refused_feature_kind(const core::PropertyValue& value,
                                                FeatureValues accepted);

// "<setting> names '<name>', which holds <refused> on node <node>; features must be numbers"
// (or "... numbers or lists of numbers").
std::string feature_refused_text(std::string_view setting, std::string_view name,
                                 std::string_view refused, std::uint64_t node,
                                 FeatureValues accepted);

// "<setting> names '<name>', which no node of the projection holds".
std::string feature_not_held_text(std::string_view setting, std::string_view name);

}  // namespace lumivale::cypher::procedure
