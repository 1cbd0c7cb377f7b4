// Sorting, reshaping and random picks over lists. Every result is built from copies; indexes and
// counts out of range are clamped or leave the list unchanged, never an error.
#include <algorithm>
#include <string>
#include <utility>

#include "apoc/scalar_functions/arguments.h"
#include "apoc/scalar_functions/families.h"
#include "apoc/scalar_functions/random_draw.h"
#include "apoc/scalar_functions/result_size.h"
#include "cypher/cypher_error.h"
#include "cypher/eval/compare_values.h"
#include "cypher/eval/statement_memory.h"
#include "cypher/eval/values_equal.h"
#include "cypher/functions/graph_functions/graph_helpers.h"

namespace lumivale::apoc::functions {

using cypher::CypherValue;
using cypher::ValueKind;

namespace {

using List = CypherValue::List;
using cypher::eval::Ordering;

// Sorting needs a strict weak order; compare_for_sort agrees with compare_values wherever that
// one is not a tie and breaks its non-transitive ties.
Ordering order(const CypherValue& a, const CypherValue& b) {
  return cypher::eval::compare_for_sort(a, b);
}

const CypherValue& sort_value(const CypherValue& element, std::string_view key) {
  static const CypherValue kNull;
  if (!element.is(ValueKind::Map)) return kNull;
  const auto& map = element.as_map();
  const auto it = map.find(key);
  return it == map.end() ? kNull : it->second;
}

List sort_maps(List list, std::string_view key) {
  std::stable_sort(list.begin(), list.end(), [&](const CypherValue& a, const CypherValue& b) {
    return order(sort_value(b, key), sort_value(a, key)) == Ordering::Less;
  });
  return list;
}

List sort_multi(List list, const CypherValue* keys_arg, std::int64_t limit, std::int64_t skip) {
  struct Key {
    std::string name;
    bool ascending;
  };
  std::vector<Key> keys;
  if (keys_arg != nullptr && keys_arg->is(ValueKind::List)) {
    for (const CypherValue& k : keys_arg->as_list()) {
      std::string text = cypher::functions::graph_functions::value_to_string(k);
      const bool ascending = text.starts_with('^');
      keys.push_back({ascending ? text.substr(1) : std::move(text), ascending});
    }
  }
  if (!keys.empty()) {
    std::stable_sort(list.begin(), list.end(), [&](const CypherValue& a, const CypherValue& b) {
      for (const Key& k : keys) {
        const CypherValue& x = sort_value(a, k.name);
        const CypherValue& y = sort_value(b, k.name);
        const Ordering o = k.ascending ? order(x, y) : order(y, x);
        if (o != Ordering::Equal) return o == Ordering::Less;
      }
      return false;
    });
  }
  const std::size_t from = std::min<std::size_t>(skip < 1 ? 0 : skip, list.size());
  std::size_t to = list.size();
  if (limit >= 0) to = std::min<std::size_t>(to, from + static_cast<std::size_t>(limit));
  return List(std::make_move_iterator(list.begin() + from),
              std::make_move_iterator(list.begin() + to));
}

List sort_text(List list) {
  std::stable_sort(list.begin(), list.end(), [](const CypherValue& a, const CypherValue& b) {
    return cypher::functions::graph_functions::value_to_string(a) <
           cypher::functions::graph_functions::value_to_string(b);
  });
  return list;
}

CypherValue random_items(const List& list, std::int64_t count, bool repick) {
  if (count < 1 || list.empty()) return CypherValue::list({});
  List out;
  if (repick) {
    reserve_result(static_cast<unsigned __int128>(count), sizeof(CypherValue));
    out.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) out.push_back(list[random_below(list.size())]);
    return CypherValue::list(std::move(out));
  }
  List left = list;
  const std::size_t picks = std::min<std::size_t>(static_cast<std::size_t>(count), left.size());
  out.reserve(picks);
  for (std::size_t i = 0; i < picks; ++i) {
    const std::size_t at = random_below(left.size());
    out.push_back(std::move(left[at]));
    if (at + 1 != left.size()) left[at] = std::move(left.back());
    left.pop_back();
  }
  return CypherValue::list(std::move(out));
}

List shuffle(List list) {
  if (list.size() < 2) return list;
  std::uint64_t x = random_draw() | 1u;
  for (std::size_t i = list.size(); i >= 2; --i) {
    x = lcg_step(x);
    std::uint64_t r = x >> 33;
    if (r >= i) r %= i;
    std::swap(list[i - 1], list[r]);
  }
  return list;
}

CypherValue index_of(const List& list, const CypherValue& v) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (cypher::eval::values_equal(list[i], v))
      return CypherValue::integer(static_cast<std::int64_t>(i));
  }
  return CypherValue::integer(-1);
}

std::size_t clamped_index(std::int64_t index, std::size_t size) {
  return index < 1 ? 0 : std::min<std::size_t>(static_cast<std::uint64_t>(index), size);
}

// A value's copy cost in the size check: the value itself and its text's bytes.
std::uint64_t value_bytes(const CypherValue& v) {
  std::uint64_t bytes = sizeof(CypherValue);
  if (v.is(ValueKind::String)) bytes += v.as_string().size();
  if (v.is(ValueKind::List)) bytes += v.as_list().size() * sizeof(CypherValue);
  return bytes;
}

CypherValue fill(std::span<const CypherValue> args) {
  const CypherValue& value = arg_or_null(args, 0);
  const std::int64_t count = int_arg(args, 1, 0);
  if (count < 1) return CypherValue::list({});
  reserve_result(static_cast<unsigned __int128>(count), value_bytes(value));
  return CypherValue::list(List(static_cast<std::size_t>(count), value));
}

// Appends `value` to `out`, charging the room the list grows by and what the value holds.
void push_charged(List& out, CypherValue value, cypher::eval::BuildCharge& held) {
  if (out.size() == out.capacity()) {
    const std::size_t next = out.capacity() < 8 ? 8 : out.capacity() * 2;
    held.room(next - out.capacity());
    out.reserve(next);
  }
  held.element(value);
  out.push_back(std::move(value));
}

List split(const List& list, const CypherValue& separator) {
  cypher::eval::BuildCharge held;
  List out;
  List run;
  for (const CypherValue& e : list) {
    if (cypher::eval::values_equal(e, separator)) {
      if (!run.empty()) push_charged(out, CypherValue::list(std::move(run)), held);
      run.clear();
    } else {
      run.push_back(e);
    }
  }
  if (!run.empty()) push_charged(out, CypherValue::list(std::move(run)), held);
  return out;
}

List partition(const List& list, std::int64_t size) {
  const std::size_t chunk = size < 2 ? 1 : static_cast<std::size_t>(size);
  cypher::eval::BuildCharge held;
  const std::size_t chunks = list.size() / chunk + (list.size() % chunk != 0 ? 1 : 0);
  held.room(chunks);
  List out;
  out.reserve(chunks);
  for (std::size_t at = 0; at < list.size(); at += std::min(chunk, list.size() - at)) {
    const std::size_t end = at + std::min(chunk, list.size() - at);
    out.push_back(CypherValue::list(List(list.begin() + at, list.begin() + end)));
    held.element(out.back());
  }
  return out;
}

CypherValue pair(const CypherValue& a, const CypherValue& b) {
  return CypherValue::list({a, b});
}

List pairs_with_offset(const List& list, std::int64_t offset) {
  static const CypherValue kNull;
  cypher::eval::BuildCharge held;
  held.room(list.size());
  List out;
  out.reserve(list.size());
  const auto n = static_cast<__int128>(list.size());
  for (std::size_t j = 0; j < list.size(); ++j) {
    const __int128 other = static_cast<__int128>(j) + offset;
    out.push_back(pair(list[j], other >= 0 && other < n ? list[static_cast<std::size_t>(other)]
                                                        : kNull));
    held.element(out.back());
  }
  return out;
}

// n choose k, saturating far above any size that could be built.
unsigned __int128 choose(std::size_t n, std::size_t k) {
  constexpr unsigned __int128 kCap = static_cast<unsigned __int128>(1) << 100;
  unsigned __int128 c = 1;
  k = std::min(k, n - k);
  for (std::size_t i = 1; i <= k; ++i) {
    c = c * (n - k + i) / i;
    if (c > kCap) return kCap;
  }
  return c;
}

CypherValue combinations(const List& list, std::span<const CypherValue> args) {
  const std::int64_t min = std::max<std::int64_t>(int_arg(args, 1, 1), 0);
  std::int64_t max = min;
  if (const CypherValue* m = arg(args, 2)) {
    if (const auto read = as_integer(*m); read && *read >= 0) max = *read;
  }
  const auto n = static_cast<std::int64_t>(list.size());
  const std::int64_t top = std::min(max, n);
  const std::int64_t from = std::max<std::int64_t>(min, 1);
  if (from > top) return CypherValue::list({});
  // The lists and their elements, counted before any is built.
  unsigned __int128 values = 0;
  for (std::int64_t k = from; k <= top; ++k) {
    values += choose(list.size(), static_cast<std::size_t>(k)) * static_cast<unsigned>(k + 1);
  }
  reserve_result(values, sizeof(CypherValue));
  List out;
  std::vector<std::size_t> pick;
  for (std::int64_t k = from; k <= top; ++k) {
    pick.resize(static_cast<std::size_t>(k));
    for (std::size_t i = 0; i < pick.size(); ++i) pick[i] = i;
    while (true) {
      List one;
      one.reserve(pick.size());
      for (std::size_t p : pick) one.push_back(list[p]);
      out.push_back(CypherValue::list(std::move(one)));
      // The next selection in lexicographic order of the positions.
      std::size_t i = pick.size();
      while (i > 0 && pick[i - 1] == list.size() - pick.size() + i - 1) --i;
      if (i == 0) break;
      ++pick[i - 1];
      for (std::size_t j = i; j < pick.size(); ++j) pick[j] = pick[j - 1] + 1;
    }
  }
  return CypherValue::list(std::move(out));
}

}  // namespace

CypherValue collection_order(OrderOp op, std::span<const CypherValue> args) {
  if (op == OrderOp::Fill) return fill(args);
  if (op == OrderOp::Zip) {
    const List* a = list_or_none(args, 0);
    const List* b = list_or_none(args, 1);
    if (a == nullptr || b == nullptr) return CypherValue::null();
    static const CypherValue kNull;
    cypher::eval::BuildCharge held;
    held.room(a->size());
    List out;
    out.reserve(a->size());
    for (std::size_t i = 0; i < a->size(); ++i) {
      out.push_back(pair((*a)[i], i < b->size() ? (*b)[i] : kNull));
      held.element(out.back());
    }
    return CypherValue::list(std::move(out));
  }
  const List* list = list_arg(args, 0);
  if (list == nullptr) return CypherValue::null();
  switch (op) {
    case OrderOp::Sort: {
      // A list of Integers alone orders by their values (the general order gives the same, and
      // equal Integers cannot be told apart), sorted as plain numbers.
      const bool integers = std::all_of(list->begin(), list->end(), [](const CypherValue& v) {
        return v.is(ValueKind::Integer);
      });
      if (integers) {
        std::vector<std::int64_t> numbers;
        numbers.reserve(list->size());
        for (const CypherValue& v : *list) numbers.push_back(v.as_int());
        std::sort(numbers.begin(), numbers.end());
        List out;
        out.reserve(numbers.size());
        for (std::int64_t n : numbers) out.push_back(CypherValue::integer(n));
        return CypherValue::list(std::move(out));
      }
      List copy = *list;
      std::stable_sort(copy.begin(), copy.end(), [](const CypherValue& a, const CypherValue& b) {
        return order(a, b) == Ordering::Less;
      });
      return CypherValue::list(std::move(copy));
    }
    case OrderOp::SortMaps: {
      const CypherValue* key = arg(args, 1);
      const std::string_view name =
          key != nullptr && key->is(ValueKind::String) ? std::string_view(key->as_string()) : "";
      return CypherValue::list(sort_maps(*list, name));
    }
    case OrderOp::SortMulti:
      return CypherValue::list(
          sort_multi(*list, arg(args, 1), int_arg(args, 2, -1), int_arg(args, 3, 0)));
    case OrderOp::SortText:
      return CypherValue::list(sort_text(*list));
    case OrderOp::Reverse:
      return CypherValue::list(List(list->rbegin(), list->rend()));
    case OrderOp::Shuffle:
      return CypherValue::list(shuffle(*list));
    case OrderOp::RandomItem:
      return list->empty() ? CypherValue::null() : (*list)[random_below(list->size())];
    case OrderOp::RandomItems:
      return random_items(*list, int_arg(args, 1, 0), bool_arg(args, 2, false));
    case OrderOp::Flatten: {
      // The room for every element first, then what each copy holds.
      std::size_t total = 0;
      for (const CypherValue& e : *list) total += e.is(ValueKind::List) ? e.as_list().size() : 1;
      cypher::eval::BuildCharge held;
      held.room(total);
      List out;
      out.reserve(total);
      for (const CypherValue& e : *list) {
        if (e.is(ValueKind::List)) {
          for (const CypherValue& item : e.as_list()) {
            out.push_back(item);
            held.element(item);
          }
        } else {
          out.push_back(e);
          held.element(e);
        }
      }
      return CypherValue::list(std::move(out));
    }
    case OrderOp::IndexOf:
      return index_of(*list, arg_or_null(args, 1));
    case OrderOp::Insert: {
      List out = *list;
      out.insert(out.begin() + clamped_index(int_arg(args, 1, 0), out.size()), arg_or_null(args, 2));
      return CypherValue::list(std::move(out));
    }
    case OrderOp::InsertAll: {
      List out = *list;
      const auto at = out.begin() + clamped_index(int_arg(args, 1, 0), out.size());
      if (const CypherValue* values = arg(args, 2)) {
        if (values->is(ValueKind::List)) {
          out.insert(at, values->as_list().begin(), values->as_list().end());
        } else {
          out.insert(at, *values);
        }
      }
      return CypherValue::list(std::move(out));
    }
    case OrderOp::Remove: {
      List out = *list;
      const std::int64_t index = int_arg(args, 1, -1);
      const std::int64_t count = std::max<std::int64_t>(int_arg(args, 2, 1), 0);
      if (index >= 0 && static_cast<std::uint64_t>(index) < out.size()) {
        const auto from = static_cast<std::size_t>(index);
        const std::size_t to =
            std::min<std::size_t>(out.size(), from + std::min<std::uint64_t>(count, out.size()));
        out.erase(out.begin() + from, out.begin() + to);
      }
      return CypherValue::list(std::move(out));
    }
    case OrderOp::Set: {
      List out = *list;
      const std::int64_t index = int_arg(args, 1, -1);
      if (index >= 0 && static_cast<std::uint64_t>(index) < out.size()) {
        out[static_cast<std::size_t>(index)] = arg_or_null(args, 2);
      }
      return CypherValue::list(std::move(out));
    }
    case OrderOp::Split:
      return CypherValue::list(split(*list, arg_or_null(args, 1)));
    case OrderOp::Partition:
      return CypherValue::list(partition(*list, int_arg(args, 1, 1)));
    case OrderOp::Pairs:
    case OrderOp::PairsMin: {
      List out = pairs_with_offset(*list, 1);
      if (op == OrderOp::PairsMin && !out.empty()) out.pop_back();
      return CypherValue::list(std::move(out));
    }
    case OrderOp::PairWithOffset:
      return CypherValue::list(pairs_with_offset(*list, int_arg(args, 1, 1)));
    case OrderOp::Combinations:
      return combinations(*list, args);
    default:
      return CypherValue::null();
  }
}

}  // namespace lumivale::apoc::functions
