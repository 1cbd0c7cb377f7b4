// Numbers are packed with their row into a few bytes, so a single-key sort moves small entries
// through contiguous memory instead of chasing row positions into an array of runtime values.
#include "cypher/operators/numeric_sort.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "cypher/eval/compare_values.h"
#include "cypher/eval/query_limits.h"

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

// std::stable_sort's order, computed in runs that are sorted and then merged (both stable), with
// the time-out and the memory limit tested between steps.
template <class It, class Before>
void checked_stable_sort(It first, It last, Before before) {
  constexpr std::ptrdiff_t kRun = 1 << 16;
  const std::ptrdiff_t n = last - first;
  for (std::ptrdiff_t lo = 0; lo < n; lo += kRun) {
    std::stable_sort(first + lo, first + std::min(lo + kRun, n), before);
    if (n > kRun) eval::check_query_limits();
  }
  for (std::ptrdiff_t width = kRun; width < n; width *= 2) {
    for (std::ptrdiff_t lo = 0; lo + width < n; lo += 2 * width) {
      std::inplace_merge(first + lo, first + lo + width, first + std::min(lo + 2 * width, n),
                         before);
      eval::check_query_limits();
    }
  }
}

// Positions of the n rows whose m keys each are packed[r * m .. r * m + m).
std::vector<std::uint32_t> sort_packed(std::vector<NumKey>& packed, std::span<const bool> ascending,
                                       bool all_ints) {
  const std::size_t m = ascending.size();
  const std::size_t n = packed.size() / m;
  std::vector<std::uint32_t> positions(n);
  if (m == 1) {
    // A strict weak order, so every stable sort gives the one stable order.
    const bool up = ascending[0];
    if (all_ints) {
      checked_stable_sort(packed.begin(), packed.end(), [up](const NumKey& a, const NumKey& b) {
        return up ? a.i < b.i : b.i < a.i;
      });
    } else {
      std::vector<MixedKey> mixed(n);
      for (std::size_t r = 0; r < n; ++r) {
        const NumKey& k = packed[r];
        mixed[r] = {k.is_int ? static_cast<double>(k.i) : k.f, k};
      }
      const Ordering first = up ? Ordering::Less : Ordering::Greater;
      checked_stable_sort(mixed.begin(), mixed.end(),
                          [up, first](const MixedKey& a, const MixedKey& b) {
                            if (a.approx != b.approx)
                              return up ? a.approx < b.approx : b.approx < a.approx;
                            return compare(a.exact, b.exact) == first;
                          });
      for (std::size_t r = 0; r < n; ++r) positions[r] = mixed[r].exact.row;
      return positions;
    }
    for (std::size_t r = 0; r < n; ++r) positions[r] = packed[r].row;
    return positions;
  }
  for (std::uint32_t r = 0; r < n; ++r) positions[r] = r;
  checked_stable_sort(positions.begin(), positions.end(), [&](std::uint32_t a, std::uint32_t b) {
    for (std::size_t i = 0; i < m; ++i) {
      const Ordering o = compare(packed[a * m + i], packed[b * m + i]);
      if (o == Ordering::Equal) continue;
      return (o == Ordering::Less) == ascending[i];
    }
    return false;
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
  std::vector<NumKey> packed;
  packed.reserve(rows.size() * m);
  bool all_ints = true;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t slot : slots) {
      if (slot >= rows[r].size()) return std::nullopt;
      auto k = pack(rows[r][slot], static_cast<std::uint32_t>(r));
      if (!k) return std::nullopt;
      all_ints = all_ints && k->is_int;
      packed.push_back(*k);
    }
  }
  return sort_packed(packed, ascending, all_ints);
}

}  // namespace lumivale::cypher::operators
