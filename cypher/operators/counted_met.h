// Where counted steps first meet an end node, by which ends handed out in any order are put back
// in the order the plain steps meet them.
#pragma once

#include <cstdint>
#include <limits>

namespace lumivale::cypher::operators {

// Where the plain steps first meet a path to an end node: the rank of the path's part one level
// down and the position of its last step in that node's list. End nodes ordered by it come in the
// order the plain steps first meet them.
struct CountedMet {
  std::uint64_t rank = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t position = std::numeric_limits<std::uint64_t>::max();
  friend bool operator<(const CountedMet& a, const CountedMet& b) {
    return a.rank != b.rank ? a.rank < b.rank : a.position < b.position;
  }
  friend bool operator==(const CountedMet&, const CountedMet&) = default;
};

}  // namespace lumivale::cypher::operators
