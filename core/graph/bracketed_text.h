// Writing a sequence as "[a, b, c]": the list form shared by the text renderings of stored and
// runtime values.
#pragma once

#include <string>

namespace lumivale::core {

// Appends '[', each item through `each` separated by ", ", then ']'.
template <class Range, class Each>
void append_bracketed(std::string& out, const Range& items, Each each) {
  out += '[';
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ", ";
    first = false;
    each(item);
  }
  out += ']';
}

}  // namespace lumivale::core
