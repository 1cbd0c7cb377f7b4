// How the learning procedures read their arguments: the positional values are bound in order to
// the procedure's parameter names (surplus values ignored, missing ones NULL, NULL counting as
// missing), then read by name with the readers below. Keys inside a map argument are never
// refused here; each procedure reads the ones it knows.
#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cypher/cypher_value.h"

namespace lumivale::ml_procedures {

using cypher::CypherValue;

using ArgumentMap = CypherValue::Map;

// One entry per name, in order: the value at the same position, or NULL past the values.
ArgumentMap named_arguments(std::span<const CypherValue> values,
                            std::span<const std::string_view> names);
ArgumentMap named_arguments(std::span<const CypherValue> values,
                            std::initializer_list<std::string_view> names);

// The text of a STRING argument. MlError MissingArgument when it is absent or NULL, WrongType
// (expected "STRING") for any other kind.
std::string required_string_argument(const ArgumentMap& arguments, std::string_view name);

// A copy of the MAP argument "configuration". MissingArgument when absent or NULL, WrongType
// (expected "MAP") for any other kind.
CypherValue::Map required_configuration_map(const ArgumentMap& arguments);

// A copy of a MAP argument; none when it is absent, NULL or of any other kind (never an error).
std::optional<CypherValue::Map> optional_map_argument(const ArgumentMap& arguments,
                                                      std::string_view name);

}  // namespace lumivale::ml_procedures
