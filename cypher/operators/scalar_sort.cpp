// Each key becomes a cell: its rank among the kinds (as compare_for_sort ranks them), a word whose
// order is the key's order within its kind, and what a tie of words still needs (a string's
// bytes, a number's exact value). Entries of a row's cells and its place are sorted in one array.
#include "cypher/operators/scalar_sort.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "cypher/eval/compare_values.h"
#include "cypher/operators/sort_operator.h"
#include "cypher/operators/total_sort.h"
#include "cypher/operators/word_sort.h"

namespace lumivale::cypher::operators {
namespace {

using eval::Ordering;

// The ranks compare_for_sort gives these kinds: strings before booleans before numbers before
// nulls.
enum Rank : std::uint8_t { kString = 5, kBool = 6, kNumber = 7, kNull = 9 };

struct Cell {
  // The order within the rank: a string's first eight bytes read big-endian (zeros past its
  // end), a boolean as 0 or 1, an integer with its sign bit flipped, or (in a key that holds
  // floats) the number's nearest double as an ordered word.
  std::uint64_t word = 0;
  union {
    const char* text;
    std::int64_t i;
    double f;
  };
  std::uint32_t size = 0;  // a string's length
  std::uint8_t rank = kNull;
  bool is_int = false;
};

std::uint64_t prefix_word(std::string_view text) {
  std::uint64_t word = 0;
  const std::size_t n = std::min<std::size_t>(text.size(), 8);
  for (std::size_t j = 0; j < n; ++j) {
    word |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[j])) << (56 - 8 * j);
  }
  return word;
}

std::uint64_t int_word(std::int64_t v) {
  return static_cast<std::uint64_t>(v) ^ (std::uint64_t{1} << 63);
}

// Doubles in their numeric order as words; both zeros give one word, as they compare equal.
std::uint64_t double_word(double d) {
  if (d == 0) d = 0;
  const auto bits = std::bit_cast<std::uint64_t>(d);
  return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

bool string_cell(const std::string& text, Cell& cell) {
  if (text.size() > UINT32_MAX) return false;
  cell.rank = kString;
  cell.text = text.data();
  cell.size = static_cast<std::uint32_t>(text.size());
  cell.word = prefix_word(text);
  return true;
}

bool int_cell(std::int64_t v, Cell& cell) {
  cell.rank = kNumber;
  cell.is_int = true;
  cell.i = v;
  cell.word = int_word(v);
  return true;
}

bool float_cell(double v, Cell& cell, bool& floats) {
  if (std::isnan(v)) return false;
  cell.rank = kNumber;
  cell.is_int = false;
  cell.f = v;
  floats = true;
  return true;
}

bool bool_cell(bool v, Cell& cell) {
  cell.rank = kBool;
  cell.word = v ? 1 : 0;
  return true;
}

// The cell of a value, or false for a kind this path does not order. `floats` notes a FLOAT.
bool value_cell(const CypherValue& v, Cell& cell, bool& floats) {
  switch (v.kind()) {
    case ValueKind::Null:
      cell.rank = kNull;
      return true;
    case ValueKind::Bool:
      return bool_cell(v.as_bool(), cell);
    case ValueKind::Integer:
      return int_cell(v.as_int(), cell);
    case ValueKind::Float:
      return float_cell(v.as_float(), cell, floats);
    case ValueKind::String:
      return string_cell(v.as_string(), cell);
    default:
      return false;
  }
}

bool slot_cell(const frame::SlotValue& slot, Cell& cell, bool& floats) {
  switch (slot.tag()) {
    case frame::SlotTag::Null:
      cell.rank = kNull;
      return true;
    case frame::SlotTag::Bool:
      return bool_cell(slot.as_bool(), cell);
    case frame::SlotTag::Integer:
      return int_cell(slot.as_int(), cell);
    case frame::SlotTag::Float:
      return float_cell(slot.as_float(), cell, floats);
    case frame::SlotTag::Boxed:
      return value_cell(slot.boxed_value(), cell, floats);
    default:
      return false;
  }
}

template <class T>
Ordering order(T a, T b) {
  if (a < b) return Ordering::Less;
  if (b < a) return Ordering::Greater;
  return Ordering::Equal;
}

// compare_for_sort of the cells' values; `floats`: the key holds a FLOAT, so its numbers' words
// are their nearest doubles, which a tie leaves to the exact values.
Ordering compare_cells(const Cell& a, const Cell& b, bool floats) {
  if (a.rank != b.rank) return a.rank < b.rank ? Ordering::Less : Ordering::Greater;
  if (a.word != b.word) return a.word < b.word ? Ordering::Less : Ordering::Greater;
  if (a.rank == kString) {
    const int c = std::string_view(a.text, a.size).compare(std::string_view(b.text, b.size));
    return c < 0 ? Ordering::Less : (c > 0 ? Ordering::Greater : Ordering::Equal);
  }
  if (a.rank != kNumber || !floats) return Ordering::Equal;
  if (a.is_int && b.is_int) return order(a.i, b.i);
  if (!a.is_int && !b.is_int) return order(a.f, b.f);
  if (a.is_int) return eval::order_integer_float(a.i, b.f);
  return static_cast<Ordering>(-static_cast<int>(eval::order_integer_float(b.i, a.f)));
}

template <std::size_t M>
struct Entry {
  std::array<Cell, M> cells;
  std::uint32_t row;
};

// Whether the cell's rank and word alone give its order among the cells of its key that are so
// too: a boolean, a null, an integer of a key without floats, or a string of at most eight bytes
// none of them zero (so that its word's zeros past the end tell it from a longer one).
bool decided_by_word(const Cell& cell) {
  return cell.rank != kString ||
         (cell.size <= 8 && std::memchr(cell.text, 0, cell.size) == nullptr);
}

// The positions of the rows where every cell decided_by_word holds for and no key holds a
// float: each key's rank and word made two plain words (complemented for a descending key), sorted
// by their bytes where a comparison sort would chase every tie through the cells; none where a
// cell is otherwise (or cell_of fails). The rows' words are made on the pool where they are many.
template <std::size_t M, class CellOf>
std::optional<std::vector<std::uint32_t>> sort_by_words(std::size_t n,
                                                        std::span<const bool> ascending,
                                                        CellOf& cell_of) {
  const std::unique_ptr<WordKeys<2 * M>[]> words = word_keys_room<2 * M>(n);
  std::atomic<bool> decided = true;
  for_sort_ranges(n, [&](std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end && decided.load(std::memory_order_relaxed); ++r) {
      WordKeys<2 * M>& w = words[r];
      for (std::size_t i = 0; i < M; ++i) {
        Cell c;
        bool floats = false;
        if (!cell_of(r, i, c, floats) || floats || !decided_by_word(c)) {
          decided.store(false, std::memory_order_relaxed);
          return;
        }
        const std::uint64_t rank = c.rank;
        // A null's word is never read past its rank: the one a small integer's would be adds no
        // bit that varies beside the integers of its key.
        const std::uint64_t word = c.rank == kNull ? int_word(0) : c.word;
        w.words[2 * i] = ascending[i] ? rank : ~rank;
        w.words[2 * i + 1] = ascending[i] ? word : ~word;
      }
      w.row = static_cast<std::uint32_t>(r);
    }
  });
  if (!decided.load()) return std::nullopt;
  eval::check_query_limits();
  return positions_by_words(words.get(), n);
}

// Positions of the rows whose M cells `cell_of(r, i, cell, floats)` fills, none where one fails.
template <std::size_t M, class CellOf>
std::optional<std::vector<std::uint32_t>> sort_cells(std::size_t n, std::span<const bool> ascending,
                                                     CellOf&& cell_of) {
  if (n >= kRadixFrom) {
    if (auto by_words = sort_by_words<M>(n, ascending, cell_of)) return by_words;
  }
  std::vector<Entry<M>> entries(n);
  std::array<bool, M> floats{};
  for (std::size_t r = 0; r < n; ++r) {
    for (std::size_t i = 0; i < M; ++i) {
      if (!cell_of(r, i, entries[r].cells[i], floats[i])) return std::nullopt;
    }
    entries[r].row = static_cast<std::uint32_t>(r);
  }
  // A key holding a FLOAT orders all its numbers by their nearest doubles first.
  for (std::size_t i = 0; i < M; ++i) {
    if (!floats[i]) continue;
    for (Entry<M>& e : entries) {
      Cell& c = e.cells[i];
      if (c.rank == kNumber) c.word = double_word(c.is_int ? static_cast<double>(c.i) : c.f);
    }
  }
  std::array<bool, M> up{};
  for (std::size_t i = 0; i < M; ++i) up[i] = ascending[i];
  // The row breaks ties: a total order, whose every sort is the stable order of the keys.
  checked_total_sort(entries.begin(), entries.end(),
                     [&up, &floats](const Entry<M>& a, const Entry<M>& b) {
                       for (std::size_t i = 0; i < M; ++i) {
                         const Ordering o = compare_cells(a.cells[i], b.cells[i], floats[i]);
                         if (o != Ordering::Equal) return (o == Ordering::Less) == up[i];
                       }
                       return a.row < b.row;
                     });
  std::vector<std::uint32_t> positions(n);
  for (std::size_t r = 0; r < n; ++r) positions[r] = entries[r].row;
  return positions;
}

template <class CellOf>
std::optional<std::vector<std::uint32_t>> sort_by_key_count(std::size_t n,
                                                            std::span<const bool> ascending,
                                                            CellOf&& cell_of) {
  switch (ascending.size()) {
    case 1:
      return sort_cells<1>(n, ascending, cell_of);
    case 2:
      return sort_cells<2>(n, ascending, cell_of);
    case 3:
      return sort_cells<3>(n, ascending, cell_of);
    case 4:
      return sort_cells<4>(n, ascending, cell_of);
    default:
      return std::nullopt;
  }
}

static_assert(kMaxScalarSortKeys == 4);

}  // namespace

std::optional<std::vector<std::uint32_t>> scalar_sort_positions(std::span<const CypherValue> keys,
                                                                std::span<const bool> ascending) {
  const std::size_t m = ascending.size();
  if (m == 0 || m > kMaxScalarSortKeys) return std::nullopt;
  return sort_by_key_count(keys.size() / m, ascending,
                           [&](std::size_t r, std::size_t i, Cell& cell, bool& floats) {
                             return value_cell(keys[r * m + i], cell, floats);
                           });
}

std::optional<std::vector<std::uint32_t>> scalar_sort_positions(const std::vector<frame::Row>& rows,
                                                                std::span<const std::size_t> slots,
                                                                std::span<const bool> ascending) {
  const std::size_t m = ascending.size();
  if (m == 0 || m > kMaxScalarSortKeys || slots.size() != m) return std::nullopt;
  return sort_by_key_count(rows.size(), ascending,
                           [&](std::size_t r, std::size_t i, Cell& cell, bool& floats) {
                             const std::size_t slot = slots[i];
                             if (i == 0 && r + frame::kRowsAhead < rows.size()) {
                               frame::prefetch_row(rows[r + frame::kRowsAhead]);
                             }
                             return slot < rows[r].size() && slot_cell(rows[r][slot], cell, floats);
                           });
}

}  // namespace lumivale::cypher::operators
