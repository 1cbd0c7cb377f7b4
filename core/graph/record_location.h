// Where a record lies in a database file: page and slot. The graph layer only carries it from the
// decoder to the location maps the file layer keeps.
#pragma once

#include <cstdint>

namespace lumivale::core {

struct RecordLocation {
  std::uint64_t page_id = 0;
  std::uint16_t slot = 0;
  bool operator==(const RecordLocation&) const = default;
};

}  // namespace lumivale::core
