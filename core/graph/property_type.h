// The twelve property types a type constraint can declare, their exact names and the parser of
// declared type names, which tolerates any Unicode white space and any letter case.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/graph/property_value.h"

namespace lumivale::core {

// Codes are positions and travel in stored definitions: never reorder.
enum class PropertyType : std::uint8_t {
  String,         // 0
  Integer,        // 1
  Float,          // 2
  Boolean,        // 3
  Point,          // 4
  Date,           // 5
  LocalTime,      // 6
  ZonedTime,      // 7
  LocalDateTime,  // 8
  ZonedDateTime,  // 9
  Duration,       // 10
  List,           // 11
};

inline constexpr int kPropertyTypeCount = 12;

// "STRING", "INTEGER", …, "LOCAL TIME", …, "LIST".
std::string_view property_type_name(PropertyType type);

// Whether a stored value of `kind` satisfies the type. Null satisfies every type; the five
// temporal types all accept DateTime and are not told apart. A String may be a query-language
// temporal value: judge stored values with the overload below.
bool property_type_accepts(PropertyType type, PropertyKind kind);

// Whether a stored value satisfies the type, as the query language's `IS ::` test judges the
// value it reads back: a String behind one of the temporal prefixes of property_value.h is that
// DATE, LOCAL TIME, ZONED TIME, LOCAL DATETIME, ZONED DATETIME or DURATION, not a STRING. Every
// constraint check (writes and existing data alike) asks this one routine.
bool property_type_accepts(PropertyType type, const PropertyValue& value);

// Splits at runs of Unicode White_Space, joins with one space, upper-cases with the full Unicode
// mapping and matches the twelve names and the aliases INT, BOOL and VECTOR. None for anything
// else ("LIST<INTEGER>", "TIMESTAMP", the empty text, text that is not UTF-8).
std::optional<PropertyType> parse_property_type(std::string_view text);

}  // namespace lumivale::core
