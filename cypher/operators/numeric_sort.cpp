// Numbers are packed with their row into a few bytes, so a single-key sort moves small entries
// through contiguous memory instead of chasing row positions into an array of runtime values.
#include "cypher/operators/numeric_sort.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

#include "core/graph/pooled_vector.h"
#include "cypher/eval/compare_values.h"
#include "cypher/eval/query_limits.h"
#include "cypher/operators/sort_operator.h"
#include "cypher/operators/total_sort.h"
#include "cypher/operators/word_sort.h"

namespace lumivale::cypher::operators {
namespace {

using eval::Ordering;

struct NumKey {
  union {
    std::int64_t i;
    double f;
  };
  std::uint32_t row;
  bool is_int;
};
static_assert(sizeof(NumKey) == 16);

template <class T>
Ordering order(T a, T b) {
  if (a < b) return Ordering::Less;
  if (b < a) return Ordering::Greater;
  return Ordering::Equal;
}

// compare_for_sort restricted to two numbers.
Ordering compare(const NumKey& a, const NumKey& b) {
  if (a.is_int && b.is_int) return order(a.i, b.i);
  if (!a.is_int && !b.is_int) return order(a.f, b.f);
  if (a.is_int) return eval::order_integer_float(a.i, b.f);
  return static_cast<Ordering>(-static_cast<int>(eval::order_integer_float(b.i, a.f)));
}

// A number with its nearest double in front. Rounding to the nearest double never reverses an
// order, so two keys whose doubles differ are ordered by them; only equal doubles need the exact
// comparison.
struct MixedKey {
  double approx;
  NumKey exact;
};

std::optional<NumKey> pack(const CypherValue& v, std::uint32_t row) {
  NumKey k;
  k.row = row;
  if (v.is(ValueKind::Integer)) {
    k.i = v.as_int();
    k.is_int = true;
    return k;
  }
  if (v.is(ValueKind::Float) && !std::isnan(v.as_float())) {
    k.f = v.as_float();
    k.is_int = false;
    return k;
  }
  return std::nullopt;
}

std::optional<NumKey> pack(const frame::SlotValue& v, std::uint32_t row) {
  NumKey k;
  k.row = row;
  if (v.tag() == frame::SlotTag::Integer) {
    k.i = v.as_int();
    k.is_int = true;
    return k;
  }
  if (v.tag() == frame::SlotTag::Float && !std::isnan(v.as_float())) {
    k.f = v.as_float();
    k.is_int = false;
    return k;
  }
  return std::nullopt;
}

// An integer mapped to an unsigned word in the same order (the sign bit flipped), complemented for
// a descending key, so that every key compares ascending as a plain word.
inline std::uint64_t ordered_word(std::int64_t v, bool ascending) {
  const std::uint64_t u = static_cast<std::uint64_t>(v) ^ (std::uint64_t{1} << 63);
  return ascending ? u : ~u;
}

// sort_packed for M integer keys per row: entries moved through contiguous memory and ordered by
// plain words, not positions compared through the keys they point at.
template <std::size_t M>
std::vector<std::uint32_t> sort_integer_words(std::span<const NumKey> packed,
                                              std::span<const bool> ascending) {
  const std::size_t n = packed.size() / M;
  // Many rows' words are made, and their places read back, on the pool.
  const std::unique_ptr<WordKeys<M>[]> entries = word_keys_room<M>(n);
  for_sort_ranges(n, [&](std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r) {
      for (std::size_t i = 0; i < M; ++i) {
        entries[r].words[i] = ordered_word(packed[r * M + i].i, ascending[i]);
      }
      entries[r].row = static_cast<std::uint32_t>(r);
    }
  });
  return positions_by_words(entries.get(), n);
}

// Positions of the n rows whose m keys each are packed[r * m .. r * m + m).
std::vector<std::uint32_t> sort_packed(std::span<const NumKey> packed,
                                       std::span<const bool> ascending, bool all_ints) {
  const std::size_t m = ascending.size();
  const std::size_t n = packed.size() / m;
  if (m == 1) {
    // A strict weak order, so every stable sort gives the one stable order.
    if (all_ints) return sort_integer_words<1>(packed, ascending);
    const bool up = ascending[0];
    std::vector<std::uint32_t> positions(n);
    {
      std::vector<MixedKey> mixed(n);
      for (std::size_t r = 0; r < n; ++r) {
        const NumKey& k = packed[r];
        mixed[r] = {k.is_int ? static_cast<double>(k.i) : k.f, k};
      }
      const Ordering first = up ? Ordering::Less : Ordering::Greater;
      // The row breaks ties: a total order, whose every sort is the stable one.
      checked_total_sort(mixed.begin(), mixed.end(),
                         [up, first](const MixedKey& a, const MixedKey& b) {
                           if (a.approx != b.approx)
                             return up ? a.approx < b.approx : b.approx < a.approx;
                           const Ordering o = compare(a.exact, b.exact);
                           if (o != Ordering::Equal) return o == first;
                           return a.exact.row < b.exact.row;
                         });
      for (std::size_t r = 0; r < n; ++r) positions[r] = mixed[r].exact.row;
      return positions;
    }
  }
  if (all_ints) {
    switch (m) {
      case 2:
        return sort_integer_words<2>(packed, ascending);
      case 3:
        return sort_integer_words<3>(packed, ascending);
      case 4:
        return sort_integer_words<4>(packed, ascending);
      default:
        break;
    }
  }
  std::vector<std::uint32_t> positions(n);
  for (std::uint32_t r = 0; r < n; ++r) positions[r] = r;
  // The position breaks ties: a total order, whose every sort is the stable one.
  checked_total_sort(positions.begin(), positions.end(), [&](std::uint32_t a, std::uint32_t b) {
    for (std::size_t i = 0; i < m; ++i) {
      const Ordering o = compare(packed[a * m + i], packed[b * m + i]);
      if (o == Ordering::Equal) continue;
      return (o == Ordering::Less) == ascending[i];
    }
    return a < b;
  });
  return positions;
}

}  // namespace

std::optional<std::vector<std::uint32_t>> numeric_sort_positions(std::span<const CypherValue> keys,
                                                                 std::span<const bool> ascending) {
  const std::size_t m = ascending.size();
  if (m == 0) return std::nullopt;
  std::vector<NumKey> packed;
  packed.reserve(keys.size());
  bool all_ints = true;
  for (std::size_t e = 0; e < keys.size(); ++e) {
    auto k = pack(keys[e], static_cast<std::uint32_t>(e / m));
    if (!k) return std::nullopt;
    all_ints = all_ints && k->is_int;
    packed.push_back(*k);
  }
  return sort_packed(packed, ascending, all_ints);
}

std::vector<std::uint32_t> integer_sort_positions(std::span<const std::int64_t> keys,
                                                  std::span<const bool> ascending) {
  const std::size_t m = ascending.size();
  std::vector<NumKey> packed(keys.size());
  for (std::size_t e = 0; e < keys.size(); ++e) {
    packed[e].i = keys[e];
    packed[e].row = static_cast<std::uint32_t>(e / m);
    packed[e].is_int = true;
  }
  return sort_packed(packed, ascending, true);
}

std::optional<std::vector<std::uint32_t>> numeric_sort_positions(
    const std::vector<frame::Row>& rows, std::span<const std::size_t> slots,
    std::span<const bool> ascending) {
  const std::size_t m = ascending.size();
  if (m == 0 || slots.size() != m) return std::nullopt;
  const std::size_t n = rows.size();
  // Left unwritten here (every entry is packed below): on the pool its pages are first touched
  // by the workers packing them, not all by this thread beforehand.
  const std::unique_ptr<NumKey[]> room(new NumKey[n * m]);
  const std::span<NumKey> packed(room.get(), n * m);
  std::atomic<bool> numbers{true};
  std::atomic<bool> all_ints{true};
  // Rows [begin, end) packed; false where a key is no number.
  const auto pack_rows = [&](std::size_t begin, std::size_t end) {
    bool ints = true;
    for (std::size_t r = begin; r < end; ++r) {
      if (r + frame::kRowsAhead < end) frame::prefetch_row(rows[r + frame::kRowsAhead]);
      for (std::size_t i = 0; i < m; ++i) {
        if (slots[i] >= rows[r].size()) return false;
        auto k = pack(rows[r][slots[i]], static_cast<std::uint32_t>(r));
        if (!k) return false;
        ints = ints && k->is_int;
        packed[r * m + i] = *k;
      }
    }
    if (!ints) all_ints.store(false, std::memory_order_relaxed);
    return true;
  };
  if (n >= static_cast<std::size_t>(kPooledSortFrom) &&
      tbb::this_task_arena::max_concurrency() > 1) {
    // Each row's cells lie in a buffer of its own: many rows are read on the pool.
    const eval::DeadlineWatch watch;
    core::isolated([&] {
      core::parallel_loop(
          tbb::blocked_range<std::size_t>(0, n, 1 << 14),
          [&](const tbb::blocked_range<std::size_t>& r) {
            watch.check();
            if (numbers.load(std::memory_order_relaxed) && !pack_rows(r.begin(), r.end())) {
              numbers.store(false, std::memory_order_relaxed);
            }
          });
    });
  } else if (!pack_rows(0, n)) {
    return std::nullopt;
  }
  if (!numbers.load()) return std::nullopt;
  return sort_packed(packed, ascending, all_ints.load());
}

}  // namespace lumivale::cypher::operators
