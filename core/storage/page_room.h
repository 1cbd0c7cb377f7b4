// PageRoom: the free space of every page of one kind in a page file, kept as a tree of maxima so
// that the first page (by id) with room for a record is found in a few steps instead of a look at
// every page; a checkpoint that fills many pages would otherwise look at the whole file per page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/function_ref.h"

namespace lumivale::core {

class PageRoom {
 public:
  PageRoom() = default;

  // Entries for at least `reserve` pages, page `id` below `count` holding `room(id)` (its free
  // space when it is of the kind, else 0) and the others 0.
  void build(std::uint64_t count, std::uint64_t reserve,
             FunctionRef<std::uint16_t(std::uint64_t)> room);
  // Pages below this id have an entry.
  std::uint64_t capacity() const { return leaves_; }
  // Page `id` (below capacity()) now holds `room`.
  void set(std::uint64_t id, std::uint16_t room);
  // The lowest id whose room is at least `need`; none when no page has that much.
  std::optional<std::uint64_t> first_with(std::size_t need) const;

 private:
  std::uint64_t leaves_ = 0;         // a power of two
  std::vector<std::uint16_t> most_;  // heap order: 1 is the root, leaves from leaves_
};

}  // namespace lumivale::core
