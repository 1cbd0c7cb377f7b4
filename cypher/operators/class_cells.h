// The class sets of one level of the class form's walk, per node: the classes reached once and
// those reached over two relationships or more, and the same over the walks going back to no
// node they left, as lists of members, each node's taking what it holds. Where the classes are
// many (a node of its own class each) most nodes near the far end reach a few of them only: sets
// of a fixed width would cost the width at every node and every step. The members lie in blocks
// of the writer's arena, reused from node to node; a node's cell is written once per level by the
// worker that owns the node, and read once the level is done. The lists are sorted, for the
// search of a few classes; the lists made on the way keep no order: their readers ask about
// members through bits they set and clear again.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace lumivale::cypher::operators {

using ClassMembers = std::vector<std::uint16_t>;

// Blocks of members that stay where they are until the arena goes.
class ClassArena {
 public:
  std::uint16_t* take(std::size_t n) {
    if (n > room_) {
      const std::size_t size = std::max(n, kBlock);
      blocks_.push_back(std::make_unique<std::uint16_t[]>(size));
      next_ = blocks_.back().get();
      room_ = size;
      bytes_ += size * sizeof(std::uint16_t);
    }
    std::uint16_t* at = next_;
    next_ += n;
    room_ -= n;
    return at;
  }
  std::uint64_t bytes() const { return bytes_; }

 private:
  static constexpr std::size_t kBlock = std::size_t{1} << 15;
  std::vector<std::unique_ptr<std::uint16_t[]>> blocks_;
  std::uint16_t* next_ = nullptr;
  std::size_t room_ = 0;
  std::uint64_t bytes_ = 0;
};

// A bit per class, cleared again by the members set.
class ClassMarks {
 public:
  void size_for(std::size_t classes) { words_.assign((classes + 63) / 64, 0); }
  bool has(std::uint16_t c) const { return (words_[c >> 6] >> (c & 63) & 1) != 0; }
  void set(std::uint16_t c) { words_[c >> 6] |= std::uint64_t{1} << (c & 63); }
  void clear(std::span<const std::uint16_t> set) {
    for (const std::uint16_t c : set) words_[c >> 6] = 0;
  }

 private:
  std::vector<std::uint64_t> words_;
};

// One worker's gathering of a node's members, relationship by relationship.
struct ClassGather {
  ClassMarks reach_marks, twice_marks, safe_marks, safe_twice_marks;
  ClassMembers reach, twice, safe, safe_twice, once, safe_once;
  void size_for(std::size_t classes) {
    for (ClassMarks* m : {&reach_marks, &twice_marks, &safe_marks, &safe_twice_marks}) {
      m->size_for(classes);
    }
  }
  bool empty() const { return reach.empty() && safe.empty(); }
  // One relationship's classes (each once).
  void add(std::span<const std::uint16_t> found, bool safe_side) {
    ClassMarks& marks = safe_side ? safe_marks : reach_marks;
    ClassMarks& twice_m = safe_side ? safe_twice_marks : twice_marks;
    ClassMembers& all = safe_side ? safe : reach;
    ClassMembers& more = safe_side ? safe_twice : twice;
    for (const std::uint16_t c : found) {
      if (!marks.has(c)) {
        marks.set(c);
        all.push_back(c);
      } else if (!twice_m.has(c)) {
        twice_m.set(c);
        more.push_back(c);
      }
    }
  }
  // Classes met twice already, as a cell's.
  void add_twice(std::span<const std::uint16_t> found, bool safe_side) {
    ClassMarks& marks = safe_side ? safe_marks : reach_marks;
    ClassMarks& twice_m = safe_side ? safe_twice_marks : twice_marks;
    for (const std::uint16_t c : found) {
      if (!marks.has(c)) {
        marks.set(c);
        (safe_side ? safe : reach).push_back(c);
      }
      if (!twice_m.has(c)) {
        twice_m.set(c);
        (safe_side ? safe_twice : twice).push_back(c);
      }
    }
  }
  // The members met once, beside those met twice.
  void split() {
    once.clear();
    for (const std::uint16_t c : reach) {
      if (!twice_marks.has(c)) once.push_back(c);
    }
    safe_once.clear();
    for (const std::uint16_t c : safe) {
      if (!safe_twice_marks.has(c)) safe_once.push_back(c);
    }
  }
  void clear() {
    reach_marks.clear(reach);
    twice_marks.clear(twice);
    safe_marks.clear(safe);
    safe_twice_marks.clear(safe_twice);
    for (ClassMembers* m : {&reach, &twice, &safe, &safe_twice, &once, &safe_once}) m->clear();
  }
};

class ClassCells {
 public:
  struct View {
    std::span<const std::uint16_t> twice, once, safe_twice, safe_once;
  };

  static constexpr std::uint64_t kCellBytes = 16;  // per node, beside its members

  void assign(std::size_t nodes) { cells_.assign(nodes, Cell{}); }
  std::uint64_t bytes() const { return cells_.size() * sizeof(Cell); }

  bool filled(std::uint64_t node) const { return cells_[node].at != nullptr; }
  bool reaches(std::uint64_t node) const { return cells_[node].n[0] + cells_[node].n[1] != 0; }
  View view(std::uint64_t node) const {
    const Cell& c = cells_[node];
    const std::uint16_t* p = c.at;
    View v;
    v.twice = {p, c.n[0]};
    v.once = {p + c.n[0], c.n[1]};
    v.safe_twice = {p + c.n[0] + c.n[1], c.n[2]};
    v.safe_once = {p + c.n[0] + c.n[1] + c.n[2], c.n[3]};
    return v;
  }

  // The node's cell from the gathered members, joined with what it holds already (a node whose
  // relationships came in two parts). Leaves `g` cleared.
  void put(std::uint64_t node, ClassGather& g, ClassArena& arena) {
    if (filled(node)) {
      const View old = view(node);
      g.add_twice(old.twice, false);
      g.add(old.once, false);
      g.add_twice(old.safe_twice, true);
      g.add(old.safe_once, true);
    }
    if (!g.empty()) {
      g.split();
      Cell& c = cells_[node];
      const std::size_t n =
          g.twice.size() + g.once.size() + g.safe_twice.size() + g.safe_once.size();
      std::uint16_t* at = arena.take(n);
      c.at = at;
      for (ClassMembers* list : {&g.twice, &g.once, &g.safe_twice, &g.safe_once}) {
        std::sort(list->begin(), list->end());
        at = std::copy(list->begin(), list->end(), at);
      }
      c.n[0] = static_cast<std::uint16_t>(g.twice.size());
      c.n[1] = static_cast<std::uint16_t>(g.once.size());
      c.n[2] = static_cast<std::uint16_t>(g.safe_twice.size());
      c.n[3] = static_cast<std::uint16_t>(g.safe_once.size());
    }
    g.clear();
  }

 private:
  struct Cell {
    const std::uint16_t* at = nullptr;
    std::uint16_t n[4] = {};  // the sets hold 4096 classes at most
  };

  static_assert(sizeof(Cell) == kCellBytes);
  std::vector<Cell> cells_;
};

}  // namespace lumivale::cypher::operators
