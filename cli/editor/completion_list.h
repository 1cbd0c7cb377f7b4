// Presenting completion candidates: the common start that several candidates share, and the
// list of them in columns read downwards.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lumivale::cli::editor {

// More candidates than this are listed only after the user says yes.
inline constexpr std::size_t kAskAbove = 100;

// The longest common start of all `texts`, cut back to a whole character.
std::string longest_common_prefix(const std::vector<std::string>& texts);

// The list's rows for a terminal `columns` wide: columns as wide as the widest text plus two
// (at most the terminal's width), as many as fit, filled top to bottom, then left to right.
std::vector<std::string> list_rows(const std::vector<std::string>& texts, std::size_t columns);

}  // namespace lumivale::cli::editor
