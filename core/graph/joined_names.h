// Several property names travel as one text joined by the byte 0x1F (composite indexes and
// constraints, their stored definitions, logged operations), which no property name may contain.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumivale::core {

inline constexpr char kNameSeparator = '\x1F';

// Splits at every separator byte; a text without one gives itself as the only name.
std::vector<std::string> split_joined_names(std::string_view joined);
// Joins the names with the separator byte.
std::string join_names(std::span<const std::string> names);

}  // namespace lumivale::core
