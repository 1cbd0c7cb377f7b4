// Splitting and joining of separator-joined property names.
#include "core/graph/joined_names.h"

namespace lumivale::core {

std::vector<std::string> split_joined_names(std::string_view joined) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (true) {
    std::size_t pos = joined.find(kNameSeparator, start);
    if (pos == std::string_view::npos) {
      names.emplace_back(joined.substr(start));
      return names;
    }
    names.emplace_back(joined.substr(start, pos - start));
    start = pos + 1;
  }
}

std::string join_names(std::span<const std::string> names) {
  std::string joined;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) joined.push_back(kNameSeparator);
    joined += names[i];
  }
  return joined;
}

}  // namespace lumivale::core
