// Turning a property value into the vector an index stores.
#pragma once

#include <optional>
#include <vector>

namespace lumivale::core {

class PropertyValue;

// A List whose elements are all Int or Float, converted to f32 in order (an empty list gives an
// empty vector); none for any other value, a Vector-kind value included.
std::optional<std::vector<float>> vector_from_value(const PropertyValue& value);

}  // namespace lumivale::core
